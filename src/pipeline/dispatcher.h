// The dispatcher: one asynchronous task that sleeps on the wake signal, takes the oldest
// waiting event and delivers it to every subscribed object and then every subscribed function.
#pragma once

#include <atomic>

namespace dw {

// True while the loop is to go on. Set by start-up right before RunNotificationThread.
extern std::atomic<bool> DispatcherRunning;

// Starts the loop as a new task unless the last one still runs.
void RunNotificationThread();

// Clears DispatcherRunning, wakes the loop, waits for its task to end and empties the device
// lists. Does nothing when DispatcherRunning is false. On the dispatcher's own thread (from
// inside a notification) it throws std::system_error (resource_deadlock_would_occur) and
// changes nothing.
void StopNotificationThread();

// The loop itself; only the task that RunNotificationThread starts runs it.
void DispatcherLoop();

}  // namespace dw
