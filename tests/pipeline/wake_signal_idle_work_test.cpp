// Idle work lent to a wake signal: the waiting thread does it instead of sleeping while no unit
// is owed, a raise from another thread ends it, a raise from inside it does not need to, and
// taking it back waits until the waiting thread has left it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipeline/wake_signal.h"

namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// Blocks until interrupted, or raises the signal itself when asked to; counts its rounds.
class BlockingWork final : public dw::IdleWork {
public:
    explicit BlockingWork(dw::WakeSignal& signal) : signal_(signal) {}

    void WaitAndHandle() override {
        std::unique_lock<std::mutex> hold(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return interrupted_ || raiseInside_; });
        if (raiseInside_) {
            raiseInside_ = false;
            hold.unlock();
            signal_.Raise();
            return;
        }
        interrupted_ = false;
    }
    void Interrupt() noexcept override {
        std::lock_guard<std::mutex> hold(lock_);
        interrupted_ = true;
        ++interrupts_;
        changed_.notify_all();
    }

    // Waits until the work has been entered `times` times in all.
    bool WaitEntered(int times) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, kGenerous, [&] { return entered_ >= times; });
    }
    void RaiseFromInside() {
        std::lock_guard<std::mutex> hold(lock_);
        raiseInside_ = true;
        changed_.notify_all();
    }
    int Interrupts() {
        std::lock_guard<std::mutex> hold(lock_);
        return interrupts_;
    }

private:
    dw::WakeSignal& signal_;
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int interrupts_ = 0;
    bool interrupted_ = false;
    bool raiseInside_ = false;
};

TEST(WakeSignalIdleWork, TheWaiterWorksWhileNothingIsOwedAndLeavesItForEachUnit) {
    dw::WakeSignal signal;
    BlockingWork work(signal);
    signal.LendIdleWork(&work);
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        signal.Wait();
        ++woken;
        signal.Wait();
        ++woken;
    });
    // A unit raised from inside the work ends the wait without an interrupt.
    ASSERT_TRUE(work.WaitEntered(1));
    work.RaiseFromInside();
    // A unit raised from another thread interrupts the work it is in.
    ASSERT_TRUE(work.WaitEntered(2));
    EXPECT_EQ(work.Interrupts(), 0);
    signal.Raise();
    waiter.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(work.Interrupts(), 1);
    signal.LendIdleWork(nullptr);
}

TEST(WakeSignalIdleWork, WorkLentToASleepingWaiterIsTakenUpAndTakingItBackWaitsForTheWaiterToLeave) {
    dw::WakeSignal signal;
    BlockingWork work(signal);
    std::thread waiter([&] { signal.Wait(); });
    // The waiter sleeps on the signal; lending wakes it into the work.
    signal.LendIdleWork(&work);
    ASSERT_TRUE(work.WaitEntered(1));
    // Taken back: the work is interrupted, the call returns once the waiter is out of it, and the
    // waiter sleeps on the signal again until a unit comes.
    signal.LendIdleWork(nullptr);
    EXPECT_EQ(work.Interrupts(), 1);
    signal.Raise();
    waiter.join();
    EXPECT_EQ(signal.CountForTesting(), 0u);
}

}  // namespace
