// The records posted at start-up for trees of devices as the kernel shows them: which nodes
// are reported, in which order, and every field of each record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linux/portable/backend_core.h"
#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"

namespace dw::linux_test {
namespace {

const std::string kPci = "/devices/pci0000:00";
const std::string kUvc = kRootHub + "/1-4";
const std::string kUvcVideo0 = kUvc + "/1-4:1.0/video4linux/video0";
const std::string kUvcVideo1 = kUvc + "/1-4:1.0/video4linux/video1";
const std::string kUsbSound = kUvc + "/1-4:1.3/sound/card1";
const std::string kOnboardSound = kPci + "/0000:00:1f.3/sound/card0";
const std::string kBluetoothHid = kRootHub + "/1-7/1-7:1.0/bluetooth/hci0/hci0:256/0005:046D:B342.0006";

// The video nodes that capture, as the system's probe would answer.
const std::set<std::string> kCaptureNodes = {"/dev/video0"};

struct Scenario {
    const char* name;
    std::function<void(FakeSysfs&)> build;
    std::vector<Expected> records;  // in the order posted
};

std::vector<Expected> Listed(const FakeSysfs& sysfs) {
    std::vector<Expected> posted;
    linux_backend::BackendCore core(
        TreeReader(sysfs.Root()),
        [](const std::string&, const std::string& node) { return kCaptureNodes.count(node) != 0; },
        [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
            EXPECT_EQ(event, Arrived);
            EXPECT_TRUE(ZeroPadded(info)) << FromRecord(info);
            posted.push_back(FromRecord(info));
        });
    core.ListPresent();
    return posted;
}

const std::string k255(255, 'x');
const std::string k256(256, 'y');

const Scenario kScenarios[] = {
    {"keyboard behind a hub: hub and keyboard as USB devices, the keyboard's hidraw with its identity",
     AddKeyboardBehindHub,
     {HubRecord(), KeyboardRecord(), KeyboardHidRecord()}},
    {"composite device: the USB device, then its serial port, then its HID node, all with its identity",
     AddCompositeDevice,
     {CompositeUsbRecord(), CompositeComRecord(), CompositeHidRecord()}},
    {"serial port outside USB: the UART is reported without identity; placeholder and virtual ttys are not",
     [](FakeSysfs& s) {
         s.AddDevice(kPci + "/pnp0/00:04");
         s.AddClassNode("tty", kPci + "/pnp0/00:04/tty/ttyS0", "ttyS0", {{"type", "4"}, {"port", "0x3F8"}});
         for (const char* name : {"ttyS1", "ttyS2", "ttyS3"}) {
             s.AddDevice("/devices/platform/serial8250");
             s.AddClassNode("tty", std::string("/devices/platform/serial8250/tty/") + name, name, {{"type", "0"}});
         }
         s.AddClassNode("tty", "/devices/virtual/tty/tty0", "tty0", {}, false);
         s.AddClassNode("tty", "/devices/virtual/tty/ttyGS0", "ttyGS0", {}, false);
         s.AddClassNode("tty", "/devices/virtual/tty/ptmx", "ptmx", {}, false);
     },
     {{ComPort, 0, 0, 0, "", "", "", "/dev/ttyS0", "", "", "/dev/ttyS0", "/sys" + kPci + "/pnp0/00:04/tty/ttyS0"}}},
    {"camera: the capture node and the capture PCM; the metadata node, the playback PCM and the control are not",
     [](FakeSysfs& s) {
         s.AddRootHub(kRootHub);
         s.AddUsbDevice({kUvc,
                         {{"idVendor", "046d"},
                          {"idProduct", "0825"},
                          {"bcdDevice", "0012"},
                          {"product", "Webcam C270"},
                          {"serial", "ABCDEF01"},
                          {"busnum", "1"},
                          {"devnum", "7"}},
                         "bus/usb/001/007"});
         s.AddClassNode("video4linux", kUvcVideo0, "video0", {{"name", "Webcam C270"}, {"index", "0"}});
         s.AddClassNode("video4linux", kUvcVideo1, "video1", {{"name", "Webcam C270"}, {"index", "1"}});
         s.AddDevice(kUsbSound, {{"id", "U0x46d0x825"}});
         s.AddClassNode("sound", kUsbSound + "/controlC1", "snd/controlC1");
         s.AddClassNode("sound", kUsbSound + "/pcmC1D0c", "snd/pcmC1D0c");
     },
     {{UsbDevice, 0x046d, 0x0825, 0x0012, "Webcam C270", "", "ABCDEF01", "/dev/bus/usb/001/007", "4", "", "",
       "/sys" + kUvc},
      {CaptureDevice, 0x046d, 0x0825, 0x0012, "Webcam C270", "", "ABCDEF01", "/dev/video0", "4", "", "",
       "/sys" + kUvcVideo0},
      {CaptureDevice, 0x046d, 0x0825, 0x0012, "Webcam C270", "", "ABCDEF01", "/dev/snd/pcmC1D0c", "4", "", "",
       "/sys" + kUsbSound + "/pcmC1D0c"}}},
    {"sound card outside USB: its capture PCMs without identity, its playback PCM not",
     [](FakeSysfs& s) {
         s.AddDevice(kOnboardSound);
         s.AddClassNode("sound", kOnboardSound + "/pcmC0D0p", "snd/pcmC0D0p");
         s.AddClassNode("sound", kOnboardSound + "/pcmC0D0c", "snd/pcmC0D0c");
         s.AddClassNode("sound", kOnboardSound + "/pcmC0D10c", "snd/pcmC0D10c");
         s.AddClassNode("sound", kOnboardSound + "/pcmC0D2c", "snd/pcmC0D2c");
     },
     {{CaptureDevice, 0, 0, 0, "", "", "", "/dev/snd/pcmC0D0c", "", "", "", "/sys" + kOnboardSound + "/pcmC0D0c"},
      {CaptureDevice, 0, 0, 0, "", "", "", "/dev/snd/pcmC0D2c", "", "", "", "/sys" + kOnboardSound + "/pcmC0D2c"},
      {CaptureDevice, 0, 0, 0, "", "", "", "/dev/snd/pcmC0D10c", "", "", "", "/sys" + kOnboardSound + "/pcmC0D10c"}}},
    {"missing attributes: identifiers 0, texts empty, the node from bus and device numbers",
     [](FakeSysfs& s) {
         s.AddRootHub(kRootHub);
         s.AddUsbDevice({kRootHub + "/1-3", {{"busnum", "1"}, {"devnum", "9"}}, ""});
         s.AddClassNode("hidraw", kRootHub + "/1-3/1-3:1.0/0003:0000:0000.0003/hidraw/hidraw3", "");
     },
     {{UsbDevice, 0, 0, 0, "", "", "", "/dev/bus/usb/001/009", "3", "", "", "/sys" + kRootHub + "/1-3"},
      {HidDevice, 0, 0, 0, "", "", "", "/dev/hidraw3", "3", "", "",
       "/sys" + kRootHub + "/1-3/1-3:1.0/0003:0000:0000.0003/hidraw/hidraw3"}}},
    {"a USB device without a node of its own is left out, its HID node is not",
     [](FakeSysfs& s) {
         s.AddUsbDevice({kRootHub + "/1-5", {{"idVendor", "abcd"}, {"idProduct", "0001"}}, ""});
         s.AddClassNode("hidraw", kRootHub + "/1-5/1-5:1.0/0003:ABCD:0001.0004/hidraw/hidraw4", "hidraw4");
     },
     {{HidDevice, 0xabcd, 0x0001, 0, "", "", "", "/dev/hidraw4", "5", "", "",
       "/sys" + kRootHub + "/1-5/1-5:1.0/0003:ABCD:0001.0004/hidraw/hidraw4"}}},
    {"odd strings: a text that fits is kept whole, one that does not is left empty, bad UTF-8 is replaced",
     [](FakeSysfs& s) {
         s.AddUsbDevice({kRootHub + "/1-6",
                         {{"idVendor", "zz12"},
                          {"idProduct", "12345"},
                          {"bcdDevice", "FFFF"},
                          {"manufacturer", k255},
                          {"product", k256},
                          {"serial", "caf\xC3\xA9 \xFF\xC0\xAF end\t"},
                          {"busnum", "1"},
                          {"devnum", "10"}},
                         "bus/usb/001/010"});
     },
     {{UsbDevice, 0, 0, 0xffff, "", k255, "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end\t",
       "/dev/bus/usb/001/010", "6", "", "", "/sys" + kRootHub + "/1-6"}}},
    {"order inside a class is natural: 1-2 before 1-2.1 before 1-10, hidraw2 before hidraw10",
     [](FakeSysfs& s) {
         for (const char* name : {"1-10", "1-2.1", "1-2", "2-1"}) {
             s.AddUsbDevice({kRootHub + "/" + name, {{"busnum", "1"}}, std::string("bus/usb/") + name});
         }
         for (const char* name : {"hidraw10", "hidraw2"}) {
             s.AddClassNode("hidraw", kPci + "/0000:00:15.0/i2c-1/0018:04F3:0001.0005/hidraw/" + name, name);
         }
     },
     {{UsbDevice, 0, 0, 0, "", "", "", "/dev/bus/usb/1-2", "2", "", "", "/sys" + kRootHub + "/1-2"},
      {UsbDevice, 0, 0, 0, "", "", "", "/dev/bus/usb/1-2.1", "2.1", "2", "", "/sys" + kRootHub + "/1-2.1"},
      {UsbDevice, 0, 0, 0, "", "", "", "/dev/bus/usb/1-10", "10", "", "", "/sys" + kRootHub + "/1-10"},
      {UsbDevice, 0, 0, 0, "", "", "", "/dev/bus/usb/2-1", "1", "", "", "/sys" + kRootHub + "/2-1"},
      {HidDevice, 0x04f3, 0x0001, 0, "", "", "", "/dev/hidraw2", "", "", "",
       "/sys" + kPci + "/0000:00:15.0/i2c-1/0018:04F3:0001.0005/hidraw/hidraw2"},
      {HidDevice, 0x04f3, 0x0001, 0, "", "", "", "/dev/hidraw10", "", "", "",
       "/sys" + kPci + "/0000:00:15.0/i2c-1/0018:04F3:0001.0005/hidraw/hidraw10"}}},
    {"Bluetooth keyboard behind a USB radio: the radio is a USB device, the keyboard's HID node has the keyboard's "
     "own identity (HID_ID), not the radio's",
     [](FakeSysfs& s) {
         s.AddRootHub(kRootHub);
         s.AddUsbDevice(
             {kRootHub + "/1-7",
              {{"idVendor", "8087"}, {"idProduct", "0a2b"}, {"bcdDevice", "0001"}, {"busnum", "1"}, {"devnum", "11"}},
              "bus/usb/001/011"});
         s.AddDevice(kBluetoothHid, {}, {"HID_ID=0005:0000046D:0000B342", "HID_NAME=MX Keys", "HID_UNIQ=aa:bb"});
         s.AddClassNode("hidraw", kBluetoothHid + "/hidraw/hidraw5", "hidraw5");
     },
     {{UsbDevice, 0x8087, 0x0a2b, 0x0001, "", "", "", "/dev/bus/usb/001/011", "7", "", "", "/sys" + kRootHub + "/1-7"},
      {HidDevice, 0x046d, 0xb342, 0, "", "", "", "/dev/hidraw5", "", "", "",
       "/sys" + kBluetoothHid + "/hidraw/hidraw5"}}},
    {"HID outside USB: an HID_ID that does not parse gives way to the device's name; a virtual HID device on "
     "the USB bus but below no USB device takes its identity too",
     [](FakeSysfs& s) {
         s.AddDevice(kPci + "/0000:00:15.0/i2c-2/0018:06CB:CD8B.0009", {}, {"HID_ID=0018:000106CB:0000CD8B"});
         s.AddClassNode("hidraw", kPci + "/0000:00:15.0/i2c-2/0018:06CB:CD8B.0009/hidraw/hidraw6", "hidraw6");
         s.AddDevice("/devices/virtual/misc/uhid/0003:1209:0001.000A", {}, {"HID_ID=0003:00001209:00000001"});
         s.AddClassNode("hidraw", "/devices/virtual/misc/uhid/0003:1209:0001.000A/hidraw/hidraw7", "hidraw7");
     },
     {{HidDevice, 0x06cb, 0xcd8b, 0, "", "", "", "/dev/hidraw6", "", "", "",
       "/sys" + kPci + "/0000:00:15.0/i2c-2/0018:06CB:CD8B.0009/hidraw/hidraw6"},
      {HidDevice, 0x1209, 0x0001, 0, "", "", "", "/dev/hidraw7", "", "", "",
       "/sys/devices/virtual/misc/uhid/0003:1209:0001.000A/hidraw/hidraw7"}}},
    {"a codec on I2C named bus-address like a USB device: its capture PCM has no USB identity",
     [](FakeSysfs& s) {
         s.AddDevice("/devices/platform/soc/i2c-1/1-0018", {{"name", "wm8960"}}, {"OF_NAME=codec"});
         s.AddClassNode("sound", "/devices/platform/soc/i2c-1/1-0018/sound/card0/pcmC0D0c", "snd/pcmC0D0c");
     },
     {{CaptureDevice, 0, 0, 0, "", "", "", "/dev/snd/pcmC0D0c", "", "", "",
       "/sys/devices/platform/soc/i2c-1/1-0018/sound/card0/pcmC0D0c"}}},
    {"a USB device's identifiers come from its uevent file's PRODUCT where it holds three numbers, else from "
     "their attribute files",
     [](FakeSysfs& s) {
         s.AddRootHub(kRootHub);
         s.AddUsbDevice({kRootHub + "/1-8", {{"manufacturer", "Acme"}}, "bus/usb/001/008", "46d/c31c/1201"});
         const std::map<std::string, std::string> ids = {
             {"idVendor", "0627"}, {"idProduct", "0001"}, {"bcdDevice", "0100"}};
         s.AddUsbDevice({kRootHub + "/1-9", ids, "bus/usb/001/009", ""});
         s.AddUsbDevice({kRootHub + "/1-10", ids, "bus/usb/001/010", "46d/c31c"});
         s.AddUsbDevice({kRootHub + "/1-11", ids, "bus/usb/001/011", "46d/c31c/1201/7"});
         s.AddUsbDevice({kRootHub + "/1-12", ids, "bus/usb/001/012", "10000/c31c/1201"});
         s.AddUsbDevice({kRootHub + "/1-13", ids, "bus/usb/001/013", "46d/c3x1/1201"});
         s.AddUsbDevice({kRootHub + "/1-14", ids, "bus/usb/001/014", "46d//1201"});
     },
     {{UsbDevice, 0x046d, 0xc31c, 0x1201, "", "Acme", "", "/dev/bus/usb/001/008", "8", "", "",
       "/sys" + kRootHub + "/1-8"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/009", "9", "", "", "/sys" + kRootHub + "/1-9"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/010", "10", "", "",
       "/sys" + kRootHub + "/1-10"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/011", "11", "", "",
       "/sys" + kRootHub + "/1-11"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/012", "12", "", "",
       "/sys" + kRootHub + "/1-12"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/013", "13", "", "",
       "/sys" + kRootHub + "/1-13"},
      {UsbDevice, 0x0627, 0x0001, 0x0100, "", "", "", "/dev/bus/usb/001/014", "14", "", "",
       "/sys" + kRootHub + "/1-14"}}},
    {"an empty tree lists nothing", [](FakeSysfs&) {}, {}},
};

TEST(LinuxStartupRecords, EachTreeListsItsDevicesInOrderWithEveryField) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        FakeSysfs sysfs;
        scenario.build(sysfs);
        EXPECT_EQ(Listed(sysfs), scenario.records);
    }
}

TEST(LinuxStartupRecords, AMissingSysfsRootListsNothing) {
    std::vector<UsbInfo> posted;
    linux_backend::BackendCore core(
        TreeReader("/nonexistent/dw-sysfs"), nullptr,
        [&posted](NotifyEvent, const UsbInfo& info, const DeviceDetails*) { posted.push_back(info); });
    core.ListPresent();
    EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace dw::linux_test
