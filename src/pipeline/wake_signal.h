// The wake-ups owed to the dispatcher: a counter with a mutex and a condition variable of its
// own. One unit is added for every queued event and for every stop; the dispatcher takes one
// per wake-up. The counter is never reset, so it may exceed the number of waiting events
// (coalescing takes events back without their units); a wake-up that then finds the queue
// empty simply does nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "base/checked_mutex.h"
#include "base/thread_annotations.h"

namespace dw {

// What the waiting thread may do instead of sleeping while no unit is owed, lent by a backend
// whose device events arrive on a descriptor (Linux): the dispatcher's thread then waits for
// those events itself and handles them, so that the thread the system wakes for a device event
// is the thread that delivers it, instead of waking a second one.
class IdleWork {
public:
    // Called by Wait, without the signal's mutex, while no unit is owed: waits until something
    // may have come, handles it (which may Raise the signal), and returns; or returns as soon as
    // Interrupt is called. Returning early is harmless: Wait calls it again while nothing is owed.
    virtual void WaitAndHandle() = 0;
    // Ends a WaitAndHandle in progress, or the next one, soon. Called by Raise and by
    // LendIdleWork with the signal's mutex held: it must neither block nor raise the signal.
    virtual void Interrupt() noexcept = 0;

protected:
    IdleWork() = default;
    ~IdleWork() = default;
    IdleWork(const IdleWork&) = default;
    IdleWork& operator=(const IdleWork&) = default;
};

class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Adds one unit and wakes one waiter (ending the idle work it is in, unless the idle work
    // itself raised it: it returns by itself once it has handled what came).
    void Raise();
    // Sleeps (or does the idle work lent) until the count is non-zero and takes one unit. One
    // thread at a time (the dispatcher).
    void Wait();
    // Lends idle work to Wait, or takes it back with null. Returns once no thread is inside the
    // work lent before, so that its owner may then destroy it. Not to be called from inside
    // the work.
    void LendIdleWork(IdleWork* work);
    // The current count, for tests.
    std::uint64_t CountForTesting();

private:
    CheckedMutex mutex_;
    std::condition_variable_any raised_;
    std::condition_variable_any idleLeft_;
    std::uint64_t count_ DW_GUARDED_BY(mutex_) = 0;
    IdleWork* idle_ DW_GUARDED_BY(mutex_) = nullptr;      // lent, or null
    IdleWork* inside_ DW_GUARDED_BY(mutex_) = nullptr;    // the work Wait is in now, or null
    std::thread::id insideThread_ DW_GUARDED_BY(mutex_);  // the thread in it
};

// The process-wide wake signal, built when the library is loaded and never destroyed: a
// dispatcher that still sleeps on it while the process exits must not meet a destroyed
// condition variable.
WakeSignal& TheWakeSignal();

}  // namespace dw
