// Live detection: device-change messages of the machine reach the watcher's window and become
// arrivals with every detail and removals with the details known at arrival; every other
// device-change message only reaches the default window procedure.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "devwatch.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "support/wide_text.h"

namespace {

using namespace dw::platform;

using e2e::kInitialCount;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using test_support::Wide;

// The realistic machine, started, its initial report heard; on the fixture Base (a form, or a
// row and a form).
template <typename Base>
class LiveDetection : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        world_ = e2e::BuildWorld();
        DW_Init();
        ASSERT_TRUE(this->WaitForCount(kInitialCount));
    }

    // The notifications after the initial report.
    std::vector<e2e::Received> Later() const {
        const std::vector<e2e::Received> all = this->Events();
        return std::vector<e2e::Received>(all.begin() + static_cast<std::ptrdiff_t>(kInitialCount), all.end());
    }

    // The expected records of the live camera on the nested hub's port 2, in the order its
    // interfaces were created: the device node, the capture function, the HID function.
    std::vector<e2e::Expected> CameraRecords(dw::sim::NodeId camera) const {
        return {
            e2e::Expect(camera, GUID_DEVINTERFACE_USB_DEVICE, UsbDevice, 0x0C45, 0x6366, "Microdia", "USB Live camera",
                        "SN0001", "1.3.2", "1.3"),
            e2e::Expect(camera, KSCATEGORY_CAPTURE, CaptureDevice, 0x0C45, 0x6366, "Microdia", "USB Live camera",
                        "SN0001", "1.3.2", "1.3"),
            e2e::Expect(camera, GUID_DEVINTERFACE_HID, HidDevice, 0x0C45, 0x6366, "Microdia", "USB Live camera",
                        "SN0001", "1.3.2", "1.3"),
        };
    }

    e2e::World world_;
};

class LiveDetectionTest : public LiveDetection<e2e::LibraryTest> {};
INSTANTIATE_TEST_SUITE_P(BothPathForms, LiveDetectionTest, e2e::PathForms(), e2e::PathFormName);

TEST_P(LiveDetectionTest, PluggingIntoANestedHubReportsEveryInterfaceWithEveryDetail) {
    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 2), e2e::LiveCamera());
    const std::vector<e2e::Expected> expected = CameraRecords(camera);

    ASSERT_TRUE(WaitForCount(kInitialCount + expected.size()));
    const std::vector<e2e::Received> later = Later();
    ASSERT_EQ(later.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(later[i].event, Arrived);
        e2e::ExpectRecord(later[i].info, expected[i], "arrival " + std::to_string(i));
    }
    UsbInfo present[32];
    std::int32_t total = 0;
    EXPECT_EQ(DW_UsbInfoList(present, 32, &total), static_cast<std::int32_t>(kInitialCount + expected.size()));
}

TEST_P(LiveDetectionTest, UnpluggingReportsTheDetailsKnownAtArrival) {
    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 2), e2e::LiveCamera());
    const std::vector<e2e::Expected> expected = CameraRecords(camera);
    ASSERT_TRUE(WaitForCount(kInitialCount + expected.size()));

    // The nodes are gone before the removals are sent: nothing can be read from the machine.
    dw::sim::Unplug(camera);

    ASSERT_TRUE(WaitForCount(kInitialCount + 2 * expected.size()));
    const std::vector<e2e::Received> later = Later();
    ASSERT_EQ(later.size(), 2 * expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(later[expected.size() + i].event, Removed);
        e2e::ExpectRecord(later[expected.size() + i].info, expected[i], "removal " + std::to_string(i));
    }
    std::int32_t total = -1;
    DW_UsbInfoList(nullptr, 0, &total);
    EXPECT_EQ(total, static_cast<std::int32_t>(kInitialCount));
}

TEST_P(LiveDetectionTest, UnpluggingAHubRemovesWhatHangsOnIt) {
    dw::sim::Unplug(world_.hub);
    // The keyboard (USB and HID) and the webcam (USB, capture, HID); the hubs expose no
    // USB-device interface.
    ASSERT_TRUE(WaitForCount(kInitialCount + 5));
    for (const e2e::Received& r : Later()) EXPECT_EQ(r.event, Removed) << r.info.interfacePath;
    std::int32_t total = -1;
    DW_UsbInfoList(nullptr, 0, &total);
    EXPECT_EQ(total, 3) << "the serial adapter (USB and COM) and COM1 stay";
}

// The order of a hub's removals: the devices below it in the order they came to the machine
// (not by port, nor by depth), each device's USB record before those of its functions, in the
// order of the machine's messages. A stick plugged into the hub's port 4, then a camera into
// the nested hub's port 1 (3.1 by port comes before 4): the camera goes last.
TEST_P(LiveDetectionTest, UnpluggingAHubRemovesItsDevicesInTheOrderTheyCame) {
    const dw::sim::NodeId stick = dw::sim::Plug(dw::sim::Port(world_.hub, 4),
                                                dw::sim::UsbDevice(0x0781, 0x5581).Strings("SanDisk", "Ultra", "4C53"));
    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 1), e2e::LiveCamera());
    ASSERT_TRUE(WaitForCount(kInitialCount + 1 + 3));

    struct Removal {
        dw::sim::NodeId node;
        const GUID* interfaceClass;
        std::int32_t type;
    };
    const Removal expected[] = {
        {world_.keyboard, &GUID_DEVINTERFACE_USB_DEVICE, UsbDevice},
        {world_.keyboard, &GUID_DEVINTERFACE_HID, HidDevice},
        {world_.webcam, &GUID_DEVINTERFACE_USB_DEVICE, UsbDevice},
        {world_.webcam, &KSCATEGORY_CAPTURE, CaptureDevice},
        {world_.webcam, &GUID_DEVINTERFACE_HID, HidDevice},
        {stick, &GUID_DEVINTERFACE_USB_DEVICE, UsbDevice},
        {camera, &GUID_DEVINTERFACE_USB_DEVICE, UsbDevice},
        {camera, &KSCATEGORY_CAPTURE, CaptureDevice},
        {camera, &GUID_DEVINTERFACE_HID, HidDevice},
    };
    const std::size_t count = sizeof expected / sizeof expected[0];
    std::vector<std::string> paths;
    for (const Removal& r : expected) paths.push_back(e2e::InterfaceOf(r.node, *r.interfaceClass).path);

    dw::sim::Unplug(world_.hub);
    ASSERT_TRUE(WaitForCount(kInitialCount + 4 + count));
    const std::vector<e2e::Received> later = Later();
    ASSERT_EQ(later.size(), 4 + count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("removal " + std::to_string(i));
        const e2e::Received& r = later[4 + i];
        EXPECT_EQ(r.event, Removed);
        EXPECT_EQ(r.info.type, expected[i].type);
        EXPECT_EQ(std::string(r.info.interfacePath), paths[i]);
    }
}

TEST_P(LiveDetectionTest, ARemovalWhosePathDiffersOnlyInCaseFindsTheEntry) {
    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 2), e2e::LiveCamera());
    ASSERT_TRUE(WaitForCount(kInitialCount + 3));
    const e2e::Expected usb = CameraRecords(camera)[0];

    // Neither the listed spelling nor the notification's: every letter upper case.
    const dw::sim::InterfaceInfo listed = e2e::InterfaceOf(camera, GUID_DEVINTERFACE_USB_DEVICE);
    const std::string upper = Upper(listed.path);
    ASSERT_NE(upper, listed.path);
    ASSERT_NE(upper, listed.notificationPath);
    dw::sim::BroadcastDeviceChange(DBT_DEVICEREMOVECOMPLETE,
                                   dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, Wide(upper)));

    ASSERT_TRUE(WaitForCount(kInitialCount + 4));
    const e2e::Received removal = Later().back();
    EXPECT_EQ(removal.event, Removed);
    e2e::ExpectRecord(removal.info, usb, "removal");
}

TEST_P(LiveDetectionTest, ARemovalOfANeverSeenPathYieldsNothing) {
    const std::vector<dw::sim::DeviceChangeDelivery> sent = dw::sim::BroadcastDeviceChange(
        DBT_DEVICEREMOVECOMPLETE, dw::sim::MakeDeviceInterfaceHeader(
                                      GUID_DEVINTERFACE_USB_DEVICE,
                                      u"\\\\?\\USB#VID_FFFF&PID_0001#NEVER#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, dw::sim::SendOutcome::Handled);

    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(kInitialCount))
        << "nothing came before the marker";
}

// An arrival that no listed entry matches (the device went again before it was read) reports
// nothing: a record of no device would stay in the present list, with no removal ever to come.
TEST_P(LiveDetectionTest, AnArrivalThatMatchesNoListedEntryIsNotReported) {
    dw::sim::BroadcastDeviceChange(
        DBT_DEVICEARRIVAL,
        dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_HID, u"\\\\?\\HID#VID_FFFF&PID_0001#GONE#{4d1e55b2}"));

    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(kInitialCount))
        << "nothing came before the marker";
    std::int32_t total = -1;
    DW_UsbInfoList(nullptr, 0, &total);
    EXPECT_EQ(total, static_cast<std::int32_t>(kInitialCount + 1)) << "the present devices and the marker";
}

struct IgnoredRow {
    const char* name;
    WPARAM event;
    DWORD deviceType;  // 0 with an empty header: lParam 0
    std::size_t headerSize;
};

const IgnoredRow kIgnoredRows[] = {
    {"QueryRemove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, 0},
    {"QueryRemoveFailed", DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVTYP_DEVICEINTERFACE, 0},
    {"RemovePending", DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, 0},
    {"DevNodesChanged", DBT_DEVNODES_CHANGED, 0, 0},
    {"VolumeArrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 18},
    {"PortArrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 24},
    {"HandleRemoval", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_HANDLE, 40},
    {"OemRemoval", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_OEM, 20},
};

class IgnoredMessageTest : public LiveDetection<e2e::LibraryRowTest<IgnoredRow>> {};

TEST_P(IgnoredMessageTest, OnlyReachesTheDefaultWindowProcedure) {
    const IgnoredRow& row = TableRow();
    // A header naming a present device, so that acting on it would show.
    const std::string path = e2e::InterfaceOf(world_.keyboard, GUID_DEVINTERFACE_USB_DEVICE).notificationPath;
    std::vector<BYTE> header;
    if (row.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
        header = dw::sim::MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, Wide(path));
    } else if (row.headerSize > 0) {
        header = dw::sim::MakeBroadcastHeader(row.deviceType, row.headerSize);
    }
    const std::size_t defaultCalls = dw::sim::GetWindowManagerStats().defWindowProcCalls;

    const std::vector<dw::sim::DeviceChangeDelivery> sent = dw::sim::BroadcastDeviceChange(row.event, header);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].outcome, dw::sim::SendOutcome::Handled);
    EXPECT_EQ(sent[0].result, TRUE) << "the default procedure's answer is passed on";
    EXPECT_EQ(dw::sim::GetWindowManagerStats().defWindowProcCalls, defaultCalls + 1);
    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(kInitialCount));
}

INSTANTIATE_TEST_SUITE_P(Messages, IgnoredMessageTest, e2e::RowsOnBothForms(kIgnoredRows),
                         e2e::RowFormName<IgnoredRow>);

TEST_P(LiveDetectionTest, HandledDeviceChangesAlsoReachTheDefaultWindowProcedure) {
    const std::size_t defaultCalls = dw::sim::GetWindowManagerStats().defWindowProcCalls;
    const dw::sim::NodeId camera = dw::sim::Plug(dw::sim::Port(world_.nestedHub, 2), e2e::LiveCamera());
    dw::sim::Unplug(camera);
    EXPECT_EQ(dw::sim::GetWindowManagerStats().defWindowProcCalls, defaultCalls + 6);
    EXPECT_EQ(dw::sim::GetWindowManagerStats().deviceChangeHandled, 6u);
}

}  // namespace
