// The walk of host controllers and hubs: which port a device is found on, what it takes from
// there, and where the walk stops. The placement table runs through both readers: the full
// walk and the reader that goes down the device's port path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "windows/discovery/hub_walk.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

using sim::NodeId;
using sim::Port;
namespace p = dw::platform;

NodeId OneController() { return sim::AddHostController().rootHub; }

NodeId OnRootPortFour() { return sim::AddDevice(Port(OneController(), 4), NumberedDevice(1)); }

NodeId ThreeDeep() {
    const NodeId outer = sim::AddHub(Port(OneController(), 2));
    const NodeId inner = sim::AddHub(Port(outer, 3));
    return sim::AddDevice(Port(inner, 1), NumberedDevice(1));
}

NodeId HubRejectsEx() {
    const NodeId hub = sim::AddHub(Port(OneController(), 2));
    sim::RejectExConnectionRequest(hub);
    return sim::AddDevice(Port(hub, 3), NumberedDevice(1));
}

NodeId RootHubRejectsEx() {
    const NodeId rootHub = OneController();
    sim::RejectExConnectionRequest(rootHub);
    return sim::AddDevice(Port(rootHub, 4), NumberedDevice(1));
}

// The same port path exists below two controllers; the device below the first controller
// is asked for, and the second controller's device must not overwrite what it found.
NodeId FirstOfTwoControllersWithSamePath() {
    const NodeId first = sim::AddDevice(Port(OneController(), 3), NumberedDevice(1));
    sim::AddDevice(Port(sim::AddHostController().rootHub, 3), NumberedDevice(2));
    return first;
}

// The same with the device below the second controller: the first controller's port 3 is
// never compared.
NodeId SecondOfTwoControllersWithSamePath() {
    sim::AddDevice(Port(OneController(), 3), NumberedDevice(2));
    return sim::AddDevice(Port(sim::AddHostController().rootHub, 3), NumberedDevice(1));
}

// The HID node below an interface function finds the composite device's port.
NodeId CompositeHidNode() {
    const NodeId hub = sim::AddHub(Port(OneController(), 2));
    const NodeId device = sim::AddDevice(Port(hub, 3), NumberedDevice(1).HidFunction(0));
    return sim::InterfacesOf(device, p::GUID_DEVINTERFACE_HID).at(0).node;
}

// A hub on root port 2 is asked for by its own path: at a hub's port the walk descends.
NodeId HubItself() {
    const NodeId hub = sim::AddHub(Port(OneController(), 2));
    sim::AddDevice(Port(hub, 1), NumberedDevice(2));
    return hub;
}

NodeId UnopenableController() {
    const sim::ControllerRef controller = sim::AddHostController();
    sim::MakeControllerUnopenable(controller.controller);
    return sim::AddDevice(Port(controller.rootHub, 1), NumberedDevice(1));
}

NodeId RootHubNameUnreadable() {
    const sim::ControllerRef controller = sim::AddHostController();
    sim::Fault fault;
    fault.ops = {sim::Op::DeviceIoControl};
    fault.node = controller.controller;
    fault.code = p::IOCTL_USB_GET_ROOT_HUB_NAME;
    sim::InjectFault(fault);
    return sim::AddDevice(Port(controller.rootHub, 1), NumberedDevice(1));
}

NodeId ChildHubNameUnreadable() {
    const NodeId rootHub = OneController();
    const NodeId hub = sim::AddHub(Port(rootHub, 2));
    sim::Fault fault;
    fault.ops = {sim::Op::DeviceIoControl};
    fault.node = rootHub;
    fault.code = p::IOCTL_USB_GET_NODE_CONNECTION_NAME;
    sim::InjectFault(fault);
    return sim::AddDevice(Port(hub, 3), NumberedDevice(1));
}

NodeId HubInformationUnreadable() {
    const NodeId rootHub = OneController();
    sim::Fault fault;
    fault.ops = {sim::Op::DeviceIoControl};
    fault.node = rootHub;
    fault.code = p::IOCTL_USB_GET_NODE_INFORMATION;
    sim::InjectFault(fault);
    return sim::AddDevice(Port(rootHub, 1), NumberedDevice(1));
}

NodeId BothConnectionRequestsRejected() {
    const NodeId rootHub = OneController();
    sim::Fault fault;
    fault.ops = {sim::Op::DeviceIoControl};
    fault.node = rootHub;
    fault.port = 1;
    sim::InjectFault(fault);
    return sim::AddDevice(Port(rootHub, 1), NumberedDevice(1));
}

struct Found {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t bcdDevice;
    const char* hubPath;
    const char* manufacturer;
    const char* product;
    const char* serialNumber;
};
constexpr Found kDeviceOne = {0xA001, 0xB001, 0x0101, "", "Maker 1", "Thing 1", "SN-1"};
constexpr Found kNothing = {0, 0, 0, "", "", "", ""};

Found Under(const char* hubPath) {
    Found found = kDeviceOne;
    found.hubPath = hubPath;
    return found;
}

struct PlacementCase {
    const char* name;
    NodeId (*build)();
    Found expected;
};

const PlacementCase kPlacementCases[] = {
    {"RootPortFourHasEmptyHubPath", OnRootPortFour, Under("")},
    {"ThreeDeepHangsOnHubTwoThree", ThreeDeep, Under("2.3")},
    {"HubRejectingExStillAnswers", HubRejectsEx, Under("2")},
    {"RootHubRejectingExStillAnswers", RootHubRejectsEx, Under("")},
    {"NonAncestorControllerNotComparedFirst", FirstOfTwoControllersWithSamePath, Under("")},
    {"NonAncestorControllerNotComparedSecond", SecondOfTwoControllersWithSamePath, Under("")},
    {"CompositeInterfaceFindsItsDevice", CompositeHidNode, Under("2")},
    {"HubNeverMatchedItself", HubItself, kNothing},
    {"UnopenableControllerLeavesDefaults", UnopenableController, kNothing},
    {"UnreadableRootHubNameLeavesDefaults", RootHubNameUnreadable, kNothing},
    {"UnreadableChildHubNameLeavesDefaults", ChildHubNameUnreadable, kNothing},
    {"UnreadableHubInformationLeavesDefaults", HubInformationUnreadable, kNothing},
    {"BothConnectionRequestsRejectedLeavesDefaults", BothConnectionRequestsRejected, kNothing},
};

enum class Reader { FullWalk, PortPath };

dw::discovery::DeviceEntry ReadWith(Reader reader, NodeId device) {
    return reader == Reader::FullWalk ? WalkFor(device) : DescendFor(device);
}

class HubWalkPlacementTest : public SimWorldTest<::testing::TestWithParam<std::tuple<PlacementCase, Reader>>> {};

TEST_P(HubWalkPlacementTest, FillsTheEntryFromTheMatchingPort) {
    const PlacementCase& row = std::get<0>(GetParam());
    const dw::discovery::DeviceEntry entry = ReadWith(std::get<1>(GetParam()), row.build());
    const Found& expected = row.expected;
    EXPECT_EQ(entry.vendorId, expected.vendorId);
    EXPECT_EQ(entry.productId, expected.productId);
    EXPECT_EQ(entry.bcdDevice, expected.bcdDevice);
    EXPECT_EQ(entry.hubPath, expected.hubPath);
    EXPECT_EQ(entry.manufacturer, expected.manufacturer);
    EXPECT_EQ(entry.product, expected.product);
    EXPECT_EQ(entry.serialNumber, expected.serialNumber);
}

INSTANTIATE_TEST_SUITE_P(Worlds, HubWalkPlacementTest,
                         ::testing::Combine(::testing::ValuesIn(kPlacementCases),
                                            ::testing::Values(Reader::FullWalk, Reader::PortPath)),
                         [](const ::testing::TestParamInfo<std::tuple<PlacementCase, Reader>>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) == Reader::FullWalk ? "_FullWalk" : "_PortPath");
                         });

class HubWalkTest : public SimWorldTest<> {};

// A device outside the USB tree that happens to carry a path existing in the tree is never
// matched: it lies below no controller.
TEST_F(HubWalkTest, DeviceBelowNoControllerIsNeverCompared) {
    sim::AddDevice(Port(OneController(), 1), NumberedDevice(1));
    const NodeId serial = sim::AddNode(sim::AcpiSerialPort(1));
    dw::discovery::DeviceEntry entry;
    entry.portPath = "1";
    dw::discovery::ReadUsbDescriptors(entry, serial);
    EXPECT_EQ(entry.vendorId, 0);
    EXPECT_EQ(entry.product, "");
}

// After the match the hub's remaining ports are left alone, while the enclosing hub goes on
// with its own ports. Faults on the ports in question count the requests that reach them.
TEST_F(HubWalkTest, MatchEndsOnlyTheScanOfItsOwnHub) {
    const NodeId rootHub = OneController();
    const NodeId hub = sim::AddHub(Port(rootHub, 1));
    const NodeId target = sim::AddDevice(Port(hub, 2), NumberedDevice(1));
    sim::AddDevice(Port(hub, 3), NumberedDevice(2));
    sim::AddDevice(Port(rootHub, 2), NumberedDevice(3));

    sim::Fault laterPortOfSameHub;
    laterPortOfSameHub.ops = {sim::Op::DeviceIoControl};
    laterPortOfSameHub.node = hub;
    laterPortOfSameHub.code = p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX;
    laterPortOfSameHub.port = 3;
    const sim::FaultId sameHub = sim::InjectFault(laterPortOfSameHub);

    sim::Fault laterPortOfEnclosingHub = laterPortOfSameHub;
    laterPortOfEnclosingHub.node = rootHub;
    laterPortOfEnclosingHub.port = 2;
    const sim::FaultId enclosingHub = sim::InjectFault(laterPortOfEnclosingHub);

    const dw::discovery::DeviceEntry entry = WalkFor(target);
    EXPECT_EQ(entry.portPath, "1.2");
    EXPECT_EQ(entry.vendorId, 0xA001);
    EXPECT_EQ(sim::FaultHits(sameHub), 0u);
    EXPECT_EQ(sim::FaultHits(enclosingHub), 1u);
}

// A path cut at 31 characters is compared with candidates cut the same way; the port-path
// reader cannot tell where a cut path leads and takes the full walk.
TEST_F(HubWalkTest, LongPathsAreComparedCut) {
    // Ports 200, 201, ... 207 make "200.201.202.203.204.205.206.207" (31 characters); the
    // device on port 1 of the hub there has that path once cut, and so has the candidate of
    // that port, whose prefix was cut the same way.
    sim::HostControllerSpec controllerSpec;
    controllerSpec.Ports(255);
    NodeId hub = sim::AddHostController(controllerSpec).rootHub;
    for (unsigned level = 0; level < 8; ++level) hub = sim::AddHub(Port(hub, 200 + level), sim::Hub(255));
    const NodeId device = sim::AddDevice(Port(hub, 1), NumberedDevice(1));

    for (const Reader reader : {Reader::FullWalk, Reader::PortPath}) {
        const dw::discovery::DeviceEntry entry = ReadWith(reader, device);
        EXPECT_EQ(entry.portPath, "200.201.202.203.204.205.206.207");
        EXPECT_EQ(entry.vendorId, 0xA001);
        EXPECT_EQ(entry.product, "Thing 1");
    }
}

// ScanHub on its own: the hub is named without the device prefix, its ports' paths are the
// given prefix and the port number, and the hub path is the prefix without its last ".".
TEST_F(HubWalkTest, ScanHubComparesWithTheGivenPrefix) {
    const NodeId hub = sim::AddHub(Port(OneController(), 2));
    sim::AddDevice(Port(hub, 3), NumberedDevice(1));
    dw::discovery::DeviceEntry entry;
    entry.portPath = "7.5.3";
    dw::discovery::ScanHub(entry, sim::HubNameOf(hub), "7.5.");
    EXPECT_EQ(entry.vendorId, 0xA001);
    EXPECT_EQ(entry.hubPath, "7.5");
    EXPECT_EQ(entry.serialNumber, "SN-1");
}

// A hub whose connection name is that of the root hub above it leads the walk back up the
// tree. The walk stops descending after a bounded depth instead of recursing without end,
// closes every hub it opened, and still finds the device on a later root port.
TEST_F(HubWalkTest, HubNameLeadingBackUpTheTreeDoesNotLoop) {
    const NodeId rootHub = OneController();
    sim::AddHub(Port(rootHub, 1), sim::Hub(4).Name(sim::HubNameOf(rootHub)));
    const NodeId device = sim::AddDevice(Port(rootHub, 2), NumberedDevice(1));

    for (const Reader reader : {Reader::FullWalk, Reader::PortPath}) {
        const dw::discovery::DeviceEntry entry = ReadWith(reader, device);
        EXPECT_EQ(entry.portPath, "2");
        EXPECT_EQ(entry.vendorId, 0xA001);
        EXPECT_EQ(entry.product, "Thing 1");
    }
}

}  // namespace
}  // namespace dw_test
