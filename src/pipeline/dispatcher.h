// The dispatcher: one asynchronous task that sleeps on the wake signal, takes the oldest
// waiting event and delivers it to every subscribed object and then every subscribed function.
// One process-wide Dispatcher (TheDispatcher()) owns that task and its running flag; start-up
// and shut-down only call its Start and Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <future>

namespace dw {

class Dispatcher {
public:
    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Sets the running flag and starts the loop as a new task, unless the flag is set already.
    // When the task cannot be started the flag is cleared again and the error goes on, so the
    // next start starts one. The loop ends only when a stop asks it to: what a subscriber
    // throws is caught and logged, and delivery goes on.
    void Start();

    // Clears the running flag, wakes the loop, waits for its task to end and empties the
    // device lists. Does nothing when the flag is clear. On the dispatcher's own thread (from
    // inside a notification) it throws std::system_error (resource_deadlock_would_occur) and
    // changes nothing.
    void Stop();

    // In the child of fork(), whose only thread is the caller: the task's thread does not exist
    // there. Forgets the task without waiting for it, clears the running flag, makes the
    // registry's lock afresh when a thread of the parent held it and the wake signal afresh,
    // and empties the device lists, so that the child sees a stopped library and the next
    // Start starts a task of its own.
    void ForgetAfterFork() noexcept;

    // True from Start until Stop: the loop is to go on.
    bool Running() const noexcept { return running_.load(); }

    // True on the dispatcher's own thread while its loop runs, that is inside a notification.
    // Shut-down uses it to refuse a stop from a subscriber before it undoes anything.
    static bool OnOwnThread() noexcept;

    // For tests.
    //
    // The hook, when set, is called on the dispatcher's thread once for every wake-up that
    // finds the loop still meant to run, after the event has been delivered (or none was
    // found) and RegistryLock released, with whether the wake-up found an event. Null removes
    // it.
    using WakeHook = void (*)(bool foundEvent);
    void SetWakeHookForTesting(WakeHook hook) noexcept { wakeHook_.store(hook); }

    // Waits up to timeout for the last task started to finish; true when it has finished (or
    // none was ever started). Asks for no result, so a stored error is not rethrown.
    bool WaitForTaskEndForTesting(std::chrono::milliseconds timeout);

    // Sets the running flag without starting a task: a test's way to reach Stop's work on a
    // dispatcher that runs no task.
    void SetRunningForTesting() noexcept { running_.store(true); }

private:
    void Loop();

    std::atomic<bool> running_{false};
    std::atomic<WakeHook> wakeHook_{nullptr};
    // The handle of the last task started; only Start, Stop and WaitForTaskEndForTesting use
    // it, and they are not called at the same time (start-up and shut-down are serialised). The
    // Dispatcher is never destroyed: the future of a running task blocks in its destructor
    // until the task ends, which at process exit (a host that never stopped the dispatcher)
    // would hang the exit for good.
    std::future<void> task_;
};

// The process-wide dispatcher, built on first use and never destroyed.
Dispatcher& TheDispatcher();

// Shorthand for Dispatcher::OnOwnThread.
inline bool OnDispatcherThread() noexcept { return Dispatcher::OnOwnThread(); }

}  // namespace dw
