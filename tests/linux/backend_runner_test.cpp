// The backend running on its own thread: events that happen while the present devices are
// listed wait in the source, so that nothing is lost or left behind; Stop ends a waiting thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/checked_mutex.h"
#include "linux/backend_runner.h"
#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"

namespace dw::linux_test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

class FakeEventSource final : public linux_backend::EventSource {
public:
    void Push(linux_backend::Uevent event) {
        std::lock_guard<CheckedMutex> hold(lock_);
        queue_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::optional<linux_backend::Uevent> Next() override {
        std::unique_lock<CheckedMutex> hold(lock_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return stopped_ || !queue_.empty(); });
        waiting_ = false;
        if (stopped_) return std::nullopt;
        auto event = std::move(queue_.front());
        queue_.pop_front();
        return event;
    }
    void Stop() override {
        std::lock_guard<CheckedMutex> hold(lock_);
        stopped_ = true;
        changed_.notify_all();
    }
    // Waits until the reader waits in Next with the queue empty: every event pushed is handled.
    bool WaitDrained() {
        std::unique_lock<CheckedMutex> hold(lock_);
        return changed_.wait_for(hold, kGenerous, [&] { return queue_.empty() && waiting_; });
    }

private:
    CheckedMutex lock_;
    std::condition_variable_any changed_;
    std::deque<linux_backend::Uevent> queue_;
    bool stopped_ = false;
    bool waiting_ = false;
};

struct Recorder {
    CheckedMutex lock;
    std::vector<std::pair<NotifyEvent, Expected>> posted;
    std::function<void()> onThirdPost;  // runs once the third record is posted

    linux_backend::EventSink Sink() {
        return [this](NotifyEvent event, const UsbInfo& info) {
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
    return std::make_unique<linux_backend::BackendCore>(TreeReader(sysfs.Root()), nullptr,
                                                        recorder.Sink());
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
        {Arrived, HubRecord()},           {Arrived, KeyboardRecord()},    {Arrived, KeyboardHidRecord()},
        {Removed, KeyboardHidRecord()},   {Removed, KeyboardRecord()},    {Arrived, CompositeUsbRecord()},
        {Arrived, CompositeComRecord()},  {Arrived, CompositeHidRecord()},
    };
    const auto posted = recorder.Snapshot();
    ASSERT_EQ(posted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(posted[i].first, expected[i].first) << i;
        EXPECT_EQ(posted[i].second, expected[i].second) << i;
    }
}

TEST(LinuxBackendRunner, StopEndsAThreadWaitingForEventsAndASecondStopDoesNothing) {
    FakeSysfs sysfs;
    Recorder recorder;
    auto source = std::make_unique<FakeEventSource>();
    FakeEventSource* events = source.get();
    linux_backend::BackendRunner runner(Core(sysfs, recorder), std::move(source));
    ASSERT_TRUE(events->WaitDrained());  // the thread waits in Next
    runner.Stop();
    runner.Stop();
    EXPECT_TRUE(recorder.Snapshot().empty());
}

}  // namespace
}  // namespace dw::linux_test
