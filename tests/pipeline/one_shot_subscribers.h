// Subscribers written in C, as a C host writes them (one_shot_subscribers.c): a function and an
// object that each unsubscribe themselves on every call, the one-shot pattern. Inside a
// notification the export refuses with the library's deadlock error, which then unwinds
// through the C frame of the subscriber.
#pragma once

#include "devwatch.h"

extern "C" {

// The function and the object.
void OneShotCallback(int32_t event, UsbInfo* info);
NotificationObject* OneShotObject(void);

// How often each has been called since the last reset (read from any thread).
int OneShotCallbackCalls(void);
int OneShotObjectCalls(void);
void ResetOneShotCalls(void);

}  // extern "C"
