// The backend running on its own thread: events that happen while the present devices are
// listed wait in the source, so that nothing is lost or left behind; Stop ends a waiting thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/checked_mutex.h"
#include "linux/portable/backend_runner.h"
#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "pipeline/wake_signal.h"

namespace dw::linux_test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// Events a test pushes. A WhileReady waiter sees the queue while it holds events, an OnArrival
// one each push while it listens (and, when it listens again, the events waiting then); a waiter
// made on hold sees nothing until released, so a test can choose which of the runner's two
// threads takes the events.
class FakeEventSource final : public linux_backend::EventSource {
public:
    class Waiter final : public linux_backend::SourceWaiter {
    public:
        Waiter(FakeEventSource& source, Wakes wakes, bool held)
            : source_(source), wakes_(wakes), held_(held), seen_(source.pushes_ - source.queue_.size()) {}
        bool Wait() override {
            std::unique_lock<CheckedMutex> hold(source_.lock_);
            ++source_.waiting_;
            source_.changed_.notify_all();
            source_.changed_.wait(hold, [this] {
                if (interrupted_) return true;
                if (held_) return false;
                return wakes_ == Wakes::WhileReady ? !source_.queue_.empty() : listening_ && source_.pushes_ > seen_;
            });
            --source_.waiting_;
            const bool readable = !interrupted_;
            interrupted_ = false;
            if (readable) seen_ = source_.pushes_;
            return readable;
        }
        void WaitForInterrupt() override {
            std::unique_lock<CheckedMutex> hold(source_.lock_);
            source_.changed_.wait(hold, [this] { return interrupted_; });
            interrupted_ = false;
        }
        void Interrupt() noexcept override {
            std::lock_guard<CheckedMutex> hold(source_.lock_);
            interrupted_ = true;
            source_.changed_.notify_all();
        }
        void Listen(bool listening) override {
            std::lock_guard<CheckedMutex> hold(source_.lock_);
            listening_ = listening;
            // Listening again, it wakes for the events waiting now, not for those taken meanwhile.
            if (listening) seen_ = source_.pushes_ - source_.queue_.size();
            source_.changed_.notify_all();
        }
        bool Listening() {
            std::lock_guard<CheckedMutex> hold(source_.lock_);
            return listening_;
        }
        void Release() {
            std::lock_guard<CheckedMutex> hold(source_.lock_);
            held_ = false;
            source_.changed_.notify_all();
        }

    private:
        FakeEventSource& source_;
        Wakes wakes_;
        bool held_;
        std::size_t seen_;  // pushes seen by the last wait
        bool interrupted_ = false;
        bool listening_ = true;
    };

    // The first waiter made (the backend's thread's) sees nothing until released.
    explicit FakeEventSource(bool holdFirstWaiter = false) : holdFirst_(holdFirstWaiter) {}

    void Push(linux_backend::Uevent event) {
        std::lock_guard<CheckedMutex> hold(lock_);
        queue_.push_back(std::move(event));
        ++pushes_;
        changed_.notify_all();
    }
    std::optional<linux_backend::Uevent> TakeReady() override {
        std::lock_guard<CheckedMutex> hold(lock_);
        if (queue_.empty()) return std::nullopt;
        auto event = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        return event;
    }
    std::unique_ptr<linux_backend::SourceWaiter> NewWaiter(linux_backend::SourceWaiter::Wakes wakes) override {
        std::lock_guard<CheckedMutex> hold(lock_);
        auto waiter = std::make_unique<Waiter>(*this, wakes, holdFirst_ && waiters_.empty());
        waiters_.push_back(waiter.get());
        return waiter;
    }
    Waiter& FirstWaiter() { return *waiters_.at(0); }
    // Waits until `threads` waiters wait.
    bool WaitForWaiters(int threads) {
        std::unique_lock<CheckedMutex> hold(lock_);
        return changed_.wait_for(hold, kGenerous, [&] { return waiting_ >= threads; });
    }
    // Waits until every event pushed has been taken and `threads` waiters wait again.
    bool WaitDrained(int threads = 1) {
        std::unique_lock<CheckedMutex> hold(lock_);
        return changed_.wait_for(hold, kGenerous, [&] { return queue_.empty() && waiting_ >= threads; });
    }

private:
    CheckedMutex lock_;
    std::condition_variable_any changed_;
    std::deque<linux_backend::Uevent> queue_;
    std::size_t pushes_ = 0;
    std::vector<Waiter*> waiters_;
    bool holdFirst_;
    int waiting_ = 0;
};

struct Recorder {
    CheckedMutex lock;
    std::vector<std::pair<NotifyEvent, Expected>> posted;
    std::function<void()> onThirdPost;  // runs once the third record is posted

    linux_backend::EventSink Sink() {
        return [this](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
            std::function<void()> hook;
            {
                std::lock_guard<CheckedMutex> hold(lock);
                posted.emplace_back(event, FromRecord(info));
                if (posted.size() == 3) hook = std::move(onThirdPost);
            }
            if (hook) hook();
        };
    }
    std::vector<std::pair<NotifyEvent, Expected>> Snapshot() {
        std::lock_guard<CheckedMutex> hold(lock);
        return posted;
    }
};

std::unique_ptr<linux_backend::BackendCore> Core(const FakeSysfs& sysfs, Recorder& recorder) {
    return std::make_unique<linux_backend::BackendCore>(TreeReader(sysfs.Root()), nullptr, recorder.Sink());
}

TEST(LinuxBackendRunner, ChangesWhileListingAreAppliedAfterTheListingWithNothingLostOrLeftBehind) {
    FakeSysfs sysfs;
    AddKeyboardBehindHub(sysfs);
    auto source = std::make_unique<FakeEventSource>();
    FakeEventSource* events = source.get();

    // An add already waiting when the backend starts, for a device the listing will report too.
    events->Push(KernelEvent("add", kKeyboard, "usb", {"DEVTYPE=usb_device"}));
    Recorder recorder;
    // While the listing runs, once the keyboard's records are made: the keyboard is unplugged
    // and a composite device is plugged in, after the tree was read.
    recorder.onThirdPost = [&] {
        sysfs.Remove(kKeyboard);
        events->Push(KernelEvent("remove", kKeyboardHidraw, "hidraw"));
        events->Push(KernelEvent("remove", kKeyboard, "usb", {"DEVTYPE=usb_device"}));
        AddCompositeDevice(sysfs);
        events->Push(KernelEvent("add", kComposite, "usb", {"DEVTYPE=usb_device"}));
        events->Push(KernelEvent("add", kCompositeAcm, "tty"));
        events->Push(KernelEvent("add", kCompositeHidraw, "hidraw"));
    };

    linux_backend::BackendRunner runner(Core(sysfs, recorder), std::move(source));
    ASSERT_TRUE(events->WaitDrained());
    runner.Stop();

    const std::vector<std::pair<NotifyEvent, Expected>> expected = {
        {Arrived, HubRecord()},          {Arrived, KeyboardRecord()},     {Arrived, KeyboardHidRecord()},
        {Removed, KeyboardHidRecord()},  {Removed, KeyboardRecord()},     {Arrived, CompositeUsbRecord()},
        {Arrived, CompositeComRecord()}, {Arrived, CompositeHidRecord()},
    };
    const auto posted = recorder.Snapshot();
    ASSERT_EQ(posted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(posted[i].first, expected[i].first) << i;
        EXPECT_EQ(posted[i].second, expected[i].second) << i;
    }
}

// The dispatcher's side: a thread that waits on a wake signal the runner is lent to takes the
// events itself while the backend's thread sees none, handles them in order, and each post ends
// its wait. Once it is busy, the backend's thread takes what comes. Taking the runner back
// returns once the dispatcher's thread is out of it.
TEST(LinuxBackendRunner, TheDispatchersIdleWaitTakesEventsInOrderAndIsTakenBackCleanly) {
    FakeSysfs sysfs;
    Recorder recorder;
    WakeSignal signal;
    auto source = std::make_unique<FakeEventSource>(/*holdFirstWaiter=*/true);
    FakeEventSource* events = source.get();
    auto core = std::make_unique<linux_backend::BackendCore>(
        TreeReader(sysfs.Root()), nullptr, [&](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
            recorder.Sink()(event, info, nullptr);
            signal.Raise();  // as PostDeviceEvent raises the dispatcher's signal
        });
    linux_backend::BackendRunner runner(std::move(core), std::move(source));
    signal.LendIdleWork(&runner);
    std::atomic<int> woken{0};
    std::thread dispatcher([&] {
        for (int i = 0; i < 3; ++i) {
            signal.Wait();
            ++woken;
        }
    });
    AddCompositeDevice(sysfs);
    events->Push(KernelEvent("add", kComposite, "usb", {"DEVTYPE=usb_device"}));
    events->Push(KernelEvent("add", kCompositeAcm, "tty"));
    events->Push(KernelEvent("add", kCompositeHidraw, "hidraw"));
    dispatcher.join();
    EXPECT_EQ(woken.load(), 3);
    // The dispatcher is busy now (it waits no more): what comes is the backend's thread's.
    events->FirstWaiter().Release();
    AddKeyboardBehindHub(sysfs);
    events->Push(KernelEvent("add", kHub, "usb", {"DEVTYPE=usb_device"}));
    events->Push(KernelEvent("add", kKeyboard, "usb", {"DEVTYPE=usb_device"}));
    ASSERT_TRUE(events->WaitDrained());
    signal.LendIdleWork(nullptr);
    runner.Stop();
    const std::vector<std::pair<NotifyEvent, Expected>> expected = {{Arrived, CompositeUsbRecord()},
                                                                    {Arrived, CompositeComRecord()},
                                                                    {Arrived, CompositeHidRecord()},
                                                                    {Arrived, HubRecord()},
                                                                    {Arrived, KeyboardRecord()}};
    EXPECT_EQ(recorder.Snapshot(), expected);
}

// One thread is woken for an event, not two: while the dispatcher's thread waits for the source
// the backend's thread does not listen, so the two never meet at the turn. An event that comes
// while the dispatcher handles its own is the backend's thread's once the dispatcher is busy.
TEST(LinuxBackendRunner, TheBackendsThreadDoesNotListenWhileTheDispatcherWaitsAndTakesWhatComesOnceItIsBusy) {
    FakeSysfs sysfs;
    WakeSignal signal;
    auto source = std::make_unique<FakeEventSource>();
    FakeEventSource* events = source.get();
    CheckedMutex lock;
    std::condition_variable_any changed;
    std::vector<std::pair<Expected, std::thread::id>> posted;
    auto core = std::make_unique<linux_backend::BackendCore>(
        TreeReader(sysfs.Root()), nullptr, [&](NotifyEvent, const UsbInfo& info, const DeviceDetails*) {
            bool first = false;
            {
                std::lock_guard<CheckedMutex> hold(lock);
                posted.emplace_back(FromRecord(info), std::this_thread::get_id());
                first = posted.size() == 1;
                changed.notify_all();
            }
            // The serial function comes while the dispatcher's thread still handles the device.
            if (first) events->Push(KernelEvent("add", kCompositeAcm, "tty"));
            signal.Raise();
        });
    linux_backend::BackendRunner runner(std::move(core), std::move(source));
    signal.LendIdleWork(&runner);
    std::thread::id dispatcherId;
    CheckedMutex gate;
    std::condition_variable_any opened;
    bool open = false;
    std::thread dispatcher([&] {
        dispatcherId = std::this_thread::get_id();
        signal.Wait();  // the device's arrival
        std::unique_lock<CheckedMutex> hold(gate);
        opened.wait(hold, [&] { return open; });  // busy meanwhile
        hold.unlock();
        signal.Wait();  // the serial function's
    });
    ASSERT_TRUE(events->WaitForWaiters(2));  // the backend's thread and the dispatcher's
    EXPECT_FALSE(events->FirstWaiter().Listening());
    AddCompositeDevice(sysfs);
    events->Push(KernelEvent("add", kComposite, "usb", {"DEVTYPE=usb_device"}));
    {
        std::unique_lock<CheckedMutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, kGenerous, [&] { return posted.size() == 2; }));
    }
    EXPECT_TRUE(events->FirstWaiter().Listening());
    {
        std::lock_guard<CheckedMutex> hold(gate);
        open = true;
        opened.notify_all();
    }
    dispatcher.join();
    signal.LendIdleWork(nullptr);
    runner.Stop();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, CompositeUsbRecord());
    EXPECT_EQ(posted[0].second, dispatcherId);
    EXPECT_EQ(posted[1].first, CompositeComRecord());
    EXPECT_NE(posted[1].second, dispatcherId);  // the backend's thread's
}

// The backend's thread goes on taking events while the dispatcher is busy (it is not waiting
// on its signal at all here), and stop ends a thread waiting for events.
TEST(LinuxBackendRunner, StopEndsAThreadWaitingForEventsAndASecondStopDoesNothing) {
    FakeSysfs sysfs;
    Recorder recorder;
    auto source = std::make_unique<FakeEventSource>();
    FakeEventSource* events = source.get();
    linux_backend::BackendRunner runner(Core(sysfs, recorder), std::move(source));
    ASSERT_TRUE(events->WaitDrained());  // the thread waits for events
    runner.Stop();
    runner.Stop();
    EXPECT_TRUE(recorder.Snapshot().empty());
}

}  // namespace
}  // namespace dw::linux_test
