// The dispatcher's wake signal; see wake_signal.h.
#include "pipeline/wake_signal.h"

#include "base/never_destroyed.h"

namespace dw {

WakeSignal& TheWakeSignal() {
    static NeverDestroyed<WakeSignal> signal;
    return *signal;
}

namespace {
[[maybe_unused]] const bool kWakeSignalBuiltAtLoad = (TheWakeSignal(), true);
}  // namespace

void WakeSignal::Raise() {
    CheckedLock hold(mutex_);
    ++count_;
    raised_.notify_one();
    if (inside_ != nullptr && insideThread_ != std::this_thread::get_id()) inside_->Interrupt();
}

void WakeSignal::Wait() {
    CheckedLock hold(mutex_);
    // Re-tested after every wake-up, so that a wake-up without a unit is absorbed.
    while (count_ == 0) {
        if (idle_ == nullptr) {
            raised_.wait(hold);
            continue;
        }
        IdleWork* const work = idle_;
        inside_ = work;
        insideThread_ = std::this_thread::get_id();
        hold.unlock();
        try {
            work->WaitAndHandle();
        } catch (...) {
            hold.lock();
            inside_ = nullptr;
            idleLeft_.notify_all();
            throw;
        }
        hold.lock();
        inside_ = nullptr;
        idleLeft_.notify_all();
    }
    --count_;
}

void WakeSignal::LendIdleWork(IdleWork* work) {
    CheckedLock hold(mutex_);
    IdleWork* const before = inside_;
    idle_ = work;
    if (before != nullptr && before != work) {
        before->Interrupt();
        while (inside_ == before) idleLeft_.wait(hold);
    }
    // A waiter asleep on the condition variable takes the new work up.
    raised_.notify_all();
}

std::uint64_t WakeSignal::CountForTesting() {
    CheckedLock hold(mutex_);
    return count_;
}

}  // namespace dw
