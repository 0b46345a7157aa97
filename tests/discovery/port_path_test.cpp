// The dotted port path read from the device tree, over small simulated worlds.
#include <gtest/gtest.h>

#include <string>

#include "windows/discovery/port_path.h"
#include "discovery_test_support.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

using sim::NodeId;
using sim::Port;

// A world with one host controller; returns its root hub.
NodeId OneController() { return sim::AddHostController().rootHub; }

// A hub on root port 2 with a device on its port 3; returns the hub.
NodeId HubOnRootPortTwo() { return sim::AddHub(Port(OneController(), 2)); }

NodeId AcpiSerial() {
    OneController();
    return sim::AddNode(sim::AcpiSerialPort(1));
}

NodeId PciSerial() {
    OneController();
    return sim::AddNode(sim::PciSerialPort(2));
}

NodeId OnRootPortFour() { return sim::AddDevice(Port(OneController(), 4), sim::UsbDevice(0x1234, 0x0001)); }

NodeId BehindHub() { return sim::AddDevice(Port(HubOnRootPortTwo(), 3), sim::UsbDevice(0x1234, 0x0002)); }

NodeId TwoHubsDeep() {
    const NodeId inner = sim::AddHub(Port(HubOnRootPortTwo(), 3));
    return sim::AddDevice(Port(inner, 1), sim::UsbDevice(0x1234, 0x0003));
}

// The HID node below one interface function of a composite device at 2.3.
NodeId CompositeHidNode() {
    const NodeId device =
        sim::AddDevice(Port(HubOnRootPortTwo(), 3), sim::UsbDevice(0x1234, 0x0004).HidFunction(0).HidFunction(1));
    return sim::InterfacesOf(device, dw::platform::GUID_DEVINTERFACE_HID).at(1).node;
}

// The interface-function node itself (USB\VID_...&MI_00).
NodeId CompositeFunctionNode() { return sim::ParentOf(CompositeHidNode()); }

NodeId DeviceAddressUnreadable() {
    const NodeId device = BehindHub();
    sim::MakeAddressUnreadable(device);
    return device;
}

NodeId HubAddressUnreadable() {
    const NodeId hub = HubOnRootPortTwo();
    sim::MakeAddressUnreadable(hub);
    return sim::AddDevice(Port(hub, 3), sim::UsbDevice(0x1234, 0x0005));
}

NodeId DeviceIdUnreadable() {
    const NodeId device = BehindHub();
    sim::Fault fault;
    fault.ops = {sim::Op::CM_Get_Device_IDA};
    fault.node = device;
    sim::InjectFault(fault);
    return device;
}

// A device identifier spelled "usb\..." is not taken for a USB node: the test is case-sensitive.
NodeId LowerCaseIdentifier() {
    return sim::AddDevice(Port(HubOnRootPortTwo(), 3),
                          sim::UsbDevice(0x1234, 0x0006).DeviceId("usb\\VID_1234&PID_0006\\5&1&0&3"));
}

// The root hub has an address of its own; it must never be recorded.
NodeId RootHubWithAddress() {
    const NodeId rootHub = OneController();
    sim::SetNodeProperty(rootHub, sim::SPDRP_ADDRESS, sim::PropertyValue::Number(7));
    return sim::AddDevice(Port(rootHub, 1), sim::UsbDevice(0x1234, 0x0007));
}

NodeId RootHubItself() {
    const NodeId rootHub = OneController();
    sim::SetNodeProperty(rootHub, sim::SPDRP_ADDRESS, sim::PropertyValue::Number(7));
    return rootHub;
}

// Three ten-digit addresses make 32 characters: the path keeps its first 31.
NodeId PathLongerThanBuffer() {
    const NodeId outer = HubOnRootPortTwo();
    const NodeId inner = sim::AddHub(Port(outer, 1));
    const NodeId device = sim::AddDevice(Port(inner, 1), sim::UsbDevice(0x1234, 0x0008));
    for (const NodeId node : {outer, inner, device})
        sim::SetNodeProperty(node, sim::SPDRP_ADDRESS, sim::PropertyValue::Number(1234567890));
    return device;
}

// A USB node hanging on the top of the tree: its address counts, and the walk ends there.
NodeId TopOfTreeWithoutRootHub() { return sim::AddNode(sim::NodeSpec("USB\\VID_1234&PID_0009\\LONE").Address(5)); }

// A device whose identifier fills the library's whole 200-character buffer, with no room for
// its NUL: either answer of the configuration manager leaves the library safe. An identifier
// read without its terminator is cut to 199 characters and still names a USB node (its port
// counts); one refused as too long is skipped like any unreadable identifier.
NodeId IdentifierFillingTheBuffer() {
    const std::string prefix = "USB\\VID_1234&PID_000A\\";
    return sim::AddDevice(Port(HubOnRootPortTwo(), 3),
                          sim::UsbDevice(0x1234, 0x000A).DeviceId(prefix + std::string(200 - prefix.size(), '7')));
}
NodeId IdentifierFillingTheBufferReadUnterminated() {
    sim::SetDeviceIdExactFit(sim::DeviceIdExactFit::Unterminated);
    return IdentifierFillingTheBuffer();
}
NodeId IdentifierFillingTheBufferRefused() {
    sim::SetDeviceIdExactFit(sim::DeviceIdExactFit::BufferSmall);
    return IdentifierFillingTheBuffer();
}

struct PortPathCase {
    const char* name;
    NodeId (*build)();
    const char* expected;
};

const PortPathCase kPortPathCases[] = {
    {"AcpiSerialPortOutsideUsb", AcpiSerial, ""},
    {"PciSerialPortOutsideUsb", PciSerial, ""},
    {"RootHubPortGivesOneNumber", OnRootPortFour, "4"},
    {"DeviceBehindHub", BehindHub, "2.3"},
    {"TwoHubsDeep", TwoHubsDeep, "2.3.1"},
    {"CompositeInterfaceChildSkipped", CompositeHidNode, "2.3"},
    {"CompositeInterfaceFunctionSkipped", CompositeFunctionNode, "2.3"},
    {"UnreadableDeviceAddressSkippedHubCounted", DeviceAddressUnreadable, "2"},
    {"UnreadableHubAddressSkippedDeviceCounted", HubAddressUnreadable, "3"},
    {"UnreadableDeviceIdSkipped", DeviceIdUnreadable, "2"},
    {"IdentifierPrefixIsCaseSensitive", LowerCaseIdentifier, "2"},
    {"RootHubAddressNeverRecorded", RootHubWithAddress, "1"},
    {"RootHubItselfIsEmpty", RootHubItself, ""},
    {"CutAtThirtyOneCharacters", PathLongerThanBuffer, "1234567890.1234567890.123456789"},
    {"WalkEndsAtTheTopOfTheTree", TopOfTreeWithoutRootHub, "5"},
    {"IdentifierFillingTheBufferReadUnterminated", IdentifierFillingTheBufferReadUnterminated, "2.3"},
    {"IdentifierFillingTheBufferRefused", IdentifierFillingTheBufferRefused, "2"},
};

class PortPathTest : public SimWorldTest<::testing::TestWithParam<PortPathCase>> {};

TEST_P(PortPathTest, BuildsThePathFromTheDeviceTree) {
    const NodeId node = GetParam().build();
    EXPECT_EQ(dw::discovery::BuildPortPath(node), GetParam().expected) << sim::DumpTree();
}

INSTANTIATE_TEST_SUITE_P(Worlds, PortPathTest, ::testing::ValuesIn(kPortPathCases), CaseName<PortPathCase>);

}  // namespace
}  // namespace dw_test
