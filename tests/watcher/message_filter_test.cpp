// Which messages the window procedure acts on: only device-change arrivals and completed
// removals of device interfaces. Every message, acted on or not, goes to the default window
// procedure with its arguments unchanged, and its result is returned.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/window_procedure.h"
#include "watcher_test_support.h"

namespace {

using namespace dw::platform;

const char* const kPath = "\\\\?\\USB#VID_0BDA&PID_8153#000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

enum class Header {
    Interface,       // a device-interface header naming kPath
    Volume,          // a header of device type 2
    Port,            // device type 3
    Handle,          // device type 6
    OneByte,         // a single byte: reading the device type would overrun it
    ShortInterface,  // device type 5, but dbch_size 20: too short for the class and the name
    None,            // lParam 0
};

struct FilterRow {
    const char* name;
    UINT message;
    WPARAM event;
    Header header;
    bool actedOn;
};

const FilterRow kFilterRows[] = {
    {"InterfaceArrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Header::Interface, true},
    {"InterfaceRemoveComplete", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Header::Interface, true},
    // The header is not read for these events: a one-byte header would be overrun.
    {"QueryRemove", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, Header::OneByte, false},
    {"QueryRemoveFailed", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, Header::OneByte, false},
    {"RemovePending", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, Header::OneByte, false},
    {"DevNodesChanged", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, Header::None, false},
    {"QueryRemoveWithInterfaceHeader", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, Header::Interface, false},
    {"VolumeArrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Header::Volume, false},
    {"PortRemoval", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Header::Port, false},
    {"HandleRemoval", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Header::Handle, false},
    {"ArrivalWithoutHeader", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Header::None, false},
    {"OtherMessageSameArguments", WM_USER, DBT_DEVICEREMOVECOMPLETE, Header::Interface, false},
    {"NullMessageOneByte", WM_NULL, DBT_DEVICEARRIVAL, Header::OneByte, false},
    // A header whose size leaves no room for the class and the name is not read past its size.
    {"ShortInterfaceArrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, Header::ShortInterface, false},
    {"ShortInterfaceRemoval", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, Header::ShortInterface, false},
    // Every other device-change code, with a well-formed header naming a known device: only the
    // two codes above become an event, and each only the one it stands for, so nothing but an
    // arrival or a removal ever reaches assembly.
    {"QueryRemoveFailedWithInterfaceHeader", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, Header::Interface, false},
    {"RemovePendingWithInterfaceHeader", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, Header::Interface, false},
    {"DevNodesChangedWithInterfaceHeader", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, Header::Interface, false},
    {"TypeSpecificWithInterfaceHeader", WM_DEVICECHANGE, 0x8005, Header::Interface, false},
    {"CustomEventWithInterfaceHeader", WM_DEVICECHANGE, 0x8006, Header::Interface, false},
    {"QueryChangeConfigWithInterfaceHeader", WM_DEVICECHANGE, 0x0017, Header::Interface, false},
    {"ConfigChangedWithInterfaceHeader", WM_DEVICECHANGE, 0x0018, Header::Interface, false},
    {"ConfigChangeCanceledWithInterfaceHeader", WM_DEVICECHANGE, 0x0019, Header::Interface, false},
    {"UserDefinedWithInterfaceHeader", WM_DEVICECHANGE, 0xFFFF, Header::Interface, false},
    // The library's own event codes as the message's code: the code is never passed on as it is.
    {"CodeOfRemovedWithInterfaceHeader", WM_DEVICECHANGE, 0, Header::Interface, false},
    {"CodeOfArrivedWithInterfaceHeader", WM_DEVICECHANGE, 1, Header::Interface, false},
    {"CodeTwoWithInterfaceHeader", WM_DEVICECHANGE, 2, Header::Interface, false},
    {"AllBitsSetWithInterfaceHeader", WM_DEVICECHANGE, ~WPARAM{0}, Header::Interface, false},
    // The whole code counts, not its low 16 bits.
    {"ArrivalWithHighBitWithInterfaceHeader", WM_DEVICECHANGE, 0x18000, Header::Interface, false},
    {"RemoveCompleteWithHighBitWithInterfaceHeader", WM_DEVICECHANGE, 0x18004, Header::Interface, false},
};

std::vector<BYTE> MakeHeader(Header header) {
    switch (header) {
        case Header::Interface:
            return dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, watcher_test::Wide(kPath));
        case Header::Volume: return dw::sim::MakeBroadcastHeader(DBT_DEVTYP_VOLUME, 18);
        case Header::Port: return dw::sim::MakeBroadcastHeader(DBT_DEVTYP_PORT, 16);
        case Header::Handle: return dw::sim::MakeBroadcastHeader(DBT_DEVTYP_HANDLE, 40);
        case Header::OneByte: return std::vector<BYTE>(1, 0x05);
        case Header::ShortInterface: return dw::sim::MakeBroadcastHeader(DBT_DEVTYP_DEVICEINTERFACE, 20);
        case Header::None: return {};
    }
    return {};
}

class MessageFilterTest : public watcher_test::CleanMachineTest, public ::testing::WithParamInterface<FilterRow> {};

TEST_P(MessageFilterTest, ActsOnlyOnInterfaceArrivalsAndRemovals) {
    const FilterRow& row = GetParam();
    // The device is on the machine, so that an acted-on arrival reads and reports it; for every
    // other code it is known as well, so that an acted-on removal is reported.
    dw::sim::AddNode(
        dw::sim::NodeSpec("USB\\VID_0BDA&PID_8153\\000001").Interface(GUID_DEVINTERFACE_USB_DEVICE, kPath));
    if (row.event != DBT_DEVICEARRIVAL)
        dw::RememberDevice(dw::MakeCacheKey(kPath), watcher_test::MakeEntry(kPath, "Ethernet adapter"));
    const std::vector<BYTE> header = MakeHeader(row.header);
    const LPARAM lParam = watcher_test::AsLParam(header);
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4000));

    const LRESULT expected = DefWindowProcW(window, row.message, row.event, lParam);
    const std::size_t defaultCallsBefore = dw::sim::GetWindowManagerStats().defWindowProcCalls;
    const LRESULT result = dw::MessageWindowProc(window, row.message, row.event, lParam);
    watcher_test::ReportRecorded();

    EXPECT_EQ(result, expected);
    EXPECT_EQ(dw::sim::GetWindowManagerStats().defWindowProcCalls, defaultCallsBefore + 1);
    const std::vector<dw::PendingEvent> pending = dw::PendingEventsSnapshotForTesting();
    if (!row.actedOn) {
        EXPECT_TRUE(pending.empty());
        return;
    }
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].info.type, UsbDevice);
    if (row.event == DBT_DEVICEARRIVAL) {
        EXPECT_EQ(pending[0].event, Arrived);
        EXPECT_STREQ(pending[0].info.interfacePath, kPath);
        EXPECT_STREQ(pending[0].info.instanceId, "USB\\VID_0BDA&PID_8153\\000001");
    } else {
        EXPECT_EQ(pending[0].event, Removed);
        EXPECT_STREQ(pending[0].info.interfacePath, kPath);
        EXPECT_STREQ(pending[0].info.product, "Ethernet adapter");
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageFilterTest, ::testing::ValuesIn(kFilterRows), watcher_test::RowName());

}  // namespace
