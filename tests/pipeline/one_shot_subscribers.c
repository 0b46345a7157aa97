/* Subscribers as a C host writes them: each unsubscribes itself when it is called, so that it
 * hears one event (the one-shot pattern). Inside a notification the library refuses the
 * unsubscription with its deadlock error, a C++ exception that unwinds through these frames;
 * C code on this platform has unwind tables, so it passes through them to the dispatcher. */
#include <stdatomic.h>

#include "devwatch.h"

/* Declared for C++ in one_shot_subscribers.h. */
void OneShotCallback(int32_t event, UsbInfo* info);
NotificationObject* OneShotObject(void);
int OneShotCallbackCalls(void);
int OneShotObjectCalls(void);
void ResetOneShotCalls(void);

static atomic_int g_callbackCalls;
static atomic_int g_objectCalls;

void OneShotCallback(int32_t event, UsbInfo* info) {
    (void)event;
    (void)info;
    atomic_fetch_add(&g_callbackCalls, 1);
    DW_UnregisterNotification(OneShotCallback);
}

static void OneShotNotify(NotificationObject* self, int32_t event, UsbInfo* info) {
    (void)event;
    (void)info;
    atomic_fetch_add(&g_objectCalls, 1);
    DW_UnregisterNotificationObject(self);
}

static const NotificationObjectVtbl kOneShotTable = {OneShotNotify};
static NotificationObject g_oneShotObject = {&kOneShotTable};

NotificationObject* OneShotObject(void) { return &g_oneShotObject; }

int OneShotCallbackCalls(void) { return atomic_load(&g_callbackCalls); }
int OneShotObjectCalls(void) { return atomic_load(&g_objectCalls); }

void ResetOneShotCalls(void) {
    atomic_store(&g_callbackCalls, 0);
    atomic_store(&g_objectCalls, 0);
}
