// An exception raised while a device-change message is recorded (here an allocation failure)
// never leaves the window procedure: the message is dropped and the next one is handled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "support/allocation_failure.h"
#include "windows/watcher/window_procedure.h"
#include "watcher_test_support.h"

namespace {

using namespace dw::platform;

// A path of a length nothing else in the test allocates: its conversion takes a buffer of
// kPathLength + 1 bytes, which is the allocation made to fail.
constexpr std::size_t kPathLength = 1237;

class ExceptionContainmentTest : public watcher_test::CleanMachineTest {};

TEST_F(ExceptionContainmentTest, AFailedAllocationDropsOnlyThatMessage) {
    const std::string path = "\\\\?\\USB#VID_2341&PID_0043#" + std::string(kPathLength - 26, 'A');
    ASSERT_EQ(path.size(), kPathLength);
    dw::sim::AddNode(dw::sim::NodeSpec("USB\\VID_2341&PID_0043\\1").Interface(GUID_DEVINTERFACE_USB_DEVICE, path));
    const std::vector<BYTE> header =
        dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, watcher_test::Wide(path));
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4000));
    const LPARAM lParam = watcher_test::AsLParam(header);
    const LRESULT expected = DefWindowProcW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, lParam);

    if (!test_support::AllocationFailure::Available())
        GTEST_SKIP() << "allocation functions cannot be replaced in this build";
    test_support::FailNextAllocationOfSize(kPathLength + 1);
    LRESULT result = 0;
    EXPECT_NO_THROW(result = dw::MessageWindowProc(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, lParam));
    ASSERT_TRUE(test_support::ArmedAllocationFailed()) << "the armed allocation was never made";
    EXPECT_EQ(result, expected) << "the default procedure still answers the dropped message";
    watcher_test::ReportRecorded();
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());

    // The same message again is handled: nothing was left half done.
    dw::MessageWindowProc(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, lParam);
    watcher_test::ReportRecorded();
    const std::vector<dw::PendingEvent> pending = dw::PendingEventsSnapshotForTesting();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].event, Arrived);
    EXPECT_EQ(pending[0].info.type, UsbDevice);
}

}  // namespace
