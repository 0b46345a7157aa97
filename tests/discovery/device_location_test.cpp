// The interface number of a composite function, read from a device identifier's device part.
#include <gtest/gtest.h>

#include <string>

#include "windows/discovery/device_location.h"

namespace {

struct Row {
    const char* id;
    int number;
};

const Row kRows[] = {
    {"USB\\VID_046D&PID_C52B&MI_01\\7&2A3B4C5D&0&0001", 1},
    {"USB\\VID_046D&PID_C52B&MI_0A\\7&2A3B4C5D&0&000A", 10},
    {"HID\\VID_046D&PID_C52B&MI_02&COL01\\8&1234&0&0000", 2},
    {"usb\\vid_046d&pid_c52b&mi_03\\7&2a3b4c5d&0&0003", 3},  // letter case aside
    {"USB\\VID_046D&PID_C52B&MI_ff\\7&2A3B4C5D&0&00FF", 255},
    {"USB\\VID_046D&PID_C52B\\5&1A2B3C4D&0&2", -1},  // not a function
    {"USB\\VID_046D&PID_C52B\\SERIAL&MI_01", -1},    // in the instance part
    {"USB\\VID_046D&PID_C52B&MI_1", -1},             // one digit
    {"USB\\VID_046D&PID_C52B&MI_0G\\X", -1},         // not hexadecimal
    {"USB\\VID_046D&PID_C52B&MI_012\\X", -1},        // three digits
    {"USB\\VID_046D&PID_C52B&MI_XX&MI_04\\X", 4},    // the first that reads
    {"", -1},
    {"NO_BACKSLASH&MI_01", -1},
};

TEST(InterfaceNumberOf, ReadsTwoHexDigitsAfterMiInTheDevicePart) {
    for (const Row& row : kRows) EXPECT_EQ(dw::discovery::InterfaceNumberOf(row.id), row.number) << row.id;
}

}  // namespace
