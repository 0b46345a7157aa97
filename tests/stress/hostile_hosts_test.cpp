// Hosts that misbehave inside their notifications: subscribers that call the exports, that let
// exceptions escape, that have themselves unsubscribed from another thread while they run, that
// are still running when the host stops the library, and that start the library from inside the
// notifications of a start.
// Each must end in the behaviour the public header states, never in a hang or a crash of the
// library. A hostile subscriber acts only in the arrival of one trigger device, plugged once the
// library has started; a recording subscriber of the other kind shows what the library did.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "base/checked_mutex.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"
#include "support/eventually.h"
#include "pipeline/subscriber_registry.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "stress_support.h"
#include "windows/watcher/watcher.h"

namespace {

namespace sim = dw::sim;

// ----- Small synchronisation helpers -----

class Latch {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = stress::kPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }
    bool IsSet() {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// ----- The recording subscriber -----

class Recording {
public:
    void Add(std::int32_t event, const UsbInfo& info) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.emplace_back(event, std::string(info.interfacePath));
        }
        changed_.notify_all();
    }
    // How often the event was heard for the path.
    std::size_t Count(std::int32_t event, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(event, path);
    }
    bool WaitFor(std::int32_t event, const std::string& path, std::size_t times = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, stress::kPatience, [&] { return CountLocked(event, path) >= times; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.clear();
    }

private:
    std::size_t CountLocked(std::int32_t event, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& h : heard_) n += h.first == event && h.second == path ? 1 : 0;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::int32_t, std::string>> heard_;
};

Recording& Recorded() {
    static Recording recording;
    return recording;
}
void RecordingCallback(std::int32_t event, UsbInfo* info) { Recorded().Add(event, *info); }
class RecordingObject : public NotificationObject {
public:
    void Notify(std::int32_t event, UsbInfo* info) override { Recorded().Add(event, *info); }
};
RecordingObject g_recordingObject;

// Subscribers that take part only as bystanders: they must end up registered or not as the
// test says, and they hear nothing of interest.
void BystanderCallback(std::int32_t, UsbInfo*) {}
class BystanderObject : public NotificationObject {
public:
    void Notify(std::int32_t, UsbInfo*) override {}
};
BystanderObject g_bystanderObject;
BystanderObject g_neverRegisteredObject;

// ----- The hostile subscriber -----

enum class Kind { Callback, Object };
const char* KindName(Kind kind) { return kind == Kind::Callback ? "Callback" : "Object"; }
void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

struct HostileState {
    std::string triggerPath;
    std::atomic<bool> armed{false};
    std::atomic<int> calls{0};     // every call, of any event
    std::function<void()> action;  // what the subscriber does in the trigger's arrival
    Latch called;                  // set when that call ends, also by an exception

    // True (once) for the trigger's arrival.
    bool Triggered(std::int32_t event, const UsbInfo& info) {
        if (event != Arrived || triggerPath != info.interfacePath) return false;
        return armed.exchange(false);
    }
};
std::atomic<HostileState*> g_hostile{nullptr};

struct SetOnExit {
    Latch& latch;
    ~SetOnExit() { latch.Set(); }
};

void RunHostile(std::int32_t event, UsbInfo* info) {
    HostileState* const hostile = g_hostile.load();
    if (hostile == nullptr) return;
    ++hostile->calls;
    if (!hostile->Triggered(event, *info)) return;
    const SetOnExit done{hostile->called};
    hostile->action();
}
void HostileCallback(std::int32_t event, UsbInfo* info) { RunHostile(event, info); }
class HostileObject : public NotificationObject {
public:
    void Notify(std::int32_t event, UsbInfo* info) override { RunHostile(event, info); }
};
HostileObject g_hostileObject;

void Subscribe(Kind kind) {
    if (kind == Kind::Callback)
        DW_RegisterNotification(HostileCallback);
    else
        DW_RegisterNotificationObject(&g_hostileObject);
}
void SubscribeRecorderOtherThan(Kind kind) {
    if (kind == Kind::Callback)
        DW_RegisterNotificationObject(&g_recordingObject);
    else
        DW_RegisterNotification(RecordingCallback);
}

bool IsRegistered(NotificationCallback callback) {
    std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
    return dw::SubscribedCallbacks().count(callback) != 0;
}
bool IsRegistered(NotificationObject* object) {
    std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
    return dw::SubscribedObjects().count(object) != 0;
}
bool HostileRegistered(Kind kind) {
    return kind == Kind::Callback ? IsRegistered(HostileCallback) : IsRegistered(&g_hostileObject);
}

bool ListHolds(const std::string& path) {
    std::vector<UsbInfo> infos(64);
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(infos.data(), static_cast<std::int32_t>(infos.size()), &total);
    for (std::int32_t i = 0; i < copied; ++i)
        if (path == infos[static_cast<std::size_t>(i)].interfacePath) return true;
    return false;
}

// ----- The fixture: a small machine and a trigger device -----

class HostileHostTest : public stress::StoppedLibraryTest {
protected:
    void SetUp() override {
        StoppedLibraryTest::SetUp();
        Recorded().Clear();
        const sim::ControllerRef controller = sim::AddHostController();
        const sim::NodeId keyboard =
            sim::AddDevice(sim::Port(controller.rootHub, 1),
                           sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "Keyboard", "KBD0001").Hid());
        staticPath_ = stress::WatchedPathsOf(keyboard).front();
        triggerPort_ = sim::Port(controller.rootHub, 2);
        trigger_ = sim::UsbDevice(0x1234, 0x5678).Strings("Acme", "Widget", "WID0001");
        // The trigger's path, known before it is plugged: its serial number fixes it.
        const sim::NodeId probe = sim::AddDevice(triggerPort_, trigger_);
        hostile_.triggerPath = stress::WatchedPathsOf(probe).front();
        sim::Remove(probe);
        g_hostile = &hostile_;
    }

    void TearDown() override {
        stress::MustReturn("DW_Uninit at the end", [] { DW_Uninit(); });
        g_hostile = nullptr;
        StoppedLibraryTest::TearDown();
    }

    // Starts the library and waits until the recorder has heard the initial arrival.
    void Start() {
        stress::MustReturn("DW_Init", [] { DW_Init(); });
        ASSERT_TRUE(Recorded().WaitFor(Arrived, staticPath_)) << "the initial arrival was not delivered";
    }

    // Plugs the trigger with the hostile subscriber armed and waits until its call has ended.
    void PlugTrigger() {
        hostile_.armed.store(true);
        stress::MustReturn("plugging the trigger", [this] { triggerNode_ = sim::Plug(triggerPort_, trigger_); });
        ASSERT_TRUE(hostile_.called.Wait()) << "the hostile subscriber was never called";
    }

    // Returns once the library has posted the removal (its window only records the change).
    void UnplugTrigger() {
        stress::MustReturn("unplugging the trigger", [this] { sim::Unplug(triggerNode_); });
        ASSERT_TRUE(dw::TheWatcher().Worker().WaitForReportedForTesting(stress::kPatience));
    }

    HostileState hostile_;
    std::string staticPath_;
    sim::PortRef triggerPort_;
    sim::UsbDeviceSpec trigger_;
    sim::NodeId triggerNode_ = sim::kNoNode;
};

// ----- Exports called from inside a notification -----

enum class Outcome { Works, ThrowsDeadlock };

struct InsideCase {
    const char* name;
    void (*call)(const std::string& triggerPath);
    Outcome expected;
};

// Set by the list calls: whether the list they got held the record being delivered.
std::atomic<bool> g_listHeldTrigger{false};

void CallUsbInfos(const std::string& triggerPath) {
    std::vector<UsbInfo> infos(64);  // far more than the machine has interfaces
    std::int32_t count = -1;
    DW_UsbInfos(infos.data(), &count);
    for (std::int32_t i = 0; i < count; ++i)
        if (triggerPath == infos[static_cast<std::size_t>(i)].interfacePath) g_listHeldTrigger.store(true);
}
void CallUsbInfoList(const std::string& triggerPath) {
    std::vector<UsbInfo> infos(64);
    std::int32_t total = -1;
    const std::int32_t copied = DW_UsbInfoList(infos.data(), static_cast<std::int32_t>(infos.size()), &total);
    for (std::int32_t i = 0; i < copied; ++i)
        if (triggerPath == infos[static_cast<std::size_t>(i)].interfacePath) g_listHeldTrigger.store(true);
}
void CallRegister(const std::string&) { DW_RegisterNotification(BystanderCallback); }
void CallUnregister(const std::string&) { DW_UnregisterNotification(RecordingCallback); }
void CallRegisterObject(const std::string&) { DW_RegisterNotificationObject(&g_neverRegisteredObject); }
void CallUnregisterObject(const std::string&) { DW_UnregisterNotificationObject(&g_bystanderObject); }
void CallUninit(const std::string&) { DW_Uninit(); }
void CallInit(const std::string&) { DW_Init(); }

void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.name; }

const InsideCase kInsideCases[] = {
    {"UsbInfos", CallUsbInfos, Outcome::Works},
    {"UsbInfoList", CallUsbInfoList, Outcome::Works},
    {"RegisterNotification", CallRegister, Outcome::ThrowsDeadlock},
    {"UnregisterNotification", CallUnregister, Outcome::ThrowsDeadlock},
    {"RegisterNotificationObject", CallRegisterObject, Outcome::ThrowsDeadlock},
    {"UnregisterNotificationObject", CallUnregisterObject, Outcome::ThrowsDeadlock},
    {"Uninit", CallUninit, Outcome::ThrowsDeadlock},
    // The library is started and listening, so a second start returns at once.
    {"Init", CallInit, Outcome::Works},
};

class ExportInsideNotificationTest : public HostileHostTest,
                                     public ::testing::WithParamInterface<std::tuple<InsideCase, Kind>> {};

TEST_P(ExportInsideNotificationTest, EndsAsTheHeaderSaysAndTheLibraryGoesOn) {
    const InsideCase& c = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());

    // A registered function (the recorder) and a registered object (a bystander): each
    // unregistration case aims at one of them, each registration case at one never registered.
    DW_RegisterNotification(RecordingCallback);
    DW_RegisterNotificationObject(&g_bystanderObject);
    Subscribe(kind);
    Start();

    std::string outcome;
    const std::string triggerPath = hostile_.triggerPath;
    g_listHeldTrigger.store(false);
    hostile_.action = [&outcome, &c, triggerPath] {
        try {
            c.call(triggerPath);
            outcome = "works";
        } catch (const std::system_error& e) {
            outcome = e.code() == std::errc::resource_deadlock_would_occur ? "deadlock error"
                                                                           : std::string("system error: ") + e.what();
        } catch (const std::exception& e) {
            outcome = std::string("exception: ") + e.what();
        } catch (...) {
            outcome = "an exception of unknown type";
        }
    };
    PlugTrigger();

    EXPECT_EQ(outcome, c.expected == Outcome::Works ? "works" : "deadlock error");
    if (c.call == CallUsbInfos || c.call == CallUsbInfoList) {
        EXPECT_TRUE(g_listHeldTrigger.load())
            << "the list copied inside a notification holds the record being delivered";
    }

    // Nothing changed: the sets are as they were, and the library still runs.
    EXPECT_FALSE(IsRegistered(BystanderCallback));
    EXPECT_FALSE(IsRegistered(&g_neverRegisteredObject));
    EXPECT_TRUE(IsRegistered(RecordingCallback));
    EXPECT_TRUE(IsRegistered(&g_bystanderObject));
    EXPECT_TRUE(HostileRegistered(kind));
    const sim::WindowManagerStats stats = sim::GetWindowManagerStats();
    EXPECT_EQ(stats.windows, 1u) << "the library's window is still there";
    EXPECT_EQ(stats.registrations, 1u) << "the library still listens for device changes";
    UnplugTrigger();
    EXPECT_TRUE(Recorded().WaitFor(Removed, hostile_.triggerPath)) << "the next event is still delivered";
    EXPECT_EQ(Recorded().Count(Arrived, staticPath_), 1u) << "the initial arrivals are not reported again";
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportInsideNotificationTest,
                         ::testing::Combine(::testing::ValuesIn(kInsideCases),
                                            ::testing::Values(Kind::Callback, Kind::Object)),
                         [](const ::testing::TestParamInfo<std::tuple<InsideCase, Kind>>& param) {
                             return std::string(std::get<0>(param.param).name) + "From" +
                                    KindName(std::get<1>(param.param));
                         });

// ----- Subscribers whose exception escapes -----

struct ThrowCase {
    const char* name;
    void (*raise)();
};

void RaiseRuntimeError() { throw std::runtime_error("a subscriber's own error"); }
void RaiseInt() { throw 42; }
// The deadlock error of a subscription export, not caught by the subscriber.
void RaiseFromExport() { DW_RegisterNotification(BystanderCallback); }

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

const ThrowCase kThrowCases[] = {
    {"RuntimeError", RaiseRuntimeError},
    {"NonStandardType", RaiseInt},
    {"UncaughtDeadlockError", RaiseFromExport},
};

class ThrowingSubscriberTest : public HostileHostTest,
                               public ::testing::WithParamInterface<std::tuple<ThrowCase, Kind>> {};

TEST_P(ThrowingSubscriberTest, IsCaughtAndEveryoneElseHearsEveryEvent) {
    const ThrowCase& c = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    Subscribe(kind);
    SubscribeRecorderOtherThan(kind);
    Start();

    hostile_.action = c.raise;
    PlugTrigger();

    // The exception ended only the hostile call: the recorder heard the trigger's arrival
    // whether it came before or after the hostile subscriber, and the task goes on.
    EXPECT_TRUE(Recorded().WaitFor(Arrived, hostile_.triggerPath)) << "the other subscriber missed the event";
    EXPECT_FALSE(dw::TheDispatcher().WaitForTaskEndForTesting(std::chrono::milliseconds(0)))
        << "the dispatcher ended on the exception";
    EXPECT_FALSE(IsRegistered(BystanderCallback));
    EXPECT_TRUE(HostileRegistered(kind));

    // Later events reach everyone, the hostile subscriber included.
    const int callsBefore = hostile_.calls.load();
    UnplugTrigger();
    EXPECT_TRUE(Recorded().WaitFor(Removed, hostile_.triggerPath)) << "a later event was not delivered";
    // The recorder may be told before the hostile subscriber (objects come before functions).
    EXPECT_TRUE(test_support::Eventually([&] { return hostile_.calls.load() > callsBefore; }))
        << "the hostile subscriber was not told of the later event";
    EXPECT_FALSE(ListHolds(hostile_.triggerPath));

    // A stop and a new start behave as always: the initial arrivals are heard once more.
    stress::MustReturn("DW_Uninit after the exception", [] { DW_Uninit(); });
    stress::MustReturn("DW_Init after the exception", [] { DW_Init(); });
    EXPECT_TRUE(Recorded().WaitFor(Arrived, staticPath_, 2)) << "delivery after a restart";
}

INSTANTIATE_TEST_SUITE_P(EveryThrow, ThrowingSubscriberTest,
                         ::testing::Combine(::testing::ValuesIn(kThrowCases),
                                            ::testing::Values(Kind::Callback, Kind::Object)),
                         [](const ::testing::TestParamInfo<std::tuple<ThrowCase, Kind>>& param) {
                             return std::string(std::get<0>(param.param).name) + "From" +
                                    KindName(std::get<1>(param.param));
                         });

// ----- A subscriber unsubscribed from another thread during its own call -----

class UnsubscribedDuringCallTest : public HostileHostTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(UnsubscribedDuringCallTest, TheUnregistrationWaitsForTheCallAndTheSubscriberIsNotCalledAgain) {
    const Kind kind = GetParam();
    Subscribe(kind);
    SubscribeRecorderOtherThan(kind);
    Start();

    Latch unregistering, unregistered;
    std::atomic<bool> callReturned{false};
    std::atomic<bool> returnedDuringCall{false};
    std::atomic<bool> sawCallReturned{false};
    std::thread unsubscriber;

    hostile_.action = [&] {
        unsubscriber = std::thread([&] {
            unregistering.Set();
            if (kind == Kind::Callback)
                DW_UnregisterNotification(HostileCallback);
            else
                DW_UnregisterNotificationObject(&g_hostileObject);
            sawCallReturned.store(callReturned.load());
            unregistered.Set();
        });
        ASSERT_TRUE(unregistering.Wait());
        // The unregistration must not finish while this call runs; a broken library shows it
        // within this time. The usual outcome is that the wait runs out.
        returnedDuringCall.store(unregistered.Wait(std::chrono::milliseconds(200)));
        callReturned.store(true);
    };
    PlugTrigger();

    const bool finished = unregistered.Wait();
    EXPECT_TRUE(finished) << "the unregistration never returned";
    if (!finished) {
        std::fflush(stdout);
        std::abort();  // the thread cannot be joined
    }
    unsubscriber.join();
    EXPECT_FALSE(returnedDuringCall.load()) << "the unregistration returned while the subscriber was still running";
    EXPECT_TRUE(sawCallReturned.load());
    EXPECT_FALSE(HostileRegistered(kind));

    // The next events reach the recorder but not the unsubscribed one. Once the recorder has
    // heard the second of them, the first has been delivered to everyone.
    const int callsWhenUnsubscribed = hostile_.calls.load();
    UnplugTrigger();
    stress::MustReturn("plugging the trigger again", [this] { triggerNode_ = sim::Plug(triggerPort_, trigger_); });
    EXPECT_TRUE(Recorded().WaitFor(Removed, hostile_.triggerPath));
    EXPECT_TRUE(Recorded().WaitFor(Arrived, hostile_.triggerPath, 2));
    EXPECT_EQ(hostile_.calls.load(), callsWhenUnsubscribed) << "called after its unregistration returned";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, UnsubscribedDuringCallTest, ::testing::Values(Kind::Callback, Kind::Object),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             return std::string(KindName(param.param));
                         });

// ----- A subscriber still running when the host stops the library -----

class StoppedDuringCallTest : public HostileHostTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(StoppedDuringCallTest, TheStopWaitsUntilTheEventHasReachedEverySubscriber) {
    const Kind kind = GetParam();
    Subscribe(kind);
    SubscribeRecorderOtherThan(kind);
    Start();

    Latch entered, stopping, stopped;
    std::atomic<bool> stoppedDuringCall{false};
    hostile_.action = [&] {
        entered.Set();
        static_cast<void>(stopping.Wait());
        // The stop must not finish while this call runs; a broken library shows it within this
        // time. The usual outcome is that the wait runs out.
        stoppedDuringCall.store(stopped.Wait(std::chrono::milliseconds(200)));
    };
    hostile_.armed.store(true);
    stress::MustReturn("plugging the trigger", [this] { triggerNode_ = sim::Plug(triggerPort_, trigger_); });
    ASSERT_TRUE(entered.Wait()) << "the hostile subscriber was never called";

    std::thread stopper([&] {
        stopping.Set();
        DW_Uninit();
        stopped.Set();
    });
    const bool finished = stopped.Wait();
    EXPECT_TRUE(finished) << "DW_Uninit never returned";
    if (!finished) {
        std::fflush(stdout);
        std::abort();  // the thread cannot be joined
    }
    stopper.join();
    EXPECT_FALSE(stoppedDuringCall.load()) << "DW_Uninit returned while a subscriber was still running";
    // Objects are told before functions; either way the stop did not cut the delivery short.
    EXPECT_EQ(Recorded().Count(Arrived, hostile_.triggerPath), 1u);
    EXPECT_EQ(stress::LeftBehind(), "");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, StoppedDuringCallTest, ::testing::Values(Kind::Callback, Kind::Object),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             return std::string(KindName(param.param));
                         });

// ----- A start from inside the notifications of a start -----

// The first initial arrival is delivered while DW_Init may still wait for its watcher to
// listen. A subscriber that calls DW_Init there meets a watcher that is starting: the call must
// come back, refused with the deadlock error (no registration is stored yet) or returning at
// once (the watcher listens already), and the next DW_Uninit must stop everything. Should the
// start inside the notification go ahead, it lists nothing (every class is rejected for it), so
// that it reaches the watcher's start at once, while the outer start most likely still waits:
// the case that once hung for good.
TEST_F(HostileHostTest, InitFromAnInitialArrivalNeitherHangsNorLeaks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int round = 0; round < 3 || std::chrono::steady_clock::now() < until; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostileState state;
        state.triggerPath = staticPath_;
        state.armed.store(true);
        std::string outcome;
        state.action = [&outcome] {
            for (const dw::platform::GUID* cls :
                 {&dw::platform::GUID_DEVINTERFACE_COMPORT, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE,
                  &dw::platform::GUID_DEVINTERFACE_HID, &dw::platform::KSCATEGORY_CAPTURE})
                sim::RejectClass(*cls);
            try {
                DW_Init();
                outcome = "works";
            } catch (const std::system_error& e) {
                outcome = e.code() == std::errc::resource_deadlock_would_occur ? "deadlock error" : e.what();
            }
        };
        g_hostile = &state;
        DW_RegisterNotification(HostileCallback);
        stress::MustReturn("DW_Init", [] { DW_Init(); });
        if (!state.called.Wait()) {
            ADD_FAILURE() << "DW_Init inside the notification never returned";
            std::fflush(stdout);
            std::abort();  // the dispatcher is stuck; no stop can end it
        }
        sim::ClearFaults();
        stress::MustReturn("DW_Uninit", [] { DW_Uninit(); });
        DW_UnregisterNotification(HostileCallback);
        g_hostile = &hostile_;
        EXPECT_TRUE(outcome == "works" || outcome == "deadlock error") << outcome;
        ASSERT_EQ(stress::LeftBehind(), "");
    }
}

}  // namespace
