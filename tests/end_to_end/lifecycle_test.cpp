// Starting and stopping: what DW_Init and DW_Uninit leave behind on the machine and in the
// process, and how they behave when repeated or called out of turn.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "library_fixture.h"
#include "pipeline/dispatcher.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace {

using namespace dw::platform;
using dw::sim::GetWindowManagerStats;

class LifecycleTest : public e2e::LibraryTest {};
INSTANTIATE_TEST_SUITE_P(BothPathForms, LifecycleTest, e2e::PathForms(), e2e::PathFormName);

// Everything the window manager counts, in one comparable row.
std::vector<std::size_t> WindowManagerRow() {
    const dw::sim::WindowManagerStats s = GetWindowManagerStats();
    return {s.classes,
            s.windows,
            s.registrations,
            s.windowThreads,
            s.registerClassCalls,
            s.unregisterClassCalls,
            s.createWindowCalls,
            s.destroyWindowCalls,
            s.isWindowCalls,
            s.registerNotificationCalls,
            s.unregisterNotificationCalls,
            s.getMessageCalls,
            s.sendMessageCalls,
            s.postMessageCalls};
}

TEST_P(LifecycleTest, UninitWithoutInitAndTwiceInARowDoNothing) {
    e2e::BuildWorld();
    const std::vector<std::size_t> before = WindowManagerRow();
    const std::uint64_t platformCalls = dw::sim::TotalCalls();
    DW_Uninit();
    EXPECT_EQ(WindowManagerRow(), before);
    EXPECT_EQ(dw::sim::TotalCalls(), platformCalls);

    DW_Init();
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));
    DW_Uninit();
    const std::vector<std::size_t> stopped = WindowManagerRow();
    const std::uint64_t stoppedCalls = dw::sim::TotalCalls();
    DW_Uninit();
    EXPECT_EQ(WindowManagerRow(), stopped);
    EXPECT_EQ(dw::sim::TotalCalls(), stoppedCalls);
    EXPECT_EQ(Events().size(), e2e::kInitialCount);
}

TEST_P(LifecycleTest, UninitRemovesWindowClassRegistrationAndTheWatcherThread) {
    e2e::BuildWorld();
    const std::size_t threadsBefore = e2e::ThreadCount();
    DW_Init();
    dw::sim::WindowManagerStats started = GetWindowManagerStats();
    EXPECT_EQ(started.classes, 1u);
    EXPECT_EQ(started.windows, 1u);
    EXPECT_EQ(started.registrations, 1u);
    EXPECT_EQ(started.windowThreads, 1u);
    EXPECT_TRUE(dw::TheWatcher().ThreadActiveForTesting());
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));

    DW_Uninit();

    const dw::sim::WindowManagerStats stopped = GetWindowManagerStats();
    EXPECT_EQ(stopped.classes, 0u);
    EXPECT_EQ(stopped.windows, 0u);
    EXPECT_EQ(stopped.registrations, 0u);
    EXPECT_EQ(stopped.windowThreads, 0u);
    EXPECT_FALSE(dw::TheWatcher().ThreadActiveForTesting());
    EXPECT_FALSE(dw::TheWatcher().WindowClassRegistered().load());
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), nullptr);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    EXPECT_FALSE(dw::TheDispatcher().Running());
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
    std::int32_t total = -1;
    DW_UsbInfoList(nullptr, 0, &total);
    EXPECT_EQ(total, 0);
    // A joined thread can still be listed by the kernel for a moment: the count is waited for.
    EXPECT_TRUE(e2e::Eventually([&] { return e2e::ThreadCount() == threadsBefore; })) << "no thread is left behind";
}

TEST_P(LifecycleTest, ASecondInitRightAfterTheFirstReturnsAtOnce) {
    e2e::BuildWorld();
    DW_Init();
    // The watcher listens by the time DW_Init returns.
    EXPECT_NE(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    EXPECT_EQ(GetWindowManagerStats().registrations, 1u);
    const std::uint64_t listings =
        dw::sim::CallCount(dw::sim::Op::SetupDiGetClassDevsA) + dw::sim::CallCount(dw::sim::Op::SetupDiGetClassDevsW);

    DW_Init();

    EXPECT_EQ(
        dw::sim::CallCount(dw::sim::Op::SetupDiGetClassDevsA) + dw::sim::CallCount(dw::sim::Op::SetupDiGetClassDevsW),
        listings)
        << "nothing is listed again";
    EXPECT_EQ(GetWindowManagerStats().windowThreads, 1u);
    EXPECT_EQ(GetWindowManagerStats().createWindowCalls, 1u);
    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(e2e::kInitialCount))
        << "every device was reported once";
}

TEST_P(LifecycleTest, InitUninitInitReportsTwiceAndDetectsLiveAfterwards) {
    const e2e::World world = e2e::BuildWorld();
    DW_Init();
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));
    DW_Uninit();
    DW_Init();
    constexpr std::size_t n = e2e::kInitialCount;
    ASSERT_TRUE(WaitForCount(2 * n));
    const std::vector<e2e::Received> first = Events();
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(first[i].event, Arrived);
        EXPECT_STREQ(first[i].info.interfacePath, first[i + n].info.interfacePath) << "report " << i;
    }

    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
    ASSERT_TRUE(WaitForCount(2 * n + 3));
    dw::sim::Unplug(camera);
    ASSERT_TRUE(WaitForCount(2 * n + 6));
    const std::vector<e2e::Received> all = Events();
    ASSERT_EQ(all.size(), 2 * n + 6) << "only one watcher hears the machine";
    for (std::size_t i = 2 * n; i < 2 * n + 3; ++i) EXPECT_EQ(all[i].event, Arrived);
    for (std::size_t i = 2 * n + 3; i < 2 * n + 6; ++i) EXPECT_EQ(all[i].event, Removed);
    EXPECT_EQ(GetWindowManagerStats().windowThreads, 1u);
}

TEST_P(LifecycleTest, AThousandStartsAndStopsLeaveNoThreadBehind) {
    const dw::sim::ControllerRef controller = dw::sim::AddHostController();
    dw::sim::AddDevice(dw::sim::Port(controller.rootHub, 1),
                       dw::sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "USB Keyboard", "").Hid());
    const std::size_t threadsBefore = e2e::ThreadCount();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        DW_Init();
        DW_Uninit();
        ASSERT_EQ(GetWindowManagerStats().windowThreads, 0u) << "cycle " << cycle;
    }
    EXPECT_TRUE(e2e::Eventually([&] { return e2e::ThreadCount() == threadsBefore; }));
    const dw::sim::WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.windows, 0u);
    EXPECT_EQ(stats.classes, 0u);
    EXPECT_EQ(stats.registrations, 0u);
    EXPECT_EQ(stats.createWindowCalls, 1000u);
    EXPECT_EQ(stats.destroyWindowCalls, 1000u) << "every window was destroyed, by its own thread";
}

TEST_P(LifecycleTest, AStoredWindowHandleWithoutAWindowIsNeitherDestroyedNorCleared) {
    const HWND stale = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0));
    dw::TheWatcher().MessageWindowHandle().store(stale);
    DW_Uninit();
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), stale);
    EXPECT_EQ(GetWindowManagerStats().destroyWindowCalls, 0u);
    EXPECT_EQ(GetWindowManagerStats().sendMessageCalls, 0u);
}

TEST_P(LifecycleTest, AStaleStoredHandleIsKeptWhileTheWatchersOwnWindowIsStillRemoved) {
    e2e::BuildWorld();
    DW_Init();
    const HWND stale = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0));
    dw::TheWatcher().MessageWindowHandle().store(stale);

    DW_Uninit();

    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load(), stale)
        << "a handle without a window is neither destroyed nor cleared";
    const dw::sim::WindowManagerStats stopped = GetWindowManagerStats();
    EXPECT_EQ(stopped.windows, 0u) << "the watcher's own window is still destroyed, by its thread";
    EXPECT_EQ(stopped.windowThreads, 0u);
    EXPECT_EQ(stopped.classes, 0u);
    EXPECT_FALSE(dw::TheWatcher().ThreadActiveForTesting());
}

TEST_P(LifecycleTest, StopWaitsForADeviceChangeInProgress) {
    // A thread plugs and unplugs a device over and over while the library starts and stops.
    // Every stop must find the watcher out of its loop before it forgets the known devices:
    // no device-change handling runs after DW_Uninit, so the cache stays empty.
    const e2e::World world = e2e::BuildWorld();
    std::atomic<bool> done{false};
    std::thread plugger([&] {
        while (!done.load()) {
            const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
            dw::sim::Unplug(camera);
        }
    });
    for (int cycle = 0; cycle < 50; ++cycle) {
        DW_Init();
        DW_Uninit();
        ASSERT_EQ(dw::KnownDeviceCountForTesting(), 0u) << "cycle " << cycle;
        ASSERT_EQ(GetWindowManagerStats().windowThreads, 0u) << "cycle " << cycle;
    }
    done.store(true);
    plugger.join();
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
}

}  // namespace

namespace {

// A subscriber that calls DW_Uninit from inside its notification, once, and keeps what
// happened.
std::atomic<int> g_uninitOutcome{0};  // 0: not called, 1: refused with the deadlock error, 2: other
void UninitInsideNotification(std::int32_t, UsbInfo*) {
    if (g_uninitOutcome.load() != 0) return;
    try {
        DW_Uninit();
        g_uninitOutcome.store(2);
    } catch (const std::system_error& e) {
        g_uninitOutcome.store(e.code() == std::errc::resource_deadlock_would_occur ? 1 : 2);
    }
}

}  // namespace

TEST_P(LifecycleTest, UninitInsideANotificationIsRefusedAndTearsNothingDown) {
    const e2e::World world = e2e::BuildWorld();
    g_uninitOutcome.store(0);
    DW_RegisterNotification(UninitInsideNotification);
    DW_Init();
    ASSERT_TRUE(e2e::Eventually([] { return g_uninitOutcome.load() != 0; }));
    DW_UnregisterNotification(UninitInsideNotification);
    EXPECT_EQ(g_uninitOutcome.load(), 1);

    // The watcher still listens and the dispatcher still delivers: live detection goes on.
    EXPECT_NE(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    EXPECT_TRUE(dw::TheDispatcher().Running());
    const std::size_t before = Events().size();
    dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
    EXPECT_TRUE(WaitForCount(before + 3));
}
