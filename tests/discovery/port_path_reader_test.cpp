// The reader that goes down a device's port path: which paths it can follow, the cases where
// it takes the full walk, and how little it asks: one device per arrival, each hub, port and
// device once per start.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "windows/discovery/host_controllers.h"
#include "windows/discovery/interface_enumeration.h"
#include "windows/discovery/port_path.h"
#include "windows/discovery/port_path_reader.h"
#include "windows/discovery/watched_classes.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

using sim::NodeId;
using sim::Port;
namespace p = dw::platform;

struct ParseCase {
    const char* name;
    const char* path;
    std::optional<std::vector<p::ULONG>> ports;
};

const ParseCase kParseCases[] = {
    {"OnePort", "4", std::vector<p::ULONG>{4}},
    {"ThreeLevels", "2.3.1", std::vector<p::ULONG>{2, 3, 1}},
    {"LargestPort", "255.1", std::vector<p::ULONG>{255, 1}},
    {"Thirty", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", std::vector<p::ULONG>(15, 1)},
    {"Empty", "", std::nullopt},
    {"MayHaveBeenCut", "200.201.202.203.204.205.206.207", std::nullopt},
    {"PortZero", "2.0", std::nullopt},
    {"BeyondAByte", "256", std::nullopt},
    {"LeadingZero", "02", std::nullopt},
    {"Negative", "-1", std::nullopt},
    {"EmptyLevel", "2..3", std::nullopt},
    {"TrailingDot", "2.", std::nullopt},
    {"NotANumber", "2.x", std::nullopt},
};

class ParsePortPathTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsePortPathTest, GivesThePortsOfAPlainPathOnly) {
    EXPECT_EQ(dw::discovery::ParsePortPath(GetParam().path), GetParam().ports);
}

INSTANTIATE_TEST_SUITE_P(Paths, ParsePortPathTest, ::testing::ValuesIn(kParseCases), CaseName<ParseCase>);

class PortPathReaderTest : public SimWorldTest<> {};

// A second controller hangs below a device of the first, so both are ancestors of the devices
// on its root hub: the full walk scans both, and the later match overwrites the earlier one,
// except for a string the later device does not have (here its serial number). The reader cannot
// know which port wins and takes the full walk, in a start and in an arrival alike.
TEST_F(PortPathReaderTest, TwoAncestorControllersTakeTheFullWalk) {
    const NodeId outerRoot = sim::AddHostController().rootHub;
    const NodeId carrier = sim::AddDevice(Port(outerRoot, 2), NumberedDevice(9));
    sim::AddDevice(Port(outerRoot, 1), NumberedDevice(1));
    sim::HostControllerSpec inner;
    inner.parent = carrier;
    const NodeId innerRoot = sim::AddHostController(inner).rootHub;
    const NodeId device = sim::AddDevice(Port(innerRoot, 1), NumberedDevice(2).Strings("Maker 2", "Thing 2", ""));

    const dw::discovery::DeviceEntry walked = WalkFor(device);
    const dw::discovery::DeviceEntry descended = DescendFor(device);
    EXPECT_EQ(walked.portPath, "1");
    EXPECT_EQ(walked.product, "Thing 2");    // the inner controller's port, scanned last
    EXPECT_EQ(walked.serialNumber, "SN-1");  // left from the outer one's
    EXPECT_EQ(descended.product, walked.product);
    EXPECT_EQ(descended.vendorId, walked.vendorId);
    EXPECT_EQ(descended.serialNumber, walked.serialNumber);

    // An arrival, the controllers as the start remembered them.
    dw::discovery::RememberHostControllers(dw::discovery::ListHostControllers());
    const std::optional<dw::discovery::DeviceEntry> arrived = dw::discovery::ReadArrivedDevice(
        sim::InterfacePathOf(device, p::GUID_DEVINTERFACE_USB_DEVICE), p::GUID_DEVINTERFACE_USB_DEVICE);
    ASSERT_TRUE(arrived.has_value());
    EXPECT_EQ(arrived->product, walked.product);
    EXPECT_EQ(arrived->serialNumber, walked.serialNumber);
}

// Plenty of other devices around: a live arrival's reading asks for the one port of each
// level and reads the strings of that one device.
TEST_F(PortPathReaderTest, AnArrivalReadsOnlyItsOwnDevice) {
    const NodeId rootHub = sim::AddHostController().rootHub;
    const NodeId hub = sim::AddHub(Port(rootHub, 3), sim::Hub(7));
    for (std::uint16_t n = 1; n <= 6; ++n) sim::AddDevice(Port(hub, n), NumberedDevice(n));
    const NodeId other = sim::AddHub(Port(rootHub, 1), sim::Hub(7));
    for (std::uint16_t n = 1; n <= 6; ++n)
        sim::AddDevice(Port(other, n), NumberedDevice(static_cast<std::uint16_t>(10 + n)));
    sim::AddDevice(Port(hub, 7), NumberedDevice(7));
    const std::string path =
        sim::InterfacePathOf(sim::FindNode("USB\\VID_A007&PID_B007\\SN-7"), p::GUID_DEVINTERFACE_USB_DEVICE);
    ASSERT_FALSE(path.empty());

    const RequestLog log;
    const dw::discovery::DeviceEntry entry = dw::discovery::ReadFirstMatchingDevice(
        p::GUID_DEVINTERFACE_USB_DEVICE, [&path](const std::string& candidate) { return candidate == path; });
    EXPECT_EQ(entry.product, "Thing 7");
    EXPECT_EQ(entry.hubPath, "3");

    // Root hub name (two requests), then per level node information and the one port.
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 4);
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX), 2);
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_NODE_CONNECTION_NAME), 2);
    for (const auto& [key, count] : log.counts()) EXPECT_NE(std::get<0>(key), other) << "asked the other hub";
}

// A start lists four classes; a composite device with HID and capture functions and its own
// USB-device interface is listed three times, a hub once, a serial adapter twice. Every hub's
// node information, every port's connection and every connection name is asked once, and
// each device's strings are read once.
TEST_F(PortPathReaderTest, AStartAsksEveryHubPortAndDeviceOnce) {
    const sim::ControllerRef controller = sim::AddHostController();
    sim::HubSpec listedHub = sim::Hub(4);
    listedHub.device.usbDeviceInterface = true;  // the hub is listed as a USB device too
    const NodeId hub = sim::AddHub(Port(controller.rootHub, 1), listedHub);
    sim::AddDevice(Port(hub, 2), NumberedDevice(1).HidFunction(0).CaptureFunction(1));
    sim::AddDevice(Port(hub, 3), NumberedDevice(2).Serial("COM5"));
    sim::AddDevice(Port(controller.rootHub, 2), NumberedDevice(3).Hid());
    sim::AddNode(sim::AcpiSerialPort(1));

    const RequestLog log;
    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    EXPECT_EQ(listed.usbDevices.size(), 4u);  // the hub and three devices
    EXPECT_EQ(listed.hidDevices.size(), 2u);
    EXPECT_EQ(listed.captureDevices.size(), 1u);
    EXPECT_EQ(listed.comPorts.size(), 2u);

    for (const auto& [key, count] : log.counts()) {
        const auto [node, code, port] = key;
        if (code == p::IOCTL_USB_GET_ROOT_HUB_NAME && node == controller.controller) {
            EXPECT_EQ(count, 2) << "the root hub name: its size, then the name";
        } else if (code == p::IOCTL_USB_GET_NODE_CONNECTION_NAME) {
            EXPECT_EQ(count, 2) << "connection name of node " << node << " port " << port << ": size, then name";
        } else if (code == p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION) {
            continue;  // counted below
        } else {
            EXPECT_EQ(count, 1) << "node " << node << " code " << std::hex << code << " port " << std::dec << port;
        }
    }
    // Language list and three strings for each of the three devices.
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 12);

    // Nothing is kept after the start: the next start asks again.
    const RequestLog again;
    dw::discovery::ListWatchedClasses();
    EXPECT_EQ(again.counts(), log.counts());
}

// Whatever reads them, the start's entries are those of the full listing.
TEST_F(PortPathReaderTest, AStartGivesTheEntriesOfTheFullListing) {
    const sim::ControllerRef controller = sim::AddHostController();
    const NodeId hub = sim::AddHub(Port(controller.rootHub, 1), sim::Hub(4));
    sim::AddDevice(Port(hub, 2), NumberedDevice(1).HidFunction(0).CaptureFunction(1));
    sim::AddDevice(Port(hub, 3), NumberedDevice(2).Serial("COM5").Languages({0x0407, 0x040C}));
    sim::RejectExConnectionRequest(hub, 3);

    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    const auto same = [](const std::vector<dw::discovery::DeviceEntry>& a,
                         const std::vector<dw::discovery::DeviceEntry>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) ExpectSameEntry(a[i], b[i], a[i].interfacePath);
    };
    same(listed.usbDevices, dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_USB_DEVICE));
    same(listed.hidDevices, dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_HID));
    same(listed.captureDevices, dw::discovery::EnumerateInterfaceClass(p::KSCATEGORY_CAPTURE));
    same(listed.comPorts, dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_COMPORT));
}

// However many host controllers the machine has, a device's controller is found by one walk up
// its parents until one is met: what 40 more controllers (listed before and after the device's)
// add to the parents asked for is the same with 8 devices as with one, and nothing at all for an
// arrival, whose controllers are remembered. The entries are read as without them.
struct ControllerLookupCase {
    const char* name;
    std::function<void()> prepare;  // before the calls are counted; may be empty
    std::function<dw::discovery::DeviceEntry(NodeId keyboard)> read;
    bool listsControllers;  // the read lists the controllers itself
};

const ControllerLookupCase kControllerLookupCases[] = {
    {"AStart", {}, [](NodeId) { return dw::discovery::ListWatchedClasses().hidDevices.at(0); }, true},
    {"AnArrival", [] { dw::discovery::RememberHostControllers(dw::discovery::ListHostControllers()); },
     [](NodeId keyboard) {
         const sim::InterfaceInfo hid = sim::InterfacesOf(keyboard, p::GUID_DEVINTERFACE_HID).at(0);
         return dw::discovery::ReadArrivedDevice(hid.notificationPath, p::GUID_DEVINTERFACE_HID).value();
     },
     false},
};

class ControllerLookupTest : public SimWorldTest<::testing::TestWithParam<ControllerLookupCase>> {
protected:
    // The parents the read asks for in a world of devices USB devices, the last a keyboard, on
    // a hub of the one controller that holds them, among others empty controllers.
    std::uint64_t ParentsAskedFor(int devices, int others) {
        sim::Reset();
        dw::discovery::ForgetWhatReadsRemember();
        for (int n = 0; n < others / 2; ++n) sim::AddHostController();
        const sim::ControllerRef hc = sim::AddHostController();
        for (int n = 0; n < others - others / 2; ++n) sim::AddHostController();
        const NodeId hub = sim::AddHub(Port(hc.rootHub, 2), sim::Hub(8));
        for (int n = 1; n < devices; ++n)
            sim::AddDevice(Port(hub, static_cast<p::ULONG>(n)), NumberedDevice(static_cast<std::uint16_t>(n)));
        const NodeId keyboard = sim::AddDevice(Port(hub, static_cast<p::ULONG>(devices)), NumberedDevice(99).Hid());
        if (GetParam().prepare) GetParam().prepare();

        sim::ResetCounts();
        const dw::discovery::DeviceEntry entry = GetParam().read(keyboard);
        const std::uint64_t parents = sim::CallCount(sim::Op::CM_Get_Parent);
        const std::string world = std::to_string(devices) + " devices, " + std::to_string(others) + " others";
        EXPECT_EQ(entry.portPath, "2." + std::to_string(devices)) << world;
        EXPECT_EQ(entry.product, "Thing 99") << world;
        return parents;
    }
};

TEST_P(ControllerLookupTest, MoreControllersCostTheSameWhateverTheDevices) {
    const std::uint64_t oneDevice = ParentsAskedFor(1, 0);
    const std::uint64_t oneDeviceAmongOthers = ParentsAskedFor(1, 40);
    const std::uint64_t eightDevices = ParentsAskedFor(8, 0);
    const std::uint64_t eightDevicesAmongOthers = ParentsAskedFor(8, 40);
    EXPECT_EQ(eightDevicesAmongOthers - eightDevices, oneDeviceAmongOthers - oneDevice)
        << "what 40 more controllers add grows with the devices";
    if (!GetParam().listsControllers) {
        EXPECT_EQ(oneDeviceAmongOthers, oneDevice) << "the remembered controllers are not asked again";
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, ControllerLookupTest, ::testing::ValuesIn(kControllerLookupCases),
                         CaseName<ControllerLookupCase>);

}  // namespace
}  // namespace dw_test
