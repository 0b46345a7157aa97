// The watcher thread body on its own: what it registers, creates and pumps, and where it ends,
// depending on the watcher values it finds and on the window manager's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "support/eventually.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/message_window_thread.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_messages.h"
#include "watcher_test_support.h"

namespace {

using namespace dw::platform;
using dw::sim::GetWindowManagerStats;

using test_support::Eventually;
using test_support::kPatience;

void ClearWatcherValues() {
    dw::TheWatcher().WindowClassRegistered().store(false);
    dw::TheWatcher().MessageWindowHandle().store(nullptr);
    dw::TheWatcher().DeviceNotificationHandleForTesting().store(nullptr);
}

// Runs MessageWindowThread on a thread of its own; the future is ready once it has returned.
class WatcherThreadTest : public watcher_test::CleanWatcherTest {
protected:
    void SetUp() override {
        dw::sim::Reset();
        watcher_test::CleanWatcherTest::SetUp();
        ClearWatcherValues();
    }
    void TearDown() override {
        if (thread_.joinable()) {
            // A watcher still pumping is retired on its own thread, as shut-down does it.
            const HWND window = dw::TheWatcher().MessageWindowHandle().load();
            if (window != nullptr && IsWindow(window))
                SendMessageW(window, dw::kRetireWindowMessage, dw::PrivateMessageToken(), 0);
            thread_.join();
        }
        ClearWatcherValues();
        watcher_test::CleanWatcherTest::TearDown();
        dw::sim::Reset();
    }

    void Start() {
        std::packaged_task<void()> task(dw::MessageWindowThread);
        ended_ = task.get_future();
        thread_ = std::thread(std::move(task));
    }
    bool Ended() { return ended_.wait_for(kPatience) == std::future_status::ready; }
    bool StillRunning() { return ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

    // Waits until the watcher is in its loop: its first message retrieval has begun.
    bool Pumping() {
        return Eventually([] { return GetWindowManagerStats().getMessageCalls > 0; });
    }

    std::thread thread_;
    std::future<void> ended_;
};

TEST_F(WatcherThreadTest, RegistersCreatesListensAndPumpsUntilRetired) {
    Start();
    ASSERT_TRUE(Pumping());
    const HWND window = dw::TheWatcher().MessageWindowHandle().load();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(dw::TheWatcher().WindowClassRegistered().load());
    EXPECT_NE(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    dw::sim::WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.classes, 1u);
    EXPECT_EQ(stats.windows, 1u);
    EXPECT_EQ(stats.registrations, 1u);
    EXPECT_EQ(stats.windowThreads, 1u);

    // It pumps: a message sent from here runs on the watcher thread and returns.
    EXPECT_EQ(dw::sim::SendDeviceChange(window, DBT_DEVNODES_CHANGED, {}).outcome, dw::sim::SendOutcome::Handled);

    SendMessageW(window, dw::kRetireWindowMessage, dw::PrivateMessageToken(), 0);
    ASSERT_TRUE(Ended());
    ended_.get();
    stats = GetWindowManagerStats();
    EXPECT_EQ(stats.windows, 0u) << "the window is destroyed by its own thread";
    EXPECT_EQ(stats.windowThreads, 0u);
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), nullptr);
    // The class and the registration are shut-down's to remove.
    EXPECT_EQ(stats.classes, 1u);
    EXPECT_TRUE(dw::TheWatcher().WindowClassRegistered().load());
}

TEST_F(WatcherThreadTest, ARetireMessageWithoutTheLibrarysTokenIsAnOrdinaryMessage) {
    Start();
    ASSERT_TRUE(Pumping());
    const HWND window = dw::TheWatcher().MessageWindowHandle().load();
    ASSERT_NE(window, nullptr);
    // Another program may send the same message number: the watcher goes on pumping.
    for (const WPARAM wParam : {WPARAM{0}, WPARAM{1}, dw::PrivateMessageToken() ^ 2}) {
        SendMessageW(window, dw::kRetireWindowMessage, wParam, 0);
        EXPECT_TRUE(StillRunning()) << "wParam " << wParam;
        EXPECT_EQ(dw::sim::SendDeviceChange(window, DBT_DEVNODES_CHANGED, {}).outcome, dw::sim::SendOutcome::Handled);
    }
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), window);
    EXPECT_NE(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
}

TEST_F(WatcherThreadTest, AClassAlreadyMarkedRegisteredIsNotRegisteredAgain) {
    // The flag says registered although the class is not: nothing is registered, and the
    // window cannot be created, which ends the thread.
    dw::TheWatcher().WindowClassRegistered().store(true);
    Start();
    ASSERT_TRUE(Ended());
    const dw::sim::WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.registerClassCalls, 0u);
    EXPECT_EQ(stats.createWindowCalls, 1u);
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), nullptr);
}

TEST_F(WatcherThreadTest, AStoredWindowHandleIsUsedAndNoWindowCreated) {
    // A handle whose window does not exist: the loop's first retrieval fails and ends it.
    const HWND stale = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0));
    dw::TheWatcher().MessageWindowHandle().store(stale);
    Start();
    ASSERT_TRUE(Ended());
    const dw::sim::WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.createWindowCalls, 0u);
    EXPECT_EQ(stats.getMessageCalls, 1u);
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), stale) << "the thread clears nothing";
}

TEST_F(WatcherThreadTest, AStoredRegistrationIsKept) {
    const HDEVNOTIFY stored = reinterpret_cast<HDEVNOTIFY>(static_cast<std::uintptr_t>(0x1234));
    dw::TheWatcher().DeviceNotificationHandleForTesting().store(stored);
    Start();
    ASSERT_TRUE(Pumping());
    EXPECT_EQ(GetWindowManagerStats().registerNotificationCalls, 0u);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), stored);
    dw::TheWatcher().DeviceNotificationHandleForTesting().store(nullptr);
}

TEST_F(WatcherThreadTest, ANewWindowHandleIsUsedFromTheNextRetrievalOn) {
    Start();
    ASSERT_TRUE(Pumping());
    const HWND window = dw::TheWatcher().MessageWindowHandle().load();
    const std::size_t retrievals = GetWindowManagerStats().getMessageCalls;

    // Another thread stores a handle with no window behind it; the next message lets the loop
    // read it, and the retrieval with it fails, which ends the loop.
    dw::TheWatcher().MessageWindowHandle().store(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0)));
    ASSERT_TRUE(PostMessageW(window, WM_NULL, 0, 0));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(GetWindowManagerStats().getMessageCalls, retrievals + 1);
    EXPECT_EQ(GetWindowManagerStats().dispatchMessageCalls, 1u);
}

enum class Ends { AtOnce, AfterListening, Pumps };

struct FaultRow {
    const char* name;
    dw::sim::WindowOp op;
    DWORD error;
    Ends ends;
    bool classRegistered;
    bool windowStored;
    bool registrationStored;
};

const FaultRow kFaultRows[] = {
    {"ClassRegistrationFails", dw::sim::WindowOp::RegisterClass, ERROR_NOT_ENOUGH_MEMORY, Ends::AtOnce, false, false,
     false},
    {"WindowCreationFails", dw::sim::WindowOp::CreateWindow, ERROR_NOT_ENOUGH_MEMORY, Ends::AtOnce, true, false, false},
    {"NotificationRegistrationFails", dw::sim::WindowOp::RegisterDeviceNotification, ERROR_INVALID_PARAMETER,
     Ends::Pumps, true, true, false},
    // The loop ends after listening and takes its own window along, so that no stale handle
    // outlives it.
    {"MessageRetrievalFails", dw::sim::WindowOp::GetMessage, ERROR_INVALID_PARAMETER, Ends::AfterListening, true, false,
     true},
};

class WatcherThreadFaultTest : public WatcherThreadTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(WatcherThreadFaultTest, EndsOrGoesOnAsTheFaultDecides) {
    const FaultRow& row = GetParam();
    dw::sim::FailWindowOp(row.op, row.error);
    Start();
    if (row.ends == Ends::Pumps) {
        ASSERT_TRUE(Pumping());
        // Still pumping: a message sent to the window is handled on the watcher thread.
        const HWND window = dw::TheWatcher().MessageWindowHandle().load();
        EXPECT_EQ(dw::sim::SendDeviceChange(window, DBT_DEVNODES_CHANGED, {}).outcome, dw::sim::SendOutcome::Handled);
        EXPECT_TRUE(StillRunning());
    } else {
        ASSERT_TRUE(Ended());
        EXPECT_EQ(GetWindowManagerStats().getMessageCalls, row.ends == Ends::AfterListening ? 1u : 0u);
    }
    EXPECT_EQ(dw::TheWatcher().WindowClassRegistered().load(), row.classRegistered);
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load() != nullptr, row.windowStored);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load() != nullptr, row.registrationStored);
    if (row.ends != Ends::AtOnce) {
        EXPECT_EQ(GetWindowManagerStats().registerNotificationCalls, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WatcherThreadFaultTest, ::testing::ValuesIn(kFaultRows), watcher_test::RowName());

}  // namespace
