// dwmon --tree's arrangement of records by port path, and its text and JSON forms.
#include "device_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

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

const dwmon::TextDecoder kUtf8 = dwmon::DecoderForCodePage(65001);

std::vector<std::string> Ports(const std::vector<dwmon::TreeDevice>& level) {
    std::vector<std::string> out;
    for (const auto& d : level) out.push_back(d.portPath);
    return out;
}

TEST(DeviceTree, PortsOrderByNumberAtEveryLevel) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "10", "a"), Record(UsbDevice, "2", "b"),
                                          Record(UsbDevice, "2.10", "c"), Record(UsbDevice, "2.9", "d"),
                                          Record(UsbDevice, "2.1", "e")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_EQ(Ports(tree.roots), (std::vector<std::string>{"2", "10"}));
    EXPECT_EQ(Ports(tree.roots[0].children), (std::vector<std::string>{"2.1", "2.9", "2.10"}));
}

TEST(DeviceTree, OneDeviceWithAllItsClassesInOrder) {
    const std::vector<UsbInfo> records = {Record(CaptureDevice, "3", "cap2", "Cam"),
                                          Record(ComPort, "3", "com", "Cam", "COM7"),
                                          Record(HidDevice, "3", "hid", "Cam"), Record(UsbDevice, "3", "usb", "Cam"),
                                          Record(CaptureDevice, "3", "cap1", "Cam")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    ASSERT_EQ(tree.roots.size(), 1u);
    EXPECT_EQ(tree.roots[0].records.size(), 5u);
    EXPECT_EQ(tree.roots[0].records[0]->type, UsbDevice);
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by port path)\n"
              "`-- 3  1234:ABCD  Cam  [usb, hid, com COM7, capture x2]\n"
              "Outside USB\n"
              "    (no devices)\n");
}

TEST(DeviceTree, PortsWithoutRecordsLeadToTheDevicesBelow) {
    const std::vector<UsbInfo> records = {Record(HidDevice, "1.4.2", "k", "Keys"),
                                          Record(UsbDevice, "1.1", "h", "Head")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by port path)\n"
              "`-- 1  (hub, not shown)\n"
              "    |-- 1.1  1234:ABCD  Head  [usb]\n"
              "    `-- 1.4  (hub, not shown)\n"
              "        `-- 1.4.2  1234:ABCD  Keys  [hid]\n"
              "Outside USB\n"
              "    (no devices)\n");
}

TEST(DeviceTree, DevicesOutsideUsbStandApart) {
    UsbInfo com1 = Record(ComPort, "", "com1", "", "COM1");
    std::strcpy(com1.instanceId, "ACPI\\PNP0501\\1");
    const std::vector<UsbInfo> records = {com1, Record(HidDevice, "", "vhid", "Virtual")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_TRUE(tree.roots.empty());
    EXPECT_EQ(dwmon::TreeText(tree, kUtf8),
              "USB (by port path)\n"
              "    (no devices)\n"
              "Outside USB\n"
              "|-- hid  1234:ABCD  Virtual\n"
              "`-- com COM1  1234:ABCD  -  ACPI\\PNP0501\\1\n");
}

TEST(DeviceTree, TextCannotDriveTheTerminalAndJsonKeepsIt) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "1", "p", "Bad\x1b[2Jname")};
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(records);
    EXPECT_NE(dwmon::TreeText(tree, kUtf8).find("Bad?[2Jname"), std::string::npos);
    const auto doc = nlohmann::json::parse(dwmon::TreeJson(tree, kUtf8));
    EXPECT_EQ(doc["usb"][0]["product"], "Bad\x1b[2Jname");
}

TEST(DeviceTree, JsonNestsDevicesAndKeepsEveryRecord) {
    const std::vector<UsbInfo> records = {Record(UsbDevice, "1", "hub"), Record(UsbDevice, "1.2", "dev", "Dev"),
                                          Record(HidDevice, "1.2", "devhid", "Dev"),
                                          Record(ComPort, "", "com1", "", "COM1")};
    const auto doc = nlohmann::json::parse(dwmon::TreeJson(dwmon::BuildDeviceTree(records), kUtf8));
    ASSERT_EQ(doc["usb"].size(), 1u);
    const auto& hub = doc["usb"][0];
    EXPECT_EQ(hub["portPath"], "1");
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

}  // namespace
