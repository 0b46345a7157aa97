// dwmon --tree's arrangement of records by host controller and port path, and its text and JSON
// forms.
#include "device_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole record is zeroed first, so fields not set here, such as instanceId, read as zero or
// empty text. strcpy checks no length, so callers pass texts that fit their fields. Vendor and
// product id are the same in each record made here, so tests tell devices apart by port, path and
// product.
UsbInfo Record(std::int32_t type, const char* port, const char* path, const char* product = "", const char* com = "") {
    UsbInfo r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.vendorId = 0x1234;
    r.productId = 0xABCD;
    std::strcpy(r.portPath, port);
    std::strcpy(r.interfacePath, path);
    std::strcpy(r.product, product);
    std::strcpy(r.comPortName, com);
    return r;
}

// 65001 is the Windows number of the UTF-8 code page. The text and JSON forms both decode the
// records' narrow strings through this.
const dwmon::TextDecoder kUtf8 = dwmon::DecoderForCodePage(65001);

// The defaults describe a whole device on Windows: no interface number (-1) and bus number 0, so
// the location alone names the controller. A Linux case passes its bus number as well.
devwatch_details Details(const char* location, std::int32_t busNumber = 0) {
    devwatch_details d{};
    d.size = sizeof d;
    d.interface_number = -1;
    d.bus_number = busNumber;
    std::strcpy(d.location, location);
    return d;
}

// The roots of the only controller: records without details are all on the unknown one.
const std::vector<dwmon::TreeDevice>& OnlyRoots(const dwmon::DeviceTree& tree) {
    // The function returns a reference, so the empty fallback must outlive the call. The size
    // check is an EXPECT because a gtest ASSERT needs a function that returns void.
    static const std::vector<dwmon::TreeDevice> kNone;
    EXPECT_EQ(tree.controllers.size(), 1u);
    return tree.controllers.empty() ? kNone : tree.controllers[0].roots;
}

// Takes one level only and does not go down into children, so a test checks each level with its
// own call.
std::vector<std::string> Ports(const std::vector<dwmon::TreeDevice>& level) {
    std::vector<std::string> out;
    for (const auto& d : level) out.push_back(d.portPath);
    return out;
}

// Port paths compare number by number, not as text: text order would put "10" before "2" and
// "2.10" before "2.9". The records come in unsorted, and port 2 has a record of its own, so its
// three children hang under a listed device.
TEST(DeviceTree, PortsOrderByNumberAtEveryLevel) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "10", "a"), Record(UsbDevice, "2", "b"),
                                          Record(UsbDevice, "2.10", "c"), Record(UsbDevice, "2.9", "d"),
                                          Record(UsbDevice, "2.1", "e")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_EQ(Ports(OnlyRoots(tree)), (std::vector<std::string>{"2", "10"}));
    EXPECT_EQ(Ports(OnlyRoots(tree)[0].children), (std::vector<std::string>{"2.1", "2.9", "2.10"}));
}

// Five records on port 3 fold into one device. Its kinds come out as usb, hid, com, capture
// whatever the order of input; here a capture record is given first. A kind that occurs twice is
// written once with its count, "capture x2", and a serial port carries its COM name.
TEST(DeviceTree, OneDeviceWithAllItsClassesInOrder) {
    const std::vector<UsbInfo> records = {Record(CaptureDevice, "3", "cap2", "Cam"),
                                          Record(ComPort, "3", "com", "Cam", "COM7"),
                                          Record(HidDevice, "3", "hid", "Cam"), Record(UsbDevice, "3", "usb", "Cam"),
                                          Record(CaptureDevice, "3", "cap1", "Cam")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    ASSERT_EQ(OnlyRoots(tree).size(), 1u);
    EXPECT_EQ(OnlyRoots(tree)[0].records.size(), 5u);
    // The usb record was given fourth but leads the device's records.
    EXPECT_EQ(OnlyRoots(tree)[0].records[0].info->type, UsbDevice);
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by host controller, then port path)\n"
              "`-- unknown controller\n"
              "    `-- 3  1234:ABCD  Cam  [usb, hid, com COM7, capture x2]\n"
              "Outside USB\n"
              "    (no devices)\n");
}

TEST(DeviceTree, PortsWithoutRecordsLeadToTheDevicesBelow) {
    const std::vector<UsbInfo> records = {Record(HidDevice, "1.4.2", "k", "Keys"),
                                          Record(UsbDevice, "1.1", "h", "Head")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by host controller, then port path)\n"
              "`-- unknown controller\n"
              "    `-- 1  (hub, not shown)\n"
              "        |-- 1.1  1234:ABCD  Head  [usb]\n"
              "        `-- 1.4  (hub, not shown)\n"
              "            `-- 1.4.2  1234:ABCD  Keys  [hid]\n"
              "Outside USB\n"
              "    (no devices)\n");
}

// An empty port path is what puts a record outside USB, and such records create no controller. The
// hid line comes before the com line although com1 was given first. An empty product prints as
// "-", and the instance id is added only where there is one, so the hid line ends after its
// product.
TEST(DeviceTree, DevicesOutsideUsbStandApart) {
    UsbInfo com1 = Record(ComPort, "", "com1", "", "COM1");
    std::strcpy(com1.instanceId, "ACPI\\PNP0501\\1");
    const std::vector<UsbInfo> records = {com1, Record(HidDevice, "", "vhid", "Virtual")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_TRUE(tree.controllers.empty());
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by host controller, then port path)\n"
              "    (no devices)\n"
              "Outside USB\n"
              "|-- hid  1234:ABCD  Virtual\n"
              "`-- com COM1  1234:ABCD  -  ACPI\\PNP0501\\1\n");
}

// ESC followed by [2J is the terminal sequence that clears the screen. The text form replaces the
// ESC byte with "?" and leaves the harmless rest readable, while the JSON form carries the product
// unchanged.
TEST(DeviceTree, TextCannotDriveTheTerminalAndJsonKeepsIt) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "1", "p", "Bad\x1b[2Jname")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_NE(dwmon::TreeText(tree, kUtf8).find("Bad?[2Jname"), std::string::npos);
    // JSON allows no raw control character inside a string, so a successful parse also shows that
    // ESC was written as an escape. The parser turns it back into the original byte for the
    // comparison.
    const auto doc = nlohmann::json::parse(dwmon::TreeJson(tree, kUtf8));
    EXPECT_EQ(doc["usb"][0]["devices"][0]["product"], "Bad\x1b[2Jname");
}

TEST(DeviceTree, JsonNestsDevicesAndKeepsEveryRecord) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "1", "hub"), Record(UsbDevice, "1.2", "dev", "Dev"),
                                          Record(HidDevice, "1.2", "devhid", "Dev"),
                                          Record(ComPort, "", "com1", "", "COM1")};
    const auto doc = nlohmann::json::parse(dwmon::TreeJson(dwmon::BuildDeviceTree(records), kUtf8));
    // Sizes are asserted before an element is used, because on a const value nlohmann's operator[]
    // has no defined result for an element that does not exist.
    ASSERT_EQ(doc["usb"].size(), 1u);
    EXPECT_EQ(doc["usb"][0]["controller"], "unknown controller");
    ASSERT_EQ(doc["usb"][0]["devices"].size(), 1u);
    const auto& hub = doc["usb"][0]["devices"][0];
    EXPECT_EQ(hub["portPath"], "1");
    // Port 1 has a usb record of its own, so it counts as shown even though it also serves as the
    // parent of 1.2.
    EXPECT_EQ(hub["shown"], true);
    ASSERT_EQ(hub["children"].size(), 1u);
    const auto& dev = hub["children"][0];
    EXPECT_EQ(dev["portPath"], "1.2");
    EXPECT_EQ(dev["vendorId"], 0x1234);
    ASSERT_EQ(dev["interfaces"].size(), 2u);
    EXPECT_EQ(dev["interfaces"][0]["kind"], "usb");
    EXPECT_EQ(dev["interfaces"][1]["kind"], "hid");
    EXPECT_EQ(dev["interfaces"][1]["interfacePath"], "devhid");
    ASSERT_EQ(doc["other"].size(), 1u);
    EXPECT_EQ(doc["other"][0]["comPortName"], "COM1");
}

// Windows names a controller by the location up to its root hub, Linux by its bus number.
TEST(DeviceTree, TheControllerIsTheLocationUpToTheRootHubOrTheBus) {
    // The name ends with the root hub's closing parenthesis, so "#USB(3)#USB(4)" is dropped in the
    // first row. A plain search for "USBROOT(" would also hit the XUSBROOT row; the match has to
    // start at a node. Without a root hub in the location the bus number decides, and only a
    // positive one names a bus: 0 and -1 both give the unknown controller.
    const struct {
        const char* location;
        std::int32_t bus;
        const char* controller;
    } kCases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)", 0, "PCIROOT(0)#PCI(1400)#USBROOT(0)"},
        {"PCIROOT(0)#PCI(0801)#PCI(0004)#USBROOT(12)#USB(1)", 0, "PCIROOT(0)#PCI(0801)#PCI(0004)#USBROOT(12)"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)", 0, "PCIROOT(0)#PCI(1400)#USBROOT(0)"},
        {"USBROOT(1)#USB(2)", 0, "USBROOT(1)"},
        {"PCIROOT(0)#PCI(1400)#XUSBROOT(0)#USB(1)", 0, "unknown controller"},  // not a root hub's node
        {"PCIROOT(0)#PCI(1400)#USBROOT(0", 0, "unknown controller"},           // cut off
        {"2-2.3", 2, "bus 2"},
        {"1-2.3", 1, "bus 1"},
        {"", 0, "unknown controller"},
        {"", -1, "unknown controller"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(dwmon::ControllerName(dwmon::ControllerOf(Details(c.location, c.bus))), c.controller);
    }
}

// The machines: equal port paths on two controllers are two devices, each under its
// controller; a record without details is on the unknown controller, after the named ones.
TEST(DeviceTree, EqualPortPathsOnTwoControllersAreTwoDevices) {
    const std::vector<UsbInfo> records = {
        Record(UsbDevice, "1", "ssd", "SSD"), Record(UsbDevice, "1", "audio", "Audio"),
        Record(HidDevice, "1", "audiohid", "Audio"), Record(UsbDevice, "1", "nodetails", "Lost")};
    // Details belong to records by index. There are three for four records, so the last record,
    // "Lost", has none. The 0D00 controller is printed before 1400 although the record on 1400 was
    // given first.
    const std::vector<devwatch_details> windows = {Details("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)"),
                                                   Details("PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(1)"),
                                                   Details("PCIROOT(0)#PCI(0D00)#USBROOT(0)#USB(1)")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records, windows);
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by host controller, then port path)\n"
              "|-- PCIROOT(0)#PCI(0D00)#USBROOT(0)\n"
              "|   `-- 1  1234:ABCD  Audio  [usb, hid]\n"
              "|-- PCIROOT(0)#PCI(1400)#USBROOT(0)\n"
              "|   `-- 1  1234:ABCD  SSD  [usb]\n"
              "`-- unknown controller\n"
              "    `-- 1  1234:ABCD  Lost  [usb]\n"
              "Outside USB\n"
              "    (no devices)\n");

    const std::vector<UsbInfo> linuxRecords = {Record(UsbDevice, "2.3", "/dev/bus/usb/002/004", "Disk"),
                                               Record(HidDevice, "2.3", "/dev/hidraw1", "Keys"),
                                               Record(UsbDevice, "2.3", "/dev/bus/usb/001/007", "Keys")};
    // All three records have port path 2.3, so only the bus separates them. The hidraw record must
    // join the device on bus 1 and not the disk, which comes first in the input.
    const std::vector<devwatch_details> buses = {Details("2-2.3", 2), Details("1-2.3", 1), Details("1-2.3", 1)};
    const auto doc = nlohmann::json::parse(dwmon::TreeJson(dwmon::BuildDeviceTree(linuxRecords, buses), kUtf8));
    ASSERT_EQ(doc["usb"].size(), 2u);
    EXPECT_EQ(doc["usb"][0]["controller"], "bus 1");
    // A controller known only by its bus has that number in the JSON and an empty location; the
    // "1-2.3" form stays with the interfaces.
    EXPECT_EQ(doc["usb"][0]["busNumber"], 1);
    EXPECT_EQ(doc["usb"][0]["location"], "");
    EXPECT_EQ(doc["usb"][1]["controller"], "bus 2");
    // Port 2 of each bus leads (a hub not listed) to the device at 2.3.
    ASSERT_EQ(doc["usb"][0]["devices"].size(), 1u);
    ASSERT_EQ(doc["usb"][1]["devices"].size(), 1u);
    // No record has port path "2" itself, so the node is marked as not shown, the JSON counterpart
    // of "(hub, not shown)" in the text.
    EXPECT_EQ(doc["usb"][0]["devices"][0]["shown"], false);
    ASSERT_EQ(doc["usb"][0]["devices"][0]["children"].size(), 1u);
    ASSERT_EQ(doc["usb"][1]["devices"][0]["children"].size(), 1u);
    const auto& keys = doc["usb"][0]["devices"][0]["children"][0];
    const auto& disk = doc["usb"][1]["devices"][0]["children"][0];
    EXPECT_EQ(keys["portPath"], "2.3");
    ASSERT_EQ(keys["interfaces"].size(), 2u);
    // The usb record leads here too, although the hid record of the same device was given before
    // it.
    EXPECT_EQ(keys["interfaces"][0]["interfacePath"], "/dev/bus/usb/001/007");
    EXPECT_EQ(keys["interfaces"][1]["location"], "1-2.3");
    EXPECT_EQ(disk["portPath"], "2.3");
    EXPECT_EQ(disk["product"], "Disk");
    ASSERT_EQ(disk["interfaces"].size(), 1u);
    EXPECT_EQ(disk["interfaces"][0]["location"], "2-2.3");
}

}  // namespace
