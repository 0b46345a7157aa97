#include "linux/sample_devices.h"

namespace dw::linux_test {

void AddKeyboardBehindHub(FakeSysfs& sysfs) {
    sysfs.AddRootHub(kRootHub);
    sysfs.AddUsbDevice({kHub,
                        {{"idVendor", "0409"},
                         {"idProduct", "55aa"},
                         {"bcdDevice", "0101"},
                         {"manufacturer", "QEMU"},
                         {"product", "QEMU USB Hub"},
                         {"serial", "314159-hub"},
                         {"busnum", "1"},
                         {"devnum", "2"}},
                        "bus/usb/001/002"});
    sysfs.AddUsbDevice({kKeyboard,
                        {{"idVendor", "0627"},
                         {"idProduct", "0001"},
                         {"bcdDevice", "0000"},
                         {"manufacturer", "QEMU"},
                         {"product", "QEMU USB Keyboard"},
                         {"serial", "kbd-1"},
                         {"busnum", "1"},
                         {"devnum", "3"}},
                        "bus/usb/001/003"});
    sysfs.AddDevice(kKeyboard + "/1-2.3:1.0", {{"bInterfaceClass", "03"}}, {"DEVTYPE=usb_interface"});
    sysfs.AddClassNode("hidraw", kKeyboardHidraw, "hidraw0");
}

Expected HubRecord() {
    return {UsbDevice, 0x0409, 0x55aa, 0x0101,       "QEMU USB Hub", "QEMU", "314159-hub", "/dev/bus/usb/001/002",
            "2",       "",     "",     "/sys" + kHub};
}

Expected KeyboardRecord() {
    return {UsbDevice,
            0x0627,
            0x0001,
            0x0000,
            "QEMU USB Keyboard",
            "QEMU",
            "kbd-1",
            "/dev/bus/usb/001/003",
            "2.3",
            "2",
            "",
            "/sys" + kKeyboard};
}

Expected KeyboardHidRecord() {
    return {HidDevice,      0x0627, 0x0001, 0x0000, "QEMU USB Keyboard",     "QEMU", "kbd-1",
            "/dev/hidraw0", "2.3",  "2",    "",     "/sys" + kKeyboardHidraw};
}

void AddCompositeDevice(FakeSysfs& sysfs) {
    sysfs.AddRootHub(kRootHub);
    sysfs.AddUsbDevice({kComposite,
                        {{"idVendor", "1209"},
                         {"idProduct", "c0de"},
                         {"bcdDevice", "0210"},
                         {"manufacturer", "Gadget Works"},
                         {"product", "Serial+HID"},
                         {"serial", "GW-0042"},
                         {"busnum", "1"},
                         {"devnum", "4"}},
                        "bus/usb/001/004"});
    sysfs.AddClassNode("tty", kCompositeAcm, "ttyACM0");
    sysfs.AddClassNode("hidraw", kCompositeHidraw, "hidraw1");
}

Expected CompositeUsbRecord() {
    return {UsbDevice,    0x1209,
            0xc0de,       0x0210,
            "Serial+HID", "Gadget Works",
            "GW-0042",    "/dev/bus/usb/001/004",
            "1",          "",
            "",           "/sys" + kComposite};
}

Expected CompositeComRecord() {
    return {ComPort,   0x1209,         0xc0de, 0x0210, "Serial+HID",   "Gadget Works",
            "GW-0042", "/dev/ttyACM0", "1",    "",     "/dev/ttyACM0", "/sys" + kCompositeAcm};
}

Expected CompositeHidRecord() {
    return {HidDevice, 0x1209,         0xc0de, 0x0210, "Serial+HID", "Gadget Works",
            "GW-0042", "/dev/hidraw1", "1",    "",     "",           "/sys" + kCompositeHidraw};
}

}  // namespace dw::linux_test
