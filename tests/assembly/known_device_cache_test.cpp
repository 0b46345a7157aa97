// The known-device cache: its keys and what it stores under them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assembly_test_support.h"
#include "platform/interface_classes.h"

namespace {

struct KeyCase {
    const char* name;
    std::string path;
    std::string expected;
};

class MakeCacheKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MakeCacheKeyTest, UpperCasesOnlyAsciiLetters) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(dw::MakeCacheKey(c.path), c.expected);
}

const KeyCase kKeyCases[] = {
    {"UsbPath", "\\\\?\\usb#vid_046d&pid_c52b#5&2b&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     "\\\\?\\USB#VID_046D&PID_C52B#5&2B&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
    {"AlreadyUpper", "\\\\?\\HID#VID_1&PID_2", "\\\\?\\HID#VID_1&PID_2"},
    {"Alphabet", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    // The neighbours of both letter ranges and the digits stay.
    {"NeighboursOfLetters", "@[`{09_#&", "@[`{09_#&"},
    // Bytes from 0x80 up stay, also those a Latin-1 locale would upper-case (0xe4, 0xff).
    {"HighBytesUnchanged", "\x80\xe4\xff-usb\xb5", "\x80\xe4\xff-USB\xb5"},
    {"EmptyPath", "", ""},
    {"StopsAtFirstNul", std::string("usb#a\0tail", 10), "USB#A"},
    {"NoTrimming", "  usb#x  ", "  USB#X  "},
};

INSTANTIATE_TEST_SUITE_P(Keys, MakeCacheKeyTest, ::testing::ValuesIn(kKeyCases), dw_test::CaseName<KeyCase>);

class KnownDeviceCacheTest : public dw_test::CleanStateTest<> {};

// A path stored in one letter case is found by the same path in the other.
TEST_F(KnownDeviceCacheTest, FindsAcrossLetterCaseBothWays) {
    struct {
        const char* stored;
        const char* looked;
    } const cases[] = {
        {"\\\\?\\usb#vid_046d&pid_c52b#abc", "\\\\?\\USB#VID_046D&PID_C52B#ABC"},
        {"\\\\?\\HID#VID_046D&PID_C52B#ABC", "\\\\?\\hid#vid_046d&pid_c52b#abc"},
        {"\\\\?\\Usb#Mixed\xe4", "\\\\?\\uSB#mIXED\xe4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const dw::discovery::DeviceEntry entry = dw_test::MakeEntry(c.stored, "x");
        dw::RememberDevice(dw::MakeCacheKey(c.stored), entry);
        const dw::discovery::DeviceEntry* found = dw::FindDevice(dw::MakeCacheKey(c.looked));
        ASSERT_NE(found, nullptr);
        dw_test::ExpectSameEntry(*found, dw::RememberedPart(entry));
    }
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 3u);
}

// The cache keeps what a device's record is made of, and nothing else: the setup properties
// only classification and the details read, and the details' own texts, which the pipeline keeps
// beside the present record, are not held a second time.
TEST_F(KnownDeviceCacheTest, KeepsTheFieldsOfTheRecordOnly) {
    dw::discovery::DeviceEntry entry = dw_test::MakeEntry("\\\\?\\usb#vid_1&pid_2#3", "x");
    entry.location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
    entry.parentInstanceId = "USB\\VID_0001&PID_0002\\3";
    entry.interfaceNumber = 2;
    entry.connectionSpeed = 2;
    dw::RememberDevice(dw::MakeCacheKey(entry.interfacePath), entry);
    const dw::discovery::DeviceEntry* found = dw::FindDevice(dw::MakeCacheKey(entry.interfacePath));
    ASSERT_NE(found, nullptr);
    dw::discovery::DeviceEntry expected;
    expected.instanceId = entry.instanceId;
    expected.friendlyName = entry.friendlyName;
    expected.interfacePath = entry.interfacePath;
    expected.portPath = entry.portPath;
    expected.serialNumber = entry.serialNumber;
    expected.manufacturer = entry.manufacturer;
    expected.product = entry.product;
    expected.bcdDevice = entry.bcdDevice;
    expected.hubPath = entry.hubPath;
    expected.vendorId = entry.vendorId;
    expected.productId = entry.productId;
    dw_test::ExpectSameEntry(*found, expected);
    // Its record is the entry's, for each class: what a removal reports.
    for (const dw::platform::GUID& cls :
         {dw::platform::GUID_DEVINTERFACE_USB_DEVICE, dw::platform::GUID_DEVINTERFACE_COMPORT}) {
        const UsbInfo kept = dw::RecordOf(*found, cls).info;
        const UsbInfo full = dw::RecordOf(entry, cls).info;
        EXPECT_EQ(std::memcmp(&kept, &full, sizeof kept), 0);
    }
}

// Bytes from 0x80 up are not folded, so two paths that differ only there stay two devices.
TEST_F(KnownDeviceCacheTest, HighBytesAreNotFolded) {
    dw::RememberDevice(dw::MakeCacheKey("port\xe4"), dw_test::MakeEntry("port\xe4", "lower"));
    dw::RememberDevice(dw::MakeCacheKey("port\xc4"), dw_test::MakeEntry("port\xc4", "upper"));
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 2u);
    ASSERT_NE(dw::FindDevice("PORT\xe4"), nullptr);
    EXPECT_EQ(dw::FindDevice("PORT\xe4")->product, "product-lower");
    ASSERT_NE(dw::FindDevice("PORT\xc4"), nullptr);
    EXPECT_EQ(dw::FindDevice("PORT\xc4")->product, "product-upper");
}

TEST_F(KnownDeviceCacheTest, SecondStoreReplacesEveryField) {
    const std::string key = dw::MakeCacheKey("\\\\?\\usb#dev");
    dw::RememberDevice(key, dw_test::MakeEntry("\\\\?\\usb#dev", "old"));

    dw::discovery::DeviceEntry replacement = dw_test::MakeEntry("\\\\?\\USB#DEV", "new");
    replacement.bcdDevice = 0x0210;
    replacement.vendorId = 0x3333;
    replacement.productId = 0x4444;
    // Fields that become empty must not keep the old text either.
    replacement.serialNumber.clear();
    replacement.friendlyName.clear();
    dw::RememberDevice(key, replacement);

    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 1u);
    const dw::discovery::DeviceEntry* found = dw::FindDevice(key);
    ASSERT_NE(found, nullptr);
    dw_test::ExpectSameEntry(*found, dw::RememberedPart(replacement));
}

TEST_F(KnownDeviceCacheTest, HoldsItsOwnCopy) {
    dw::discovery::DeviceEntry entry = dw_test::MakeEntry("path", "kept");
    dw::RememberDevice("PATH", entry);
    entry.product = "changed afterwards";
    ASSERT_NE(dw::FindDevice("PATH"), nullptr);
    EXPECT_EQ(dw::FindDevice("PATH")->product, "product-kept");
}

TEST_F(KnownDeviceCacheTest, EmptyKeyIsAnOrdinaryKey) {
    const dw::discovery::DeviceEntry entry = dw_test::MakeEntry("", "empty");
    dw::RememberDevice(dw::MakeCacheKey(entry.interfacePath), entry);
    const dw::discovery::DeviceEntry* found = dw::FindDevice("");
    ASSERT_NE(found, nullptr);
    dw_test::ExpectSameEntry(*found, dw::RememberedPart(entry));
    dw::ForgetDevice("");
    EXPECT_EQ(dw::FindDevice(""), nullptr);
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
}

TEST_F(KnownDeviceCacheTest, ForgetAndClear) {
    dw::RememberDevice("A", dw_test::MakeEntry("a", "a"));
    dw::RememberDevice("B", dw_test::MakeEntry("b", "b"));

    dw::ForgetDevice("C");  // absent: nothing changes
    dw::ForgetDevice("a");  // keys are exact: the lower-case text is another key
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 2u);

    dw::ForgetDevice("A");
    EXPECT_EQ(dw::FindDevice("A"), nullptr);
    ASSERT_NE(dw::FindDevice("B"), nullptr);
    EXPECT_EQ(dw::FindDevice("B")->product, "product-b");

    dw::ClearKnownDevices();
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
    EXPECT_EQ(dw::FindDevice("B"), nullptr);
}

}  // namespace
