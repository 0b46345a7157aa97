// Load from every side at once: devices plugged and unplugged at high rate, host threads that
// copy the present list and subscribe and unsubscribe, and one thread that starts and stops the
// library over and over. What every subscriber hears must keep the per-path rules, every copy
// of the list must be sound, nothing may hang, and once the library has stopped for the last
// time nothing may be left behind. Meant for the thread sanitizer; bounded to a few seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "platform/sim/machine/machine.h"
#include "stress_support.h"

namespace {

namespace sim = dw::sim;

// How long the load runs. Every loop also runs a few rounds at least, however slow the machine.
constexpr auto kLoadTime = std::chrono::milliseconds(2500);
constexpr int kMinimumRounds = 3;
// Threads that do not come back within this after the load has ended are taken as hung.
constexpr auto kJoinPatience = std::chrono::seconds(60);

stress::PathRules& CallbackRules() {
    static stress::PathRules rules;
    return rules;
}
void RulesCallback(std::int32_t event, UsbInfo* info) { CallbackRules().Hear(event, *info); }

class RulesObject : public NotificationObject {
public:
    void Notify(std::int32_t event, UsbInfo* info) override { rules.Hear(event, *info); }
    stress::PathRules rules;
};

// Subscribers a churn thread registers and unregisters; they only count.
std::atomic<std::size_t> g_churnHeard{0};
void ChurnCallback(std::int32_t, UsbInfo*) { ++g_churnHeard; }
class ChurnObject : public NotificationObject {
public:
    void Notify(std::int32_t, UsbInfo*) override { ++g_churnHeard; }
};

// Faults seen on the worker threads, reported on the test's thread.
class Faults {
public:
    void Add(const std::string& fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (faults_.size() < 20) faults_.push_back(fault);
    }
    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
};

// Runs body in rounds until the load time is over (and at least kMinimumRounds times).
// Exceptions become faults.
std::future<void> Worker(const char* name, std::atomic<bool>& stop, Faults& faults, std::function<void()> body) {
    return std::async(std::launch::async, [name, &stop, &faults, body] {
        try {
            for (int round = 0; round < kMinimumRounds || !stop.load(); ++round) body();
        } catch (const std::exception& e) {
            faults.Add(std::string(name) + ": " + e.what());
        } catch (...) {
            faults.Add(std::string(name) + ": an exception of unknown type");
        }
    });
}

class LifecycleStressTest : public stress::StoppedLibraryTest {};

TEST_F(LifecycleStressTest, PlugsQueriesSubscriptionsAndRestartsAtOnceKeepThePerPathRules) {
    const stress::World world = stress::BuildWorld();
    ASSERT_GT(world.watchedInterfaces, 0u);
    // Room for every interface the world can have, twice over: an arrival the watcher could not
    // match is kept under an empty path, and DW_UsbInfos has no capacity to protect it.
    const std::size_t room = 2 * world.watchedInterfaces + 4;

    CallbackRules().Reset();
    g_churnHeard.store(0);
    RulesObject rulesObject;
    DW_RegisterNotification(RulesCallback);
    DW_RegisterNotificationObject(&rulesObject);
    // Whichever way the test ends, the object is unsubscribed before it is destroyed.
    struct Unsubscribe {
        RulesObject& object;
        ~Unsubscribe() {
            DW_UnregisterNotificationObject(&object);
            DW_UnregisterNotification(RulesCallback);
        }
    } unsubscribe{rulesObject};

    // One session before the load, so that the subscribers are known to hear the machine.
    DW_Init();
    ASSERT_TRUE(stress::Eventually([] { return CallbackRules().Heard() > 0; })) << "no initial arrival delivered";
    DW_Uninit();
    CallbackRules().NextSession();
    rulesObject.rules.NextSession();

    std::atomic<bool> stop{false};
    Faults faults;
    std::atomic<int> sessions{0};
    std::vector<std::future<void>> workers;

    // One thread starts and stops the library. Between DW_Uninit and DW_Init no delivery runs,
    // so that is where the subscribers' sessions are told apart.
    workers.push_back(Worker("start/stop", stop, faults, [&] {
        DW_Init();
        ++sessions;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        DW_Uninit();
        CallbackRules().NextSession();
        rulesObject.rules.NextSession();
    }));

    // One plugger per pluggable, each on its own port.
    for (const stress::Pluggable& pluggable : world.pluggables) {
        workers.push_back(Worker("plugger", stop, faults, [&pluggable] {
            const sim::NodeId node = stress::PlugIn(pluggable);
            std::this_thread::yield();
            sim::Unplug(node);
        }));
    }

    // Copies of the present list, unbounded and bounded.
    workers.push_back(Worker("DW_UsbInfos", stop, faults, [&faults, room] {
        constexpr std::size_t kGuard = 2;
        std::vector<UsbInfo> infos(room + kGuard);
        std::memset(static_cast<void*>(infos.data()), 0xA5, infos.size() * sizeof(UsbInfo));
        std::int32_t count = -1;
        DW_UsbInfos(infos.data(), &count);
        if (count < 0 || static_cast<std::size_t>(count) > room) {
            faults.Add("DW_UsbInfos reported " + std::to_string(count) + " devices, the world has room for " +
                       std::to_string(room));
            return;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string fault = stress::RecordFault(infos[static_cast<std::size_t>(i)]);
            if (!fault.empty()) faults.Add("DW_UsbInfos record " + std::to_string(i) + ": " + fault);
        }
        const unsigned char* untouched =
            reinterpret_cast<const unsigned char*>(&infos[static_cast<std::size_t>(count)]);
        for (std::size_t b = 0; b < sizeof(UsbInfo); ++b)
            if (untouched[b] != 0xA5) {
                faults.Add("DW_UsbInfos wrote past the records it reported");
                break;
            }
    }));
    workers.push_back(Worker("DW_UsbInfoList", stop, faults, [&faults] {
        for (std::int32_t capacity : {0, 1, 3}) {
            std::vector<UsbInfo> infos(4);
            std::int32_t total = -1;
            const std::int32_t copied = DW_UsbInfoList(capacity == 0 ? nullptr : infos.data(), capacity, &total);
            if (copied < 0 || copied > capacity || copied > total)
                faults.Add("DW_UsbInfoList copied " + std::to_string(copied) + " of " + std::to_string(total) +
                           " with capacity " + std::to_string(capacity));
            for (std::int32_t i = 0; i < copied; ++i) {
                const std::string fault = stress::RecordFault(infos[static_cast<std::size_t>(i)]);
                if (!fault.empty()) faults.Add("DW_UsbInfoList record: " + fault);
            }
        }
    }));

    // Subscribers that come and go.
    ChurnObject churnObject;
    workers.push_back(Worker("subscriptions", stop, faults, [&churnObject] {
        DW_RegisterNotification(ChurnCallback);
        DW_RegisterNotificationObject(&churnObject);
        std::this_thread::yield();
        DW_UnregisterNotificationObject(&churnObject);
        DW_UnregisterNotification(ChurnCallback);
    }));

    std::this_thread::sleep_for(kLoadTime);  // the load runs; nothing is concluded from this
    stop.store(true);
    for (std::future<void>& worker : workers) {
        if (worker.wait_for(kJoinPatience) != std::future_status::ready) {
            ADD_FAILURE() << "a worker thread did not finish: the library (or the simulator) hangs";
            std::fflush(stdout);
            std::abort();  // a hung thread cannot be joined; the process must not wait for it
        }
    }

    DW_Uninit();
    CallbackRules().NextSession();
    rulesObject.rules.NextSession();

    // After the load the library still works: a fresh start lists exactly the devices present
    // and reports each of them, and a plug and an unplug are both heard.
    std::vector<std::string> present = stress::WatchedPathsOf(sim::RootNode());
    std::sort(present.begin(), present.end());
    stress::MustReturn("DW_Init after the load", [] { DW_Init(); });
    std::vector<std::string> listed = stress::ListedPaths();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, present);
    auto lastHeard = [](const std::string& path, char event) {
        return stress::Eventually([&] {
            const std::string heard = CallbackRules().History(path);
            return !heard.empty() && heard.back() == event;
        });
    };
    for (const std::string& path : present) EXPECT_TRUE(lastHeard(path, 'A')) << path << " was not reported";
    const sim::NodeId plugged = stress::PlugIn(world.pluggables.front());
    const std::vector<std::string> pluggedPaths = stress::WatchedPathsOf(plugged);
    for (const std::string& path : pluggedPaths) EXPECT_TRUE(lastHeard(path, 'A')) << path << " arrived unheard";
    sim::Unplug(plugged);
    for (const std::string& path : pluggedPaths) EXPECT_TRUE(lastHeard(path, 'R')) << path << " left unheard";
    stress::MustReturn("DW_Uninit after the load", [] { DW_Uninit(); });

    for (const std::string& fault : faults.All()) ADD_FAILURE() << fault;
    for (const std::string& violation : CallbackRules().Violations()) ADD_FAILURE() << "callback: " << violation;
    for (const std::string& violation : rulesObject.rules.Violations()) ADD_FAILURE() << "object: " << violation;
    EXPECT_GE(sessions.load(), kMinimumRounds);
    EXPECT_EQ(CallbackRules().Heard(), rulesObject.rules.Heard()) << "both subscribers hear every event";
    std::printf(
        "%d sessions; each subscriber heard %zu events (%zu removals, %zu of COM ports without a name); "
        "the churning ones %zu\n",
        sessions.load(), CallbackRules().Heard(), CallbackRules().Removals(), CallbackRules().UnnamedComRemovals(),
        g_churnHeard.load());
}

// Starts while devices are plugged and unplugged without pause, the pluggers stopping as the
// listing ends: whatever a change meets (the registration, a class not yet listed, one listed
// already), once DW_Init has returned the present list is the machine's, and what the
// subscriber heard keeps the per-path rules and ends in each device's state.
TEST_F(LifecycleStressTest, StartsDuringAPlugStormEndWithTheMachinesDevices) {
    const stress::World world = stress::BuildWorld();
    CallbackRules().Reset();
    DW_RegisterNotification(RulesCallback);
    struct Unsubscribe {
        ~Unsubscribe() { DW_UnregisterNotification(RulesCallback); }
    } unsubscribe;

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; round < kMinimumRounds || std::chrono::steady_clock::now() < until; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> stop{false};
        std::vector<std::thread> pluggers;
        std::vector<sim::NodeId> left(world.pluggables.size(), sim::kNoNode);  // each plugger's own slot
        for (std::size_t i = 0; i < world.pluggables.size(); ++i) {
            // Each plugger ends with its device plugged in or not, as its number and the round say.
            const bool endPlugged = (i + static_cast<std::size_t>(round)) % 2 == 0;
            pluggers.emplace_back([&stop, &pluggable = world.pluggables[i], &slot = left[i], endPlugged] {
                while (!stop.load()) {
                    const sim::NodeId node = stress::PlugIn(pluggable);
                    std::this_thread::yield();
                    sim::Unplug(node);
                }
                if (endPlugged) slot = stress::PlugIn(pluggable);
            });
        }
        // The pluggers are stopped (and their last change made) when the listing closes its last
        // class set, so every change falls inside DW_Init and none after it.
        std::atomic<std::thread::id> lister{};
        int classesClosed = 0;  // the listing thread's own
        sim::SetCallHook([&](sim::Op op) {
            if (std::this_thread::get_id() != lister.load() || op != sim::Op::SetupDiDestroyDeviceInfoList) return;
            if (sim::OpenSetCount() != 1 || ++classesClosed != 4) return;
            stop.store(true);
            for (std::thread& plugger : pluggers) plugger.join();
        });
        stress::MustReturn("DW_Init in a plug storm", [&lister] {
            lister.store(std::this_thread::get_id());
            DW_Init();
        });
        sim::SetCallHook({});
        ASSERT_EQ(classesClosed, 4) << "the listing did not close four class sets";

        std::vector<std::string> present = stress::WatchedPathsOf(sim::RootNode());
        std::sort(present.begin(), present.end());
        std::vector<std::string> listed = stress::ListedPaths();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, present);
        for (const std::string& path : present) {
            EXPECT_TRUE(stress::Eventually([&] {
                const std::string heard = CallbackRules().History(path);
                return !heard.empty() && heard.back() == 'A';
            })) << path
                << " is present, last heard '" << CallbackRules().History(path) << "'";
        }

        stress::MustReturn("DW_Uninit", [] { DW_Uninit(); });
        CallbackRules().NextSession();
        for (const sim::NodeId node : left) {
            if (node != sim::kNoNode) sim::Remove(node);  // the next round starts unplugged
        }
        if (HasFailure()) break;
    }
    for (const std::string& violation : CallbackRules().Violations()) ADD_FAILURE() << violation;
}

// Two host threads start the library at the same moment, again and again. The second start
// may come while the first one's watcher is still starting (once it waited for that watcher to
// end, for good); both must return, and one stop must then end everything.
TEST_F(LifecycleStressTest, TwoStartsAtOnceNeitherHangNorLeak) {
    const sim::ControllerRef controller = sim::AddHostController();
    sim::AddDevice(sim::Port(controller.rootHub, 1),
                   sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "USB Keyboard", "KBD0001").Hid());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int round = 0; round < kMinimumRounds || std::chrono::steady_clock::now() < until; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::promise<void> go;
        const std::shared_future<void> start = go.get_future().share();
        std::future<void> first = std::async(std::launch::async, [start] {
            start.wait();
            stress::MustReturn("the first DW_Init", [] { DW_Init(); });
        });
        std::future<void> second = std::async(std::launch::async, [start] {
            start.wait();
            stress::MustReturn("the second DW_Init", [] { DW_Init(); });
        });
        go.set_value();
        first.get();
        second.get();
        stress::MustReturn("DW_Uninit", [] { DW_Uninit(); });
        ASSERT_EQ(stress::LeftBehind(), "");
    }
}

}  // namespace
