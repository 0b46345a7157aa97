// Enumeration of one interface class: which devices make entries, in what order, and what
// each entry takes from the setup properties, the device tree and the hub walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "windows/discovery/interface_enumeration.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

using sim::NodeId;
using sim::Port;
namespace p = dw::platform;

// A class no node exposes.
constexpr p::GUID kUnusedClass = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
// A class the tests give their own nodes.
constexpr p::GUID kTestClass = {0x76543210, 0xBA98, 0xFEDC, {8, 7, 6, 5, 4, 3, 2, 1}};

// Each test here is also a leak check: the base's TearDown fails it if a device information set or
// a handle is still open, including on paths where enumeration gives up early.
class EnumerationTest : public SimWorldTest<> {};

// The machine does hold a device, so the empty list comes from asking for a class that no node
// exposes, not from having nothing to enumerate.
TEST_F(EnumerationTest, ClassWithoutDevicesGivesEmptyList) {
    sim::AddDevice(Port(sim::AddHostController().rootHub, 1), sim::UsbDevice(0x1234, 0x5678));
    EXPECT_TRUE(dw::discovery::EnumerateInterfaceClass(kUnusedClass).empty());
}

// This device does expose the class, as the four devices in ConcurrentEnumerationsAgree do, so
// only the rejection can empty the list. A rejected class must read as "no devices", not as an
// exception.
TEST_F(EnumerationTest, RejectedClassGivesEmptyList) {
    sim::AddDevice(Port(sim::AddHostController().rootHub, 1), sim::UsbDevice(0x1234, 0x5678));
    sim::RejectClass(p::GUID_DEVINTERFACE_USB_DEVICE);
    EXPECT_TRUE(dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_USB_DEVICE).empty());
}

TEST_F(EnumerationTest, DeviceWithTwoInterfacesGivesOneEntryFromTheFirst) {
    // Both interfaces belong to the same class on one node, so taking every interface would give
    // two entries. Their explicit paths differ only in the last part, which lets the check tell
    // the first from the second.
    sim::AddNode(sim::NodeSpec("ROOT\\TWOFACED\\0000")
                     .Interface(kTestClass, "\\\\?\\root#twofaced#0000#first")
                     .Interface(kTestClass, "\\\\?\\root#twofaced#0000#second"));
    const std::vector<dw::discovery::DeviceEntry> entries = dw::discovery::EnumerateInterfaceClass(kTestClass);
    EXPECT_EQ(PathsOf(entries), std::vector<std::string>{"\\\\?\\root#twofaced#0000#first"});
}

// The platform's device order is kept; a device whose interface or detail cannot be had makes
// no entry and does not shift the others.
TEST_F(EnumerationTest, EntriesKeepThePlatformOrderAcrossSkippedDevices) {
    // Indices follow the identifiers: 0 is A, 1 is B, 2 is C and 3 is D.
    std::vector<NodeId> nodes;
    for (const char* id : {"ROOT\\ORDER\\A", "ROOT\\ORDER\\B", "ROOT\\ORDER\\C", "ROOT\\ORDER\\D"})
        nodes.push_back(sim::AddNode(sim::NodeSpec(id).Interface(kTestClass)));
    // The order becomes D, B, A, C, different from the order of adding, so a result in creation or
    // alphabetical order fails.
    sim::SetDeviceOrder({nodes[3], nodes[1], nodes[0], nodes[2]});

    // B loses its interface and C, below, only the detail of its interface, so the two steps fail
    // separately. B stands between D and A: an enumeration that stopped at the first failure would
    // return D alone instead of D, A.
    sim::Fault noInterface;
    noInterface.ops = {sim::Op::SetupDiEnumDeviceInterfaces};
    // The fault is tied to B's node, so the same call goes on working for the other three devices.
    noInterface.node = nodes[1];
    sim::InjectFault(noInterface);
    sim::FailInterfaceDetail(nodes[2]);

    const std::vector<dw::discovery::DeviceEntry> entries = dw::discovery::EnumerateInterfaceClass(kTestClass);
    EXPECT_EQ(PathsOf(entries), (std::vector<std::string>{sim::InterfacePathOf(nodes[3], kTestClass),
                                                          sim::InterfacePathOf(nodes[0], kTestClass)}));
}

// A USB serial device on 2.3: every field of its entry, from the setup properties, the device
// tree and the device itself.
TEST_F(EnumerationTest, UsbSerialDeviceFillsEveryField) {
    // The hub sits on root port 2 and the device on the hub's port 3, which gives port path "2.3"
    // and hub path "2" below.
    const NodeId hub = sim::AddHub(Port(sim::AddHostController().rootHub, 2));
    const NodeId device = sim::AddDevice(
        Port(hub, 3),
        sim::UsbDevice(0x2341, 0x0043)
            .Ids(0x2341, 0x0043, 0x0001)
            .Strings("Arduino", "Uno", "7573")
            .Serial("COM7")
            .Property(p::SPDRP_HARDWAREID,
                      sim::PropertyValue::MultiString({"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"}))
            .Property(p::SPDRP_DEVTYPE, sim::PropertyValue::Number(0x00434241)));

    const std::vector<dw::discovery::DeviceEntry> entries =
        dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_COMPORT);
    ASSERT_EQ(entries.size(), 1u);
    const dw::discovery::DeviceEntry& entry = entries[0];
    EXPECT_EQ(entry.interfacePath, sim::InterfacePathOf(device, p::GUID_DEVINTERFACE_COMPORT));
    EXPECT_EQ(entry.className, "Ports");
    EXPECT_EQ(entry.classGuid, "{4d36e978-e325-11ce-bfc1-08002be10318}");
    EXPECT_EQ(entry.service, "usbser");
    EXPECT_EQ(entry.friendlyName, "USB Serial Device (COM7)");
    // The test sets no description of its own, so it checks only that there is one.
    EXPECT_FALSE(entry.description.empty());
    // With position 0, rfind matches only at the very start, so this is a prefix test: the key
    // must begin with the class GUID and a backslash, and what follows is left open.
    EXPECT_EQ(entry.driverKey.rfind("{4d36e978-e325-11ce-bfc1-08002be10318}\\", 0), 0u) << entry.driverKey;
    EXPECT_EQ(entry.instanceId, sim::DeviceIdOf(device));
    EXPECT_EQ(entry.hardwareId, "USB\\VID_2341&PID_0043&REV_0001");  // the first string only
    // The number 0x00434241 is read lowest byte first: 0x41, 0x42, 0x43 give "ABC", and the zero
    // byte ends the text.
    EXPECT_EQ(entry.deviceType, "ABC");
    EXPECT_EQ(entry.portPath, "2.3");
    EXPECT_EQ(entry.hubPath, "2");
    EXPECT_EQ(entry.vendorId, 0x2341);
    EXPECT_EQ(entry.productId, 0x0043);
    EXPECT_EQ(entry.bcdDevice, 0x0001);
    EXPECT_EQ(entry.manufacturer, "Arduino");
    EXPECT_EQ(entry.product, "Uno");
    EXPECT_EQ(entry.serialNumber, "7573");
}

TEST_F(EnumerationTest, PciSerialPortHasNoUsbFields) {
    // The USB port comes first on purpose: its vendor, product and port path are filled in just
    // before the PCI port is read, so values carried over from one entry to the next would show up
    // in the checks below.
    sim::AddDevice(Port(sim::AddHostController().rootHub, 1), sim::UsbDevice(0x1234, 0x5678).Serial("COM3"));
    const NodeId pci = sim::AddNode(sim::PciSerialPort(1));
    const std::vector<dw::discovery::DeviceEntry> entries =
        dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_COMPORT);
    // The assertion must stop the test here, because the next line indexes the second entry.
    ASSERT_EQ(entries.size(), 2u);
    const dw::discovery::DeviceEntry& entry = entries[1];
    EXPECT_EQ(entry.interfacePath, sim::InterfacePathOf(pci, p::GUID_DEVINTERFACE_COMPORT));
    EXPECT_EQ(entry.friendlyName, "PCI Serial Port (COM1)");
    EXPECT_EQ(entry.portPath, "");
    EXPECT_EQ(entry.hubPath, "");
    EXPECT_EQ(entry.vendorId, 0);
    EXPECT_EQ(entry.productId, 0);
    EXPECT_EQ(entry.bcdDevice, 0);
    EXPECT_EQ(entry.manufacturer, "");
    EXPECT_EQ(entry.product, "");
    EXPECT_EQ(entry.serialNumber, "");
}

// A HID interface of a composite device: the entry names the HID node, and its USB fields
// come from the composite device's port.
TEST_F(EnumerationTest, CompositeHidInterfaceTakesItsDevicesDescriptor) {
    // The hub is on root port 1 and the composite device on its port 4, hence "1.4" and "1". The
    // HID nodes have no port of their own; both take the path of the device above them.
    const NodeId hub = sim::AddHub(Port(sim::AddHostController().rootHub, 1));
    sim::AddDevice(Port(hub, 4), sim::UsbDevice(0x046D, 0xC52B)
                                     .Ids(0x046D, 0xC52B, 0x1211)
                                     .Strings("Logitech", "USB Receiver", "")
                                     .HidFunction(0)
                                     .HidFunction(1));
    const std::vector<dw::discovery::DeviceEntry> entries =
        dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_HID);
    // One entry for each HID function. Without this count an empty list would pass, since the loop
    // would check nothing.
    ASSERT_EQ(entries.size(), 2u);
    for (const dw::discovery::DeviceEntry& entry : entries) {
        EXPECT_EQ(entry.instanceId.rfind("HID\\", 0), 0u) << entry.instanceId;
        EXPECT_EQ(entry.portPath, "1.4");
        EXPECT_EQ(entry.hubPath, "1");
        EXPECT_EQ(entry.vendorId, 0x046D);
        EXPECT_EQ(entry.bcdDevice, 0x1211);
        EXPECT_EQ(entry.product, "USB Receiver");
        EXPECT_EQ(entry.serialNumber, "");
    }
}

// Two enumerations at once on two threads give what one gives alone.
TEST_F(EnumerationTest, ConcurrentEnumerationsAgree) {
    // The devices get paths "2.1" to "2.4" and products "Thing 1" to "Thing 4", so each path
    // belongs to exactly one product.
    const NodeId hub = sim::AddHub(Port(sim::AddHostController().rootHub, 2));
    for (sim::ULONG port = 1; port <= 4; ++port)
        sim::AddDevice(
            Port(hub, port),
            sim::UsbDevice(0x1000, static_cast<sim::WORD>(port)).Strings("Maker", "Thing " + std::to_string(port), ""));
    // The reference result is taken before either thread starts, so nothing can disturb it.
    const std::vector<dw::discovery::DeviceEntry> alone =
        dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_USB_DEVICE);
    ASSERT_EQ(alone.size(), 4u);  // the four devices (a hub exposes no USB-device interface)

    // Twenty rounds give the two threads many chances to overlap. Path and product are joined in
    // one string, as in "2.3 Thing 3", so a product that ends up on another device's port is
    // noticed, as is a changed order. The lambda only collects; the comparison happens on the
    // test's own thread.
    const auto enumerate = [] {
        std::vector<std::vector<std::string>> rounds;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::string> products;
            for (const dw::discovery::DeviceEntry& entry :
                 dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_USB_DEVICE))
                products.push_back(entry.portPath + " " + entry.product);
            rounds.push_back(products);
        }
        return rounds;
    };
    // std::launch::async is needed: under the default policy the task could be deferred, and
    // wait_for would then report that instead of ready.
    std::future<std::vector<std::vector<std::string>>> first = std::async(std::launch::async, enumerate);
    std::future<std::vector<std::vector<std::string>>> second = std::async(std::launch::async, enumerate);
    // A round trip longer than ten seconds fails the test. Futures from std::async wait for their
    // task when destroyed, so even after a failed assertion both threads have finished before
    // TearDown resets the machine they read.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The strings must be built in the same form as in the lambda, or no round could match.
    std::vector<std::string> expected;
    for (const dw::discovery::DeviceEntry& entry : alone) expected.push_back(entry.portPath + " " + entry.product);
    // Futures cannot be copied, so the loop goes over pointers to them. get() may be called once
    // on each, and the range-for keeps the returned rounds alive while they are compared.
    for (std::future<std::vector<std::vector<std::string>>>* result : {&first, &second})
        for (const std::vector<std::string>& round : result->get()) EXPECT_EQ(round, expected);
}

// ---------------------------------------------------------------------------------------------

// One property value and the field it gives.
struct PropertyCase {
    const char* name;
    // The registry property that the test sets on its node.
    p::DWORD property;
    sim::PropertyValue value;
    // A pointer to member lets a single test body check whichever text field the row names;
    // numeric fields such as vendorId do not fit this type.
    std::string dw::discovery::DeviceEntry::*field;
    std::string expected;
};

// Raw bytes without a terminator, unlike PropertyValue::String, whose terminator counts towards
// the size.
std::vector<sim::BYTE> Bytes(std::size_t count, sim::BYTE value) { return std::vector<sim::BYTE>(count, value); }

// These two strings must stay above the table: objects in one source file are initialised in order
// of definition, and the rows copy them.
const std::string k1022(1022, 'n');
const std::string k1023(1023, 'n');

// The rows fix the size limit from both sides: 1023 bytes are kept and 1024 give an empty field,
// not a shortened one. The raw rows hold no zero byte, so the text must end correctly at 1023
// without one. Device types are read lowest byte first: 0x44434241 uses all four bytes for "ABCD",
// 0x44004241 stops at its third byte and gives "AB", and 0x00004100 starts with a zero byte and
// gives nothing.
const PropertyCase kPropertyCases[] = {
    // 1022 characters and the terminator: exactly 1023 bytes, kept whole.
    {"StringOf1023BytesKept", p::SPDRP_FRIENDLYNAME, sim::PropertyValue::String(k1022),
     &dw::discovery::DeviceEntry::friendlyName, k1022},
    {"StringOf1024BytesEmpty", p::SPDRP_FRIENDLYNAME, sim::PropertyValue::String(k1023),
     &dw::discovery::DeviceEntry::friendlyName, ""},
    {"RawValueOf1023BytesKept", p::SPDRP_DEVICEDESC, sim::PropertyValue::Bytes(Bytes(1023, 'x'), p::REG_SZ),
     &dw::discovery::DeviceEntry::description, std::string(1023, 'x')},
    {"RawValueOf1024BytesEmpty", p::SPDRP_DEVICEDESC, sim::PropertyValue::Bytes(Bytes(1024, 'x'), p::REG_SZ),
     &dw::discovery::DeviceEntry::description, ""},
    {"OnlyFirstHardwareId", p::SPDRP_HARDWAREID, sim::PropertyValue::MultiString({"ROOT\\FIRST", "ROOT\\SECOND"}),
     &dw::discovery::DeviceEntry::hardwareId, "ROOT\\FIRST"},
    {"DeviceTypeOfFourLetters", p::SPDRP_DEVTYPE, sim::PropertyValue::Number(0x44434241),
     &dw::discovery::DeviceEntry::deviceType, "ABCD"},
    {"DeviceTypeUpToFirstZeroByte", p::SPDRP_DEVTYPE, sim::PropertyValue::Number(0x44004241),
     &dw::discovery::DeviceEntry::deviceType, "AB"},
    {"DeviceTypeWithZeroLowestByte", p::SPDRP_DEVTYPE, sim::PropertyValue::Number(0x00004100),
     &dw::discovery::DeviceEntry::deviceType, ""},
    {"ServiceText", p::SPDRP_SERVICE, sim::PropertyValue::String("Serial"), &dw::discovery::DeviceEntry::service,
     "Serial"},
};

class PropertyFieldTest : public SimWorldTest<::testing::TestWithParam<PropertyCase>> {};

TEST_P(PropertyFieldTest, FieldTakesTheValueUpToItsFirstZeroByte) {
    // The machine holds just this node, so the single entry expected below can only be the one
    // carrying the row's property.
    sim::AddNode(
        sim::NodeSpec("ROOT\\PROPS\\0000").Interface(kTestClass).Property(GetParam().property, GetParam().value));
    const std::vector<dw::discovery::DeviceEntry> entries = dw::discovery::EnumerateInterfaceClass(kTestClass);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].*(GetParam().field), GetParam().expected);
}

// The last argument names each test after its row; googletest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, PropertyFieldTest, ::testing::ValuesIn(kPropertyCases), CaseName<PropertyCase>);

// ---------------------------------------------------------------------------------------------

// A property or identifier that cannot be read leaves only its own field empty.
struct UnreadableCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; the node
    // arrives as the argument.
    void (*spoil)(NodeId node);
    std::string dw::discovery::DeviceEntry::*emptied;
};

// Removes the value itself, so the read finds no property, whereas FailProperty leaves the value
// in place and makes the call that reads it fail. Enumeration has to treat both alike.
void DropProperty(NodeId node, p::DWORD property) { sim::RemoveNodeProperty(node, property); }
void FailProperty(NodeId node, p::DWORD property) {
    sim::Fault fault;
    fault.ops = {sim::Op::SetupDiGetDeviceRegistryPropertyA};
    fault.node = node;
    // For this call the fault's code selects the property, where for DeviceIoControl it selects
    // the request. The node's other properties therefore stay readable.
    fault.code = property;
    sim::InjectFault(fault);
}

const UnreadableCase kUnreadableCases[] = {
    {"AbsentDeviceType", [](NodeId n) { DropProperty(n, p::SPDRP_DEVTYPE); }, &dw::discovery::DeviceEntry::deviceType},
    {"AbsentFriendlyName", [](NodeId n) { DropProperty(n, p::SPDRP_FRIENDLYNAME); },
     &dw::discovery::DeviceEntry::friendlyName},
    {"FailedClassRead", [](NodeId n) { FailProperty(n, p::SPDRP_CLASS); }, &dw::discovery::DeviceEntry::className},
    {"FailedHardwareIdRead", [](NodeId n) { FailProperty(n, p::SPDRP_HARDWAREID); },
     &dw::discovery::DeviceEntry::hardwareId},
    {"FailedDriverRead", [](NodeId n) { FailProperty(n, p::SPDRP_DRIVER); }, &dw::discovery::DeviceEntry::driverKey},
    {"FailedInstanceId",
     [](NodeId n) {
         // The instance identifier is not a registry property but has its own setup call, so
         // FailProperty cannot reach it, and the fault needs no code.
         sim::Fault fault;
         fault.ops = {sim::Op::SetupDiGetDeviceInstanceIdA};
         fault.node = n;
         sim::InjectFault(fault);
     },
     &dw::discovery::DeviceEntry::instanceId},
};

class UnreadableFieldTest : public SimWorldTest<::testing::TestWithParam<UnreadableCase>> {};

TEST_P(UnreadableFieldTest, EmptiesOnlyThatField) {
    // The node must start with a value for every field checked below: an already empty field would
    // fail the check for the untouched ones, or make the emptied one prove nothing. The number
    // 0x41 gives the device type "A".
    const NodeId node = sim::AddNode(sim::NodeSpec("ROOT\\PROPS\\0000")
                                         .Interface(kTestClass)
                                         .SetupClass("Ports", sim::kSetupClassPorts)
                                         .Description("Test port")
                                         .FriendlyName("Test port (COM9)")
                                         .Service("Serial")
                                         .HardwareIds({"ROOT\\PROPS"})
                                         .Property(p::SPDRP_DEVTYPE, sim::PropertyValue::Number(0x41)));
    // The damage comes after the node exists, since it needs the node's id, and before enumeration
    // reads it.
    GetParam().spoil(node);
    const std::vector<dw::discovery::DeviceEntry> entries = dw::discovery::EnumerateInterfaceClass(kTestClass);
    ASSERT_EQ(entries.size(), 1u);
    const dw::discovery::DeviceEntry& entry = entries[0];
    // The port path, hub path and USB strings are left out, because this node hangs on no USB port
    // and has none. A new row in kUnreadableCases must name a field from this list, otherwise its
    // emptied field is never checked.
    std::string dw::discovery::DeviceEntry::*const fields[] = {
        &dw::discovery::DeviceEntry::className,    &dw::discovery::DeviceEntry::description,
        &dw::discovery::DeviceEntry::driverKey,    &dw::discovery::DeviceEntry::instanceId,
        &dw::discovery::DeviceEntry::classGuid,    &dw::discovery::DeviceEntry::deviceType,
        &dw::discovery::DeviceEntry::friendlyName, &dw::discovery::DeviceEntry::service,
        &dw::discovery::DeviceEntry::hardwareId,   &dw::discovery::DeviceEntry::interfacePath,
    };
    for (std::string dw::discovery::DeviceEntry::*const field : fields) {
        // Pointers to members compare equal when they name the same member, which singles out the
        // one field that must be empty. For example, a failed SPDRP_CLASS read empties className
        // while classGuid must keep its value.
        if (field == GetParam().emptied)
            EXPECT_EQ(entry.*field, "");
        else
            EXPECT_NE(entry.*field, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableFieldTest, ::testing::ValuesIn(kUnreadableCases), CaseName<UnreadableCase>);

}  // namespace
}  // namespace dw_test
