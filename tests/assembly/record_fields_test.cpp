// How assembly fills the record: built from zero, each text copied with its terminator, a text
// that does not fit left empty, nothing written outside the fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "assembly_test_support.h"
#include "platform/interface_classes.h"

namespace {

using dw::discovery::DeviceEntry;

const char* FieldAt(const UsbInfo& info, std::size_t offset) { return reinterpret_cast<const char*>(&info) + offset; }

struct TextFieldCase {
    const char* name;
    std::size_t offset;
    std::size_t size;
    void (*setSource)(DeviceEntry&, const std::string&);
    bool comPort;  // the field is only filled in COM port records
};

const TextFieldCase kTextFields[] = {
    {"Product", offsetof(UsbInfo, product), 256, [](DeviceEntry& e, const std::string& s) { e.product = s; }, false},
    {"Manufacturer", offsetof(UsbInfo, manufacturer), 256,
     [](DeviceEntry& e, const std::string& s) { e.manufacturer = s; }, false},
    {"SerialNumber", offsetof(UsbInfo, serialNumber), 256,
     [](DeviceEntry& e, const std::string& s) { e.serialNumber = s; }, false},
    {"InterfacePath", offsetof(UsbInfo, interfacePath), 512,
     [](DeviceEntry& e, const std::string& s) { e.interfacePath = s; }, false},
    {"PortPath", offsetof(UsbInfo, portPath), 128, [](DeviceEntry& e, const std::string& s) { e.portPath = s; }, false},
    {"HubPath", offsetof(UsbInfo, hubPath), 128, [](DeviceEntry& e, const std::string& s) { e.hubPath = s; }, false},
    {"InstanceId", offsetof(UsbInfo, instanceId), 256, [](DeviceEntry& e, const std::string& s) { e.instanceId = s; },
     false},
    {"ComPortName", offsetof(UsbInfo, comPortName), 128,
     [](DeviceEntry& e, const std::string& s) { e.friendlyName = "Serial Port (" + s + ")"; }, true},
};

class TextFieldTest : public dw_test::CleanStateTest<::testing::TestWithParam<TextFieldCase>> {};

// A text of size - 1 characters fills the field with its terminator in the last byte; one of
// size characters or more leaves the field all zero while the rest of the record is filled.
TEST_P(TextFieldTest, KeptWhenItFitsWithTerminatorElseEmpty) {
    const TextFieldCase& f = GetParam();
    struct {
        std::size_t length;
        bool kept;
    } const lengths[] = {{1, true}, {f.size - 1, true}, {f.size, false}, {f.size + 1, false}, {4 * f.size, false}};

    for (const auto& l : lengths) {
        SCOPED_TRACE(testing::Message() << "length " << l.length);
        dw::ClearDeviceLists();
        dw::ClearKnownDevices();

        DeviceEntry entry = dw_test::MakeEntry("\\\\?\\usb#vid_046d&pid_c52b#f", "f");
        const std::string text(l.length, 'q');
        f.setSource(entry, text);
        dw::ReportListedDevice(
            entry, f.comPort ? dw::platform::GUID_DEVINTERFACE_COMPORT : dw::platform::GUID_DEVINTERFACE_USB_DEVICE);

        const auto posted = dw_test::OnlyPendingEvent();
        ASSERT_TRUE(posted.has_value());
        const char* field = FieldAt(posted->info, f.offset);
        const std::string expected = l.kept ? text : std::string();
        EXPECT_EQ(std::memcmp(field, expected.data(), expected.size()), 0);
        for (std::size_t i = expected.size(); i < f.size; ++i)
            ASSERT_EQ(field[i], '\0') << "byte " << i << " of the field";

        // The rest of the record is filled as usual.
        EXPECT_EQ(posted->info.reserved, 0u);
        EXPECT_EQ(posted->info.bcdDevice, 0x0100);
        if (f.offset != offsetof(UsbInfo, serialNumber)) {
            EXPECT_EQ(dw_test::FieldText(posted->info.serialNumber), "serial-f");
        } else {
            EXPECT_EQ(dw_test::FieldText(posted->info.product), "product-f");
        }
    }
}

// A source with a NUL inside: the text before it is copied and every byte after the
// terminator stays zero.
class EmbeddedNulTest : public dw_test::CleanStateTest<::testing::TestWithParam<TextFieldCase>> {};

TEST_P(EmbeddedNulTest, CopiesTextBeforeTheNul) {
    const TextFieldCase& f = GetParam();
    DeviceEntry entry = dw_test::MakeEntry("\\\\?\\usb#vid_046d&pid_c52b#f", "f");
    std::string text = "ab";
    text.push_back('\0');
    text += "cd";
    f.setSource(entry, text);
    dw::ReportListedDevice(entry, dw::platform::GUID_DEVINTERFACE_HID);

    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    const char* field = FieldAt(posted->info, f.offset);
    EXPECT_EQ(std::string(field), "ab");
    for (std::size_t i = 2; i < f.size; ++i) ASSERT_EQ(field[i], '\0') << "byte " << i << " of the field";
}

INSTANTIATE_TEST_SUITE_P(Fields, TextFieldTest, ::testing::ValuesIn(kTextFields), dw_test::CaseName<TextFieldCase>);
// The COM port name is left out: its source is cut at the NUL before the parentheses are
// looked for, which the name extraction tests cover.
INSTANTIATE_TEST_SUITE_P(Fields, EmbeddedNulTest,
                         ::testing::ValuesIn(std::begin(kTextFields), std::end(kTextFields) - 1),
                         dw_test::CaseName<TextFieldCase>);

// The whole record of a typical device, byte for byte (the two padding bytes aside): every
// field where it belongs, every byte after each terminator and every empty field zero,
// reserved zero.
struct WholeRecordCase {
    const char* name;
    const dw::platform::GUID* cls;
    std::int32_t type;
    const char* comPortName;
};

class WholeRecordTest : public dw_test::CleanStateTest<::testing::TestWithParam<WholeRecordCase>> {};

void Put(UsbInfo& info, std::size_t offset, const std::string& text) {
    std::memcpy(reinterpret_cast<char*>(&info) + offset, text.data(), text.size());
}

TEST_P(WholeRecordTest, MatchesFieldByField) {
    const WholeRecordCase& c = GetParam();
    DeviceEntry entry;
    entry.interfacePath = "\\\\?\\usb#vid_046d&pid_c52b#5&2b&0&2#{a5dcbf10}";
    entry.instanceId = "USB\\VID_046D&PID_C52B\\5&2B&0&2";
    entry.portPath = "2.3";
    entry.hubPath = "2";
    entry.product = "USB Receiver";
    entry.manufacturer = "Maker";
    entry.serialNumber = "";  // an empty source leaves its field zero
    entry.friendlyName = "USB Serial Device (COM3)";
    entry.className = "ignored";
    entry.bcdDevice = 0x1203;
    entry.vendorId = 0x1111;
    entry.productId = 0x2222;

    dw::ReportListedDevice(entry, *c.cls);
    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());

    UsbInfo expected;
    std::memset(&expected, 0, sizeof expected);
    expected.type = c.type;
    expected.vendorId = 0x046d;
    expected.productId = 0xc52b;
    expected.bcdDevice = 0x1203;
    Put(expected, offsetof(UsbInfo, product), entry.product);
    Put(expected, offsetof(UsbInfo, manufacturer), entry.manufacturer);
    Put(expected, offsetof(UsbInfo, interfacePath), entry.interfacePath);
    Put(expected, offsetof(UsbInfo, portPath), entry.portPath);
    Put(expected, offsetof(UsbInfo, hubPath), entry.hubPath);
    Put(expected, offsetof(UsbInfo, comPortName), c.comPortName);
    Put(expected, offsetof(UsbInfo, instanceId), entry.instanceId);

    const auto* actualBytes = reinterpret_cast<const unsigned char*>(&posted->info);
    const auto* expectedBytes = reinterpret_cast<const unsigned char*>(&expected);
    for (std::size_t i = 0; i < 1934; ++i)
        ASSERT_EQ(actualBytes[i], expectedBytes[i]) << "byte " << i << " of the record";
}

const WholeRecordCase kWholeRecordCases[] = {
    {"UsbDevice", &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, UsbDevice, ""},
    {"HidDevice", &dw::platform::GUID_DEVINTERFACE_HID, HidDevice, ""},
    {"CaptureDevice", &dw::platform::KSCATEGORY_CAPTURE, CaptureDevice, ""},
    {"ComPort", &dw::platform::GUID_DEVINTERFACE_COMPORT, ComPort, "COM3"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, WholeRecordTest, ::testing::ValuesIn(kWholeRecordCases),
                         dw_test::CaseName<WholeRecordCase>);

}  // namespace
