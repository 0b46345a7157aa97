// The kind of a record from the interface class it was found under.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "windows/assembly/device_record.h"
#include "assembly_test_support.h"
#include "devwatch.h"
#include "platform/interface_classes.h"

namespace {

using dw::platform::GUID;

// Takes the GUID by value, so the shared constant is left alone. Flipping a bit with XOR gives a
// different byte whatever the old value was.
GUID WithLastByteChanged(GUID g) {
    g.Data4[7] = static_cast<std::uint8_t>(g.Data4[7] ^ 0x01u);
    return g;
}

// Changes the top bit of the first field, the counterpart to the change in the last byte.
GUID WithData1Changed(GUID g) {
    g.Data1 ^= 0x80000000u;
    return g;
}

struct ClassCase {
    const char* name;
    GUID guid;
    // 0 means that the class belongs to no reported kind.
    std::int32_t expected;
};

class ClassifyInterfaceClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyInterfaceClassTest, ComparesAllSixteenBytes) {
    const ClassCase& c = GetParam();
    EXPECT_EQ(dw::ClassifyInterfaceClass(c.guid), c.expected);
}

// The altered rows are one bit away from a known class and must still give 0, so a comparison that
// left out Data1 or the last byte would fail here. The host controller row shows that a genuine
// interface class can have no kind either.
const ClassCase kClassCases[] = {
    {"Hid", dw::platform::GUID_DEVINTERFACE_HID, HidDevice},
    {"UsbDevice", dw::platform::GUID_DEVINTERFACE_USB_DEVICE, UsbDevice},
    {"Capture", dw::platform::KSCATEGORY_CAPTURE, CaptureDevice},
    {"ComPort", dw::platform::GUID_DEVINTERFACE_COMPORT, ComPort},
    {"HostControllerIsNoKind", dw::platform::GUID_DEVINTERFACE_USB_HOST_CONTROLLER, 0},
    {"ZeroGuid", GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0},
    {"HidLastByteDiffers", WithLastByteChanged(dw::platform::GUID_DEVINTERFACE_HID), 0},
    {"UsbLastByteDiffers", WithLastByteChanged(dw::platform::GUID_DEVINTERFACE_USB_DEVICE), 0},
    {"CaptureData1Differs", WithData1Changed(dw::platform::KSCATEGORY_CAPTURE), 0},
    {"ComPortData1Differs", WithData1Changed(dw::platform::GUID_DEVINTERFACE_COMPORT), 0},
};

INSTANTIATE_TEST_SUITE_P(Classes, ClassifyInterfaceClassTest, ::testing::ValuesIn(kClassCases),
                         dw_test::CaseName<ClassCase>);

}  // namespace
