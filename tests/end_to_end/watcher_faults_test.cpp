// The window manager failing the watcher: start-up still reports the present devices and
// returns, the stop still cleans up, and a later start works again once the fault is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "devwatch.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "support/allocation_failure.h"
#include "support/wide_text.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_messages.h"

namespace {

using namespace dw::platform;
using dw::sim::GetWindowManagerStats;

using e2e::kInitialCount;

using test_support::Wide;

// The realistic machine, built on the fixture Base (a form, or a row and a form).
template <typename Base>
class WatcherFault : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        world_ = e2e::BuildWorld();
    }

    // Plugs the live camera and unplugs it again; true when its three arrivals and three
    // removals were all heard.
    bool LiveDetectionWorks() {
        const std::size_t before = this->Events().size();
        const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 2), e2e::LiveCamera());
        if (!this->WaitForCount(before + 3)) return false;
        dw::sim::Unplug(camera);
        if (!this->WaitForCount(before + 6)) return false;
        const std::vector<e2e::Received> all = this->Events();
        for (std::size_t i = before; i < before + 3; ++i)
            if (all[i].event != Arrived) return false;
        for (std::size_t i = before + 3; i < before + 6; ++i)
            if (all[i].event != Removed) return false;
        return true;
    }

    e2e::World world_;
};

class WatcherFaultTest : public WatcherFault<e2e::LibraryTest> {};
INSTANTIATE_TEST_SUITE_P(BothPathForms, WatcherFaultTest, e2e::PathForms(), e2e::PathFormName);

struct FaultRow {
    const char* name;
    dw::sim::WindowOp op;
    DWORD error;
    bool window;        // a window exists after DW_Init
    bool registration;  // a registration exists after DW_Init
    bool pumps;         // the watcher thread goes on
    bool handleKept;    // the stored window handle outlives DW_Uninit (its window was gone)
};

const FaultRow kFaultRows[] = {
    {"ClassRegistrationFails", dw::sim::WindowOp::RegisterClass, ERROR_NOT_ENOUGH_MEMORY, false, false, false, false},
    {"WindowCreationFails", dw::sim::WindowOp::CreateWindow, ERROR_NOT_ENOUGH_MEMORY, false, false, false, false},
    {"NotificationRegistrationFails", dw::sim::WindowOp::RegisterDeviceNotification, ERROR_INVALID_PARAMETER, true,
     false, true, false},
    // The thread ends after registering, and its window and stored handle go with it.
    {"MessageRetrievalFails", dw::sim::WindowOp::GetMessage, ERROR_INVALID_PARAMETER, false, true, false, false},
};

class WindowManagerFaultTest : public WatcherFault<e2e::LibraryRowTest<FaultRow>> {};

TEST_P(WindowManagerFaultTest, StartReportsAndReturnsAndStopCleansUp) {
    const FaultRow& row = TableRow();
    dw::sim::FailWindowOp(row.op, row.error, dw::sim::kFailAlways);

    DW_Init();

    ASSERT_TRUE(WaitForCount(kInitialCount)) << "the present devices are reported whatever the watcher does";
    if (!row.pumps) {
        // The watcher thread ends; its window, if it had one, goes with it.
        ASSERT_TRUE(e2e::Eventually([] { return GetWindowManagerStats().windowThreads == 0; }));
    }
    const dw::sim::WindowManagerStats started = GetWindowManagerStats();
    EXPECT_EQ(started.windows, row.window ? 1u : 0u);
    EXPECT_EQ(started.registrations, row.registration ? 1u : 0u);
    EXPECT_EQ(started.windowThreads, row.pumps ? 1u : 0u);
    if (row.pumps) {
        // Still pumping: a message sent straight to the window is handled there.
        const std::string path = e2e::InterfaceOf(world_.keyboard, GUID_DEVINTERFACE_HID).notificationPath;
        const dw::sim::DeviceChangeDelivery delivery =
            dw::sim::SendDeviceChange(e2e::LibraryWindow(), DBT_DEVICEREMOVECOMPLETE,
                                      dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_HID, Wide(path)));
        EXPECT_EQ(delivery.outcome, dw::sim::SendOutcome::Handled);
        ASSERT_TRUE(WaitForCount(kInitialCount + 1));
        EXPECT_EQ(Events().back().event, Removed);
    }

    DW_Uninit();

    const dw::sim::WindowManagerStats stopped = GetWindowManagerStats();
    EXPECT_EQ(stopped.windows, 0u);
    EXPECT_EQ(stopped.classes, 0u);
    EXPECT_EQ(stopped.registrations, 0u);
    EXPECT_EQ(stopped.windowThreads, 0u);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    EXPECT_EQ(dw::TheWatcher().MessageWindowHandle().load() != nullptr, row.handleKept);
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowManagerFaultTest, e2e::RowsOnBothForms(kFaultRows), e2e::RowFormName<FaultRow>);

struct RecoveryRow {
    const char* name;
    dw::sim::WindowOp op;
};

const RecoveryRow kRecoveryRows[] = {
    {"ClassRegistration", dw::sim::WindowOp::RegisterClass},
    {"WindowCreation", dw::sim::WindowOp::CreateWindow},
    {"NotificationRegistration", dw::sim::WindowOp::RegisterDeviceNotification},
    {"MessageRetrieval", dw::sim::WindowOp::GetMessage},
};

class FaultRecoveryTest : public WatcherFault<e2e::LibraryRowTest<RecoveryRow>> {};

TEST_P(FaultRecoveryTest, AStartAfterTheFaultIsGoneWorks) {
    dw::sim::FailWindowOp(TableRow().op, ERROR_NOT_ENOUGH_MEMORY, dw::sim::kFailAlways);
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    DW_Uninit();
    dw::sim::ClearWindowFaults();

    DW_Init();
    ASSERT_TRUE(WaitForCount(2 * kInitialCount));
    EXPECT_TRUE(LiveDetectionWorks());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRecoveryTest, e2e::RowsOnBothForms(kRecoveryRows), e2e::RowFormName<RecoveryRow>);

TEST_P(WatcherFaultTest, AClassLeftRegisteredIsAcceptedAndUnregisteredAtStop) {
    // The class as an earlier start left it, while the library holds it unregistered.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = dw::MessageWindowProc;
    windowClass.hInstance = GetCurrentProcess();
    windowClass.lpszClassName = dw::kMessageWindowClassName;
    ASSERT_NE(RegisterClassExW(&windowClass), 0);

    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    EXPECT_EQ(GetWindowManagerStats().registerClassCalls, 2u);
    EXPECT_TRUE(dw::TheWatcher().WindowClassRegistered().load());
    EXPECT_TRUE(LiveDetectionWorks());
    DW_Uninit();
    EXPECT_EQ(GetWindowManagerStats().classes, 0u);
}

TEST_P(WatcherFaultTest, AfterAFailedRegistrationASecondStartRegistersTheRunningWatcher) {
    dw::sim::FailWindowOp(dw::sim::WindowOp::RegisterDeviceNotification, ERROR_INVALID_PARAMETER, 1);
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    EXPECT_EQ(GetWindowManagerStats().registrations, 0u);
    EXPECT_TRUE(dw::sim::BroadcastDeviceChange(DBT_DEVNODES_CHANGED, {}).empty()) << "nobody is registered";

    // The guard does not hold: the devices are listed again, and the watcher that still runs
    // registers its window; no second watcher starts.
    DW_Init();
    EXPECT_EQ(GetWindowManagerStats().registrations, 1u);
    EXPECT_EQ(GetWindowManagerStats().windowThreads, 1u);
    EXPECT_EQ(GetWindowManagerStats().createWindowCalls, 1u);
    EXPECT_NE(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    ASSERT_TRUE(WaitForCount(2 * kInitialCount)) << "the present devices are reported again";
    EXPECT_TRUE(LiveDetectionWorks());
}

TEST_P(WatcherFaultTest, AnExceptionInTheWindowProcedureDropsOneMessageAndTheWatcherGoesOn) {
    if (!test_support::AllocationFailure::Available())
        GTEST_SKIP() << "allocation functions cannot be replaced in this build";
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));

    // An arrival whose path is of a length nothing else allocates: the buffer of its
    // conversion is the allocation made to fail, on the watcher thread.
    constexpr std::size_t kPathLength = 1237;
    const std::string path = "\\\\?\\USB#VID_2341&PID_0043#" + std::string(kPathLength - 26, 'B');
    test_support::FailNextAllocationOfSize(kPathLength + 1);
    const std::vector<dw::sim::DeviceChangeDelivery> sent = dw::sim::BroadcastDeviceChange(
        DBT_DEVICEARRIVAL, dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, Wide(path)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, dw::sim::SendOutcome::Handled);
    EXPECT_EQ(sent[0].result, TRUE) << "the default procedure still answers";
    ASSERT_TRUE(test_support::ArmedAllocationFailed());

    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(kInitialCount)) << "the message was dropped";
    EXPECT_EQ(GetWindowManagerStats().windowThreads, 1u);
    EXPECT_TRUE(LiveDetectionWorks());
}

// Another program's message with the number of one of the library's private messages, sent
// with a wParam other than the library's token, is an ordinary message: the default procedure
// answers it and the watcher does nothing of what the library's own message would make it do.
// The register message once registered anyway; sent while DW_Uninit ran, that brought back a
// registration after the stop, and the next DW_Init returned at once and heard nothing.
struct ForeignMessageRow {
    const char* name;
    UINT message;
};

void PrintTo(const ForeignMessageRow& row, std::ostream* os) { *os << row.name; }

const ForeignMessageRow kForeignMessageRows[] = {
    {"Register", dw::kRegisterNotificationsMessage},
    {"Retire", dw::kRetireWindowMessage},
};

class ForeignPrivateMessageTest : public WatcherFault<e2e::LibraryRowTest<ForeignMessageRow>> {};

TEST_P(ForeignPrivateMessageTest, IsAnOrdinaryMessageWithoutTheToken) {
    // No registration stored: a register message acted on would make one.
    dw::sim::FailWindowOp(dw::sim::WindowOp::RegisterDeviceNotification, ERROR_INVALID_PARAMETER, 1);
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    ASSERT_EQ(GetWindowManagerStats().registrations, 0u);

    const HWND window = e2e::LibraryWindow();
    const dw::sim::WindowManagerStats before = GetWindowManagerStats();
    for (const WPARAM foreign : {WPARAM{0}, WPARAM{1}, dw::PrivateMessageToken() + 1})
        EXPECT_EQ(SendMessageW(window, TableRow().message, foreign, 0), 0);
    const dw::sim::WindowManagerStats after = GetWindowManagerStats();
    EXPECT_EQ(after.registrations, 0u) << "a foreign message registered the window";
    EXPECT_EQ(after.windowThreads, 1u) << "a foreign message ended the watcher";
    EXPECT_EQ(after.defWindowProcCalls, before.defWindowProcCalls + 3);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);

    // The watcher goes on as before: a start on a host thread registers it and it hears live
    // changes; a stop then leaves nothing registered.
    DW_Init();
    EXPECT_EQ(GetWindowManagerStats().registrations, 1u);
    ASSERT_TRUE(WaitForCount(2 * kInitialCount));
    EXPECT_TRUE(LiveDetectionWorks());
    DW_Uninit();
    EXPECT_EQ(GetWindowManagerStats().registrations, 0u);
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Messages, ForeignPrivateMessageTest, e2e::RowsOnBothForms(kForeignMessageRows),
                         e2e::RowFormName<ForeignMessageRow>);

TEST_P(WatcherFaultTest, PrivateMessagesArePassedOnToTheDefaultProcedure) {
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    const HWND window = e2e::LibraryWindow();
    const std::size_t before = GetWindowManagerStats().defWindowProcCalls;
    // The register message (a registration is stored, so it does nothing else).
    EXPECT_EQ(SendMessageW(window, dw::kRegisterNotificationsMessage, dw::PrivateMessageToken(), 0), 0);
    EXPECT_EQ(GetWindowManagerStats().defWindowProcCalls, before + 1);
    EXPECT_TRUE(LiveDetectionWorks());
}

// What a DW_Init called inside a notification did, for the test below.
std::atomic<int> g_initInsideOutcome{0};  // 0 not yet called, 1 returned, 2 deadlock error, 3 other
const char kInitMarker[] = "MARKER#INIT";

void InitInsideNotification(std::int32_t, UsbInfo* info) {
    if (std::string(info->interfacePath) != kInitMarker) return;
    try {
        DW_Init();
        g_initInsideOutcome.store(1);
    } catch (const std::system_error& error) {
        g_initInsideOutcome.store(error.code() == std::errc::resource_deadlock_would_occur ? 2 : 3);
    } catch (...) {
        g_initInsideOutcome.store(3);
    }
}

// A start whose registration failed has finished all the same: a DW_Init inside one of its
// notifications is a second start while started and returns at once; it is refused only while
// the start that delivers the notification has not finished.
TEST_P(WatcherFaultTest, InitInsideANotificationAfterAFinishedStartReturnsAtOnce) {
    dw::sim::FailWindowOp(dw::sim::WindowOp::RegisterDeviceNotification, ERROR_INVALID_PARAMETER, 1);
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    ASSERT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);

    g_initInsideOutcome.store(0);
    DW_RegisterNotification(InitInsideNotification);
    e2e::PostMarker(kInitMarker);
    const bool called = e2e::Eventually([] { return g_initInsideOutcome.load() != 0; });
    DW_UnregisterNotification(InitInsideNotification);
    ASSERT_TRUE(called);
    EXPECT_EQ(g_initInsideOutcome.load(), 1) << "2: refused with the deadlock error; 3: another error";
    EXPECT_EQ(GetWindowManagerStats().registrations, 0u) << "the registration is retried on a host thread only";

    DW_Init();
    EXPECT_EQ(GetWindowManagerStats().registrations, 1u);
    // This start reports the present devices again; once a marker posted after them has been
    // delivered, so have they, and what comes next is the live change alone.
    e2e::PostMarker("MARKER#SECOND-START");
    ASSERT_TRUE(e2e::Eventually([this] { return e2e::IndexOfPath(Events(), "MARKER#SECOND-START") >= 0; }));
    EXPECT_TRUE(LiveDetectionWorks());
}

}  // namespace
