// The dispatcher task, driven as start-up and shut-down drive it: TheDispatcher().Start() and
// TheDispatcher().Stop().
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/diagnostics.h"
#include "one_shot_subscribers.h"
#include "pipeline/wake_signal.h"
#include "pipeline_test_support.h"

namespace {

using pipeline_test::BlockFirstCall;
using pipeline_test::Delivery;
using pipeline_test::Gate;
using pipeline_test::kPatience;
using pipeline_test::Log;
using pipeline_test::MakeInfo;
using pipeline_test::PathOf;
using pipeline_test::TagOf;
using pipeline_test::TestCallback;
using pipeline_test::TestObject;

// What the loop reports through its wake hook: wake-ups handled, and how many found an event.
struct WakeTally {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t handled = 0;
    std::uint64_t found = 0;
};
WakeTally g_tally;

void CountWakeUp(bool foundEvent) {
    std::lock_guard<std::mutex> hold(g_tally.mutex);
    ++g_tally.handled;
    if (foundEvent) ++g_tally.found;
    g_tally.changed.notify_all();
}

// "name:path#tag" for each delivery, in order.
std::vector<std::string> Heard() {
    std::vector<std::string> heard;
    for (const Delivery& d : Log().Snapshot())
        heard.push_back(d.who + ":" + (d.event == Arrived ? "+" : "-") + PathOf(d.info) + "#" +
                        std::to_string(TagOf(d.info)));
    return heard;
}

class DispatcherTest : public pipeline_test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        {
            std::lock_guard<std::mutex> hold(g_tally.mutex);
            g_tally.handled = g_tally.found = 0;
        }
        dw::TheDispatcher().SetWakeHookForTesting(&CountWakeUp);
    }

    // True once n wake-ups that found an event have been handled in full (every subscriber
    // called, RegistryLock released).
    static bool WaitForEventsHandled(std::uint64_t n) {
        std::unique_lock<std::mutex> hold(g_tally.mutex);
        return g_tally.changed.wait_for(hold, kPatience, [n] { return g_tally.found >= n; });
    }
    static bool WaitForWakeUpsHandled(std::uint64_t n) {
        std::unique_lock<std::mutex> hold(g_tally.mutex);
        return g_tally.changed.wait_for(hold, kPatience, [n] { return g_tally.handled >= n; });
    }
    static std::uint64_t FoundSoFar() {
        std::lock_guard<std::mutex> hold(g_tally.mutex);
        return g_tally.found;
    }
    static void Post(NotifyEvent event, const char* path, int tag) { dw::PostDeviceEvent(event, MakeInfo(path, tag)); }
};

TEST_F(DispatcherTest, EventsQueuedBeforeTheStartAreDeliveredOldestFirst) {
    Post(Arrived, "a", 1);
    Post(Arrived, "b", 2);
    Post(Removed, "c", 3);
    Post(Arrived, "d", 4);
    DW_RegisterNotification(&TestCallback<0>);
    Start();
    ASSERT_TRUE(WaitForEventsHandled(4));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"cb0:+a#1", "cb0:+b#2", "cb0:-c#3", "cb0:+d#4"}));

    // All on one thread, and not the host's.
    const std::vector<Delivery> log = Log().Snapshot();
    for (const Delivery& d : log) {
        EXPECT_EQ(d.thread, log.front().thread);
        EXPECT_NE(d.thread, std::this_thread::get_id());
    }
}

// For each event: every object before any function, each subscriber exactly once (also when
// registered twice), each with the record as posted although every one of them overwrites
// the record it gets.
TEST_F(DispatcherTest, ObjectsFirstEachWithAFreshCopy) {
    auto scribble = [](std::int32_t, UsbInfo* info) { std::memset(info, 0xee, sizeof *info); };
    TestObject objects[] = {TestObject("objA", scribble), TestObject("objB", scribble), TestObject("objC", scribble)};
    for (TestObject& o : objects) DW_RegisterNotificationObject(&o);
    DW_RegisterNotificationObject(&objects[0]);
    for (auto& action : pipeline_test::CallbackActions()) action = scribble;
    DW_RegisterNotification(&TestCallback<0>);
    DW_RegisterNotification(&TestCallback<1>);
    DW_RegisterNotification(&TestCallback<2>);
    DW_RegisterNotification(&TestCallback<1>);

    const UsbInfo posted[] = {MakeInfo("first", 1), MakeInfo("second", 2)};
    for (const UsbInfo& info : posted) dw::PostDeviceEvent(Arrived, info);
    Start();
    ASSERT_TRUE(WaitForEventsHandled(2));

    const std::vector<Delivery> log = Log().Snapshot();
    ASSERT_EQ(log.size(), 12u);
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        std::set<std::string> objectsHeard, callbacksHeard;
        for (std::size_t k = 0; k < 6; ++k) {
            const Delivery& d = log[e * 6 + k];
            EXPECT_EQ(std::memcmp(&d.info, &posted[e], sizeof(UsbInfo)), 0) << d.who << " got a changed record";
            EXPECT_EQ(d.event, Arrived);
            (k < 3 ? objectsHeard : callbacksHeard).insert(d.who);
        }
        EXPECT_EQ(objectsHeard, (std::set<std::string>{"objA", "objB", "objC"}));
        EXPECT_EQ(callbacksHeard, (std::set<std::string>{"cb0", "cb1", "cb2"}));
    }
}

// Units left by coalescing and by an earlier stop wake the loop without an event: such a
// wake-up delivers nothing, and the loop sleeps again and goes on delivering what comes.
TEST_F(DispatcherTest, WakeUpsWithoutAnEventDeliverNothing) {
    Post(Arrived, "gone", 1);
    Post(Removed, "gone", 2);  // cancels the arrival, leaves its unit
    dw::TheDispatcher().SetRunningForTesting();
    dw::TheDispatcher().Stop();  // no task: leaves one unit
    Post(Arrived, "kept", 3);
    ASSERT_EQ(dw::TheWakeSignal().CountForTesting(), 3u);

    DW_RegisterNotification(&TestCallback<0>);
    Start();
    ASSERT_TRUE(WaitForWakeUpsHandled(3));
    EXPECT_EQ(FoundSoFar(), 1u);
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), 0u);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"cb0:+kept#3"}));

    Post(Removed, "kept", 4);
    ASSERT_TRUE(WaitForWakeUpsHandled(4));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"cb0:+kept#3", "cb0:-kept#4"}));

    // Without subscribers an event is taken and dropped.
    DW_UnregisterNotification(&TestCallback<0>);
    Post(Arrived, "unheard", 5);
    ASSERT_TRUE(WaitForEventsHandled(3));
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    EXPECT_EQ(Log().Snapshot().size(), 2u);
}

// A stop that meets a delivery lets the current event reach every subscriber, then drops the
// rest of the queue; a restart never delivers the dropped events.
TEST_F(DispatcherTest, StopDuringADeliveryFinishesTheEventAndDropsTheRest) {
    Gate entered, release;
    TestObject blocker("obj", BlockFirstCall(entered, release));
    DW_RegisterNotificationObject(&blocker);
    DW_RegisterNotification(&TestCallback<0>);
    Post(Arrived, "a", 1);
    Post(Arrived, "b", 2);
    Post(Arrived, "c", 3);
    Start();
    ASSERT_TRUE(entered.Wait());

    auto stopper = std::async(std::launch::async, [] { dw::TheDispatcher().Stop(); });
    ASSERT_TRUE(pipeline_test::WaitUntil([] { return !dw::TheDispatcher().Running(); }));
    release.Open();
    ASSERT_EQ(stopper.wait_for(kPatience), std::future_status::ready);
    stopper.get();

    EXPECT_EQ(Heard(), (std::vector<std::string>{"obj:+a#1", "cb0:+a#1"}));
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    EXPECT_TRUE(dw::PresentDevicesSnapshot().empty());

    Start();
    Post(Arrived, "d", 4);
    ASSERT_TRUE(WaitForEventsHandled(2));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"obj:+a#1", "cb0:+a#1", "obj:+d#4", "cb0:+d#4"}));
}

// The dispatcher's error lines while a test runs (every level, captured instead of written).
class CapturedLog {
public:
    CapturedLog() {
        dw::SetDiagnosticLevelForTesting(dw::LogLevel::Error);
        dw::CaptureLogLinesForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back(line);
        });
    }
    ~CapturedLog() {
        dw::CaptureLogLinesForTesting({});
        dw::SetDiagnosticLevelForTesting(dw::LogLevel::Off);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What escapes a subscriber is caught and logged with its text; the later subscribers of the
// event are still called, and so is everyone for the later events: the task goes on.
TEST_F(DispatcherTest, ThrowingSubscriberIsLoggedAndSilencesNobody) {
    const std::string deadlockText =
        std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)).what();
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string text;  // what the error line says of the exception
    };
    const std::vector<Case> cases = {
        {"a standard exception", [] { throw std::runtime_error("subscriber failed"); }, "subscriber failed"},
        {"a value of another type", [] { throw 42; }, "not a std::exception"},
        {"the deadlock error of an export, not caught", [] { DW_RegisterNotification(&TestCallback<1>); },
         deadlockText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::ResetPipeline();
        dw::TheDispatcher().SetWakeHookForTesting(&CountWakeUp);
        {
            std::lock_guard<std::mutex> hold(g_tally.mutex);
            g_tally.handled = g_tally.found = 0;
        }
        CapturedLog log;
        const auto raise = [&c](std::int32_t, UsbInfo*) { c.raise(); };
        TestObject thrower("objThrows", raise);
        TestObject bystander("objB");
        DW_RegisterNotificationObject(&thrower);
        DW_RegisterNotificationObject(&bystander);
        pipeline_test::CallbackActions()[0] = raise;
        DW_RegisterNotification(&TestCallback<0>);
        DW_RegisterNotification(&TestCallback<2>);
        constexpr int kEvents = 3;
        for (int i = 1; i <= kEvents; ++i) Post(Arrived, ("dev" + std::to_string(i)).c_str(), i);
        Start();
        ASSERT_TRUE(WaitForEventsHandled(kEvents));

        // Every subscriber heard every event, objects first, each event whole before the next.
        const std::vector<Delivery> heard = Log().Snapshot();
        ASSERT_EQ(heard.size(), 4u * kEvents);
        for (int e = 0; e < kEvents; ++e) {
            std::set<std::string> objects, callbacks;
            for (int k = 0; k < 4; ++k) {
                const Delivery& d = heard[static_cast<std::size_t>(e * 4 + k)];
                EXPECT_EQ(TagOf(d.info), e + 1);
                (k < 2 ? objects : callbacks).insert(d.who);
            }
            EXPECT_EQ(objects, (std::set<std::string>{"objThrows", "objB"}));
            EXPECT_EQ(callbacks, (std::set<std::string>{"cb0", "cb2"}));
        }

        // One error line per escape, naming the event and the exception.
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(lines.size(), 2u * kEvents);
        for (const std::string& line : lines) {
            EXPECT_TRUE(Contains(line, "devwatch error dispatcher: ")) << line;
            EXPECT_TRUE(Contains(line, c.text)) << line;
            EXPECT_TRUE(Contains(line, "arrival of dev")) << line;
        }

        // Nothing was undone: the sets stay, the lock is free, the task runs and delivers on.
        EXPECT_EQ(pipeline_test::CallbacksNow().size(), 2u);
        EXPECT_EQ(pipeline_test::ObjectsNow().size(), 2u);
        ASSERT_TRUE(dw::RegistryLock().try_lock()) << "RegistryLock still held after the error";
        dw::RegistryLock().unlock();
        EXPECT_FALSE(dw::TheDispatcher().WaitForTaskEndForTesting(std::chrono::milliseconds(0)));
        Post(Removed, "dev1", 9);
        ASSERT_TRUE(WaitForEventsHandled(kEvents + 1));
        EXPECT_EQ(Log().Snapshot().size(), 4u * (kEvents + 1));
        pipeline_test::ResetPipeline();
    }
}

// The one-shot pattern of a C host: a subscriber that unsubscribes itself in its notification.
// The export refuses with the deadlock error, which unwinds through the C subscriber; the
// others still hear every event, and the one-shot subscribers stay subscribed.
TEST_F(DispatcherTest, OneShotCSubscribersDoNotSilenceTheOthers) {
    CapturedLog log;
    ResetOneShotCalls();
    TestObject recorder("obj");
    DW_RegisterNotificationObject(OneShotObject());
    DW_RegisterNotificationObject(&recorder);
    DW_RegisterNotification(&OneShotCallback);
    DW_RegisterNotification(&TestCallback<0>);
    constexpr int kEvents = 24;
    for (int i = 1; i <= kEvents; ++i) Post(Arrived, ("dev" + std::to_string(i)).c_str(), i);
    Start();
    ASSERT_TRUE(WaitForEventsHandled(kEvents));

    std::vector<std::string> expected;
    for (int i = 1; i <= kEvents; ++i) {
        const std::string event = ":+dev" + std::to_string(i) + "#" + std::to_string(i);
        expected.push_back("obj" + event);
        expected.push_back("cb0" + event);
    }
    EXPECT_EQ(Heard(), expected);
    EXPECT_EQ(OneShotObjectCalls(), kEvents);
    EXPECT_EQ(OneShotCallbackCalls(), kEvents);
    EXPECT_EQ(pipeline_test::ObjectsNow().size(), 2u);
    EXPECT_EQ(pipeline_test::CallbacksNow().size(), 2u);

    const std::string deadlockText =
        std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)).what();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(lines.size(), 2u * kEvents);
    for (const std::string& line : lines) EXPECT_TRUE(Contains(line, deadlockText)) << line;
    DW_UnregisterNotificationObject(OneShotObject());
    DW_UnregisterNotification(&OneShotCallback);
}

// A second start while the task runs (here: in the middle of a delivery) returns at once and
// leaves the same task delivering.
TEST_F(DispatcherTest, RunWhileRunningStartsNoSecondTask) {
    Gate entered, release;
    TestObject blocker("obj", BlockFirstCall(entered, release));
    DW_RegisterNotificationObject(&blocker);
    Post(Arrived, "a", 1);
    Start();
    ASSERT_TRUE(entered.Wait());

    auto again = std::async(std::launch::async, [] { dw::TheDispatcher().Start(); });
    const bool returned = again.wait_for(kPatience) == std::future_status::ready;
    release.Open();
    ASSERT_TRUE(returned) << "Start waited for the running task";
    EXPECT_TRUE(dw::TheDispatcher().Running());

    Post(Arrived, "b", 2);
    ASSERT_TRUE(WaitForEventsHandled(2));
    const std::vector<Delivery> log = Log().Snapshot();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].thread, log[1].thread);
}

TEST_F(DispatcherTest, StopWhileNotRunningLeavesTheListsAlone) {
    Post(Arrived, "a", 1);
    Post(Removed, "b", 2);
    const std::uint64_t units = dw::TheWakeSignal().CountForTesting();
    dw::TheDispatcher().Stop();
    EXPECT_EQ(dw::PresentDevicesSnapshot().size(), 1u);
    EXPECT_EQ(dw::PendingEventsSnapshotForTesting().size(), 2u);
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), units);
}

// Inside a notification the four subscription exports and the stop all fail with the
// deadlock error and change nothing; the dispatcher goes on.
TEST_F(DispatcherTest, SubscriptionAndStopInsideANotificationGetTheDeadlockError) {
    TestObject bystander("objA");
    TestObject stranger("objB");
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"register a function", [] { DW_RegisterNotification(&TestCallback<1>); }},
        {"unregister itself", [] { DW_UnregisterNotification(&TestCallback<0>); }},
        {"register an object", [&] { DW_RegisterNotificationObject(&stranger); }},
        {"unregister an object", [&] { DW_UnregisterNotificationObject(&bystander); }},
        {"stop the dispatcher", [] { dw::TheDispatcher().Stop(); }},
    };
    struct Outcome {
        bool onDispatcherThread = false;
        std::error_code error;
        bool threw = false;
    };
    std::vector<std::promise<Outcome>> outcomes(cases.size());
    std::atomic<std::size_t> current{0};
    pipeline_test::CallbackActions()[0] = [&](std::int32_t, UsbInfo*) {
        const std::size_t i = current.load();
        Outcome outcome;
        outcome.onDispatcherThread = dw::OnDispatcherThread();
        try {
            cases[i].call();
        } catch (const std::system_error& e) {
            outcome.threw = true;
            outcome.error = e.code();
        }
        outcomes[i].set_value(outcome);
    };
    DW_RegisterNotificationObject(&bystander);
    DW_RegisterNotification(&TestCallback<0>);
    const std::vector<NotificationCallback> callbacksBefore = pipeline_test::CallbacksNow();
    const std::vector<NotificationObject*> objectsBefore = pipeline_test::ObjectsNow();
    Start();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        current.store(i);
        auto outcome = outcomes[i].get_future();
        Post(Arrived, ("dev" + std::to_string(i)).c_str(), static_cast<int>(i) + 1);
        ASSERT_EQ(outcome.wait_for(kPatience), std::future_status::ready);
        const Outcome o = outcome.get();
        EXPECT_TRUE(o.onDispatcherThread);
        EXPECT_TRUE(o.threw);
        EXPECT_EQ(o.error, std::errc::resource_deadlock_would_occur);
        ASSERT_TRUE(WaitForEventsHandled(i + 1));
        EXPECT_EQ(pipeline_test::CallbacksNow(), callbacksBefore);
        EXPECT_EQ(pipeline_test::ObjectsNow(), objectsBefore);
        EXPECT_TRUE(dw::TheDispatcher().Running());
        EXPECT_EQ(dw::PresentDevicesSnapshot().size(), i + 1);
    }
    EXPECT_FALSE(dw::OnDispatcherThread());
}

// A subscriber may query the present list: it sees every event posted so far, also those
// still waiting and one posted while it runs.
TEST_F(DispatcherTest, QueriesInsideANotificationSeeEveryPostedEvent) {
    Gate entered, release;
    std::promise<std::vector<std::string>> seen;
    pipeline_test::CallbackActions()[0] = [&](std::int32_t, UsbInfo* info) {
        if (TagOf(*info) != 1) return;
        entered.Open();
        release.Wait();
        UsbInfo list[8];
        std::int32_t count = 0;
        DW_UsbInfos(list, &count);
        std::int32_t total = 0;
        const std::int32_t bounded = DW_UsbInfoList(list + 4, 4, &total);
        std::vector<std::string> paths;
        for (std::int32_t k = 0; k < count && k < 4; ++k) paths.push_back(PathOf(list[k]));
        paths.push_back(std::to_string(bounded) + "/" + std::to_string(total));
        seen.set_value(paths);
    };
    DW_RegisterNotification(&TestCallback<0>);
    Post(Arrived, "a", 1);
    Post(Arrived, "b", 2);
    Post(Arrived, "c", 3);
    Start();
    ASSERT_TRUE(entered.Wait());
    // Posting goes on while a subscriber runs.
    auto poster = std::async(std::launch::async, [] { dw::PostDeviceEvent(Arrived, MakeInfo("d", 4)); });
    const bool posted = poster.wait_for(kPatience) == std::future_status::ready;
    release.Open();
    ASSERT_TRUE(posted) << "posting waited for the delivery";

    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<std::string>{"a", "b", "c", "d", "4/4"}));
}

// An unregistration from another thread waits for the delivery in progress, which still
// reaches the subscriber being removed; once the call has returned it is never called again.
TEST_F(DispatcherTest, UnregistrationDuringADeliveryWaitsForIt) {
    Gate entered, release, calling;
    TestObject blocker("obj", BlockFirstCall(entered, release));
    DW_RegisterNotificationObject(&blocker);
    DW_RegisterNotification(&TestCallback<0>);
    Post(Arrived, "a", 1);
    Start();
    ASSERT_TRUE(entered.Wait());

    auto unregister = std::async(std::launch::async, [&] {
        calling.Open();
        DW_UnregisterNotification(&TestCallback<0>);
    });
    ASSERT_TRUE(calling.Wait());
    EXPECT_NE(unregister.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "did not wait for the delivery";
    release.Open();
    ASSERT_EQ(unregister.wait_for(kPatience), std::future_status::ready);
    unregister.get();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"obj:+a#1", "cb0:+a#1"}));

    Post(Arrived, "b", 2);
    ASSERT_TRUE(WaitForEventsHandled(2));
    EXPECT_EQ(Heard(), (std::vector<std::string>{"obj:+a#1", "cb0:+a#1", "obj:+b#2"}));
}

}  // namespace
