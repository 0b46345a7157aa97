// The details posted with each record, read from trees of devices as the kernel shows them: the
// USB device's kernel name, bus number and speed, the interface a node hangs on, the kernel's
// name for the node and the USB device's sysfs path; empty where the tree does not tell.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linux/fake_sysfs.h"
#include "linux/portable/backend_core.h"
#include "linux/details_expectation.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"

namespace dw::linux_test {
namespace {

using linux_backend::BaseName;
using linux_backend::ParentDevpath;

ExpectedDetails Of(const UsbInfo& info, const DeviceDetails& details) {
    return {RecordFieldText(info.instanceId), details.location,     details.busNumber,       details.busSpeed,
            details.interfaceNumber,          details.friendlyName, details.parentInstanceId};
}

// The details posted with each arrival, in order; a removal must come without any.
struct Recorder {
    std::vector<ExpectedDetails> arrivals;
    std::vector<std::string> removals;  // instance ids

    linux_backend::EventSink Sink() {
        return [this](NotifyEvent event, const UsbInfo& info, const DeviceDetails* details) {
            if (event == Arrived) {
                ASSERT_NE(details, nullptr) << RecordFieldText(info.instanceId);
                arrivals.push_back(Of(info, *details));
            } else {
                EXPECT_EQ(details, nullptr);
                removals.push_back(RecordFieldText(info.instanceId));
            }
        };
    }
};

const std::string kRootHub2 = "/devices/pci0000:00/0000:00:14.0/usb2";
const std::string kBus1Device = kRootHub + "/1-2/1-2.3";
const std::string kBus2Device = kRootHub2 + "/2-2/2-2.3";
const std::string kBus1Hidraw = kBus1Device + "/1-2.3:1.0/0003:046D:C31C.0001/hidraw/hidraw0";
const std::string kBus2Hidraw = kBus2Device + "/2-2.3:1.1/0003:046D:C31C.0002/hidraw/hidraw1";
const std::string kCamera = kRootHub + "/1-4";
const std::string kCameraVideo = kCamera + "/1-4:1.0/video4linux/video0";
const std::string kCameraPcm = kCamera + "/1-4:1.3/sound/card1/pcmC1D0c";
const std::string kOnboardCard = "/devices/pci0000:00/0000:00:1f.3/sound/card0";
const std::string kBluetoothHid = kRootHub + "/1-7/1-7:1.0/bluetooth/hci0/hci0:256/0005:046D:B342.0006";

// A keyboard on port 2.3 of a bus, with its HID node on the given interface.
void AddKeyboard(FakeSysfs& s, const std::string& device, const std::string& hidraw, const char* bus, const char* speed,
                 const char* hidName) {
    s.AddUsbDevice({device,
                    {{"idVendor", "046d"},
                     {"idProduct", "c31c"},
                     {"bcdDevice", "6400"},
                     {"product", "USB Keyboard"},
                     {"busnum", bus},
                     {"devnum", "5"},
                     {"speed", speed}},
                    std::string("bus/usb/00") + bus + "/005"});
    s.AddDevice(ParentDevpath(ParentDevpath(hidraw)), {}, {std::string("HID_NAME=") + hidName});
    s.AddClassNode("hidraw", hidraw, BaseName(hidraw));
}

struct Case {
    const char* name;
    std::function<void(FakeSysfs&)> build;
    std::vector<ExpectedDetails> details;  // in the order posted
};

const Case kCases[] = {
    {"equal port paths on two buses: locations and bus numbers tell the devices apart",
     [](FakeSysfs& s) {
         AddKeyboard(s, kBus1Device, kBus1Hidraw, "1", "12", "Logitech USB Keyboard");
         AddKeyboard(s, kBus2Device, kBus2Hidraw, "2", "5000", "Logitech USB Keyboard");
     },
     {{"/sys" + kBus1Device, "1-2.3", 1, DEVWATCH_SPEED_FULL, -1, "USB Keyboard", "/sys" + kBus1Device},
      {"/sys" + kBus2Device, "2-2.3", 2, DEVWATCH_SPEED_SUPER, -1, "USB Keyboard", "/sys" + kBus2Device},
      {"/sys" + kBus1Hidraw, "1-2.3", 1, DEVWATCH_SPEED_FULL, 0, "Logitech USB Keyboard", "/sys" + kBus1Device},
      {"/sys" + kBus2Hidraw, "2-2.3", 2, DEVWATCH_SPEED_SUPER, 1, "Logitech USB Keyboard", "/sys" + kBus2Device}}},
    {"composite device: each function's interface number, the USB product string where the kernel names no node",
     AddCompositeDevice,
     {{"/sys" + kComposite, "1-1", 1, DEVWATCH_SPEED_UNKNOWN, -1, "Serial+HID", "/sys" + kComposite},
      {"/sys" + kCompositeAcm, "1-1", 1, DEVWATCH_SPEED_UNKNOWN, 0, "Serial+HID", "/sys" + kComposite},
      {"/sys" + kCompositeHidraw, "1-1", 1, DEVWATCH_SPEED_UNKNOWN, 2, "Serial+HID", "/sys" + kComposite}}},
    {"camera: the video node named by its driver, the capture PCM by the USB product string",
     [](FakeSysfs& s) {
         s.AddUsbDevice({kCamera,
                         {{"idVendor", "046d"},
                          {"idProduct", "0825"},
                          {"product", "Webcam C270"},
                          {"busnum", "1"},
                          {"devnum", "7"},
                          {"speed", "480"}},
                         "bus/usb/001/007"});
         s.AddClassNode("video4linux", kCameraVideo, "video0", {{"name", "UVC Camera (046d:0825)"}});
         s.AddDevice(ParentDevpath(kCameraPcm), {{"id", "U0x46d0x825"}});
         s.AddClassNode("sound", kCameraPcm, "snd/pcmC1D0c");
     },
     {{"/sys" + kCamera, "1-4", 1, DEVWATCH_SPEED_HIGH, -1, "Webcam C270", "/sys" + kCamera},
      {"/sys" + kCameraVideo, "1-4", 1, DEVWATCH_SPEED_HIGH, 0, "UVC Camera (046d:0825)", "/sys" + kCamera},
      {"/sys" + kCameraPcm, "1-4", 1, DEVWATCH_SPEED_HIGH, 3, "Webcam C270", "/sys" + kCamera}}},
    {"outside USB: no location, bus, speed, interface or parent; the kernel's names where it gives them",
     [](FakeSysfs& s) {
         s.AddDevice("/devices/pnp0/00:04");
         s.AddClassNode("tty", "/devices/pnp0/00:04/tty/ttyS0", "ttyS0", {{"type", "4"}});
         s.AddDevice(kBluetoothHid, {}, {"HID_ID=0005:0000046D:0000B342", "HID_NAME=MX Keys"});
         s.AddClassNode("hidraw", kBluetoothHid + "/hidraw/hidraw5", "hidraw5");
         s.AddDevice(kOnboardCard, {{"id", "PCH"}});
         s.AddClassNode("sound", kOnboardCard + "/pcmC0D0c", "snd/pcmC0D0c");
         s.AddClassNode("video4linux", "/devices/platform/vivid.0/video4linux/video0", "video0",
                        {{"name", "vivid-000-vid-cap"}});
     },
     {{"/sys/devices/pnp0/00:04/tty/ttyS0", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "", ""},
      {"/sys" + kBluetoothHid + "/hidraw/hidraw5", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "MX Keys", ""},
      {"/sys/devices/platform/vivid.0/video4linux/video0", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "vivid-000-vid-cap", ""},
      {"/sys" + kOnboardCard + "/pcmC0D0c", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "PCH", ""}}},
    {"the bus from the busnum attribute without a BUSNUM line, 0 without either; no product string, no name",
     [](FakeSysfs& s) {
         s.AddUsbDevice({kRootHub + "/1-3", {{"busnum", "3"}, {"devnum", "9"}}, "bus/usb/003/009", std::nullopt, ""});
         s.AddUsbDevice({kRootHub + "/1-5", {{"devnum", "4"}}, "bus/usb/001/004"});
         s.AddClassNode("hidraw", kRootHub + "/1-5/1-5:1.0/0003:0000:0000.0003/hidraw/hidraw3", "hidraw3");
     },
     {{"/sys" + kRootHub + "/1-3", "1-3", 3, DEVWATCH_SPEED_UNKNOWN, -1, "", "/sys" + kRootHub + "/1-3"},
      {"/sys" + kRootHub + "/1-5", "1-5", 0, DEVWATCH_SPEED_UNKNOWN, -1, "", "/sys" + kRootHub + "/1-5"},
      {"/sys" + kRootHub + "/1-5/1-5:1.0/0003:0000:0000.0003/hidraw/hidraw3", "1-5", 0, DEVWATCH_SPEED_UNKNOWN, 0, "",
       "/sys" + kRootHub + "/1-5"}}},
    {"a node not below an interface named after its USB device has no interface number",
     [](FakeSysfs& s) {
         s.AddUsbDevice({kRootHub + "/1-6", {{"busnum", "1"}, {"product", "Odd"}}, "bus/usb/001/006"});
         s.AddClassNode("hidraw", kRootHub + "/1-6/odd:1.4/0003:0000:0000.0007/hidraw/hidraw7", "hidraw7");
         s.AddClassNode("hidraw", kRootHub + "/1-6/1-6:1.x/0003:0000:0000.0008/hidraw/hidraw8", "hidraw8");
     },
     {{"/sys" + kRootHub + "/1-6", "1-6", 1, DEVWATCH_SPEED_UNKNOWN, -1, "Odd", "/sys" + kRootHub + "/1-6"},
      {"/sys" + kRootHub + "/1-6/odd:1.4/0003:0000:0000.0007/hidraw/hidraw7", "1-6", 1, DEVWATCH_SPEED_UNKNOWN, -1,
       "Odd", "/sys" + kRootHub + "/1-6"},
      {"/sys" + kRootHub + "/1-6/1-6:1.x/0003:0000:0000.0008/hidraw/hidraw8", "1-6", 1, DEVWATCH_SPEED_UNKNOWN, -1,
       "Odd", "/sys" + kRootHub + "/1-6"}}},
};

TEST(LinuxDetails, EachListedRecordComesWithTheDetailsOfItsTree) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        c.build(sysfs);
        Recorder recorder;
        linux_backend::BackendCore core(
            TreeReader(sysfs.Root()), [](const std::string&, const std::string&) { return true; }, recorder.Sink());
        core.ListPresent();
        EXPECT_EQ(recorder.arrivals, c.details);
    }
}

// Every value the kernel writes in a USB device's speed attribute, and some it does not.
TEST(LinuxDetails, TheBusSpeedIsTheSpeedAttributesRate) {
    const std::pair<const char*, std::int32_t> kSpeeds[] = {
        {"1.5", DEVWATCH_SPEED_LOW},          {"12", DEVWATCH_SPEED_FULL},
        {"480", DEVWATCH_SPEED_HIGH},         {"5000", DEVWATCH_SPEED_SUPER},
        {"10000", DEVWATCH_SPEED_SUPER_PLUS}, {"20000", DEVWATCH_SPEED_SUPER_PLUS},
        {"40000", DEVWATCH_SPEED_SUPER_PLUS}, {"53.3-480", DEVWATCH_SPEED_UNKNOWN},
        {"unknown", DEVWATCH_SPEED_UNKNOWN},  {"", DEVWATCH_SPEED_UNKNOWN},
        {"9999", DEVWATCH_SPEED_UNKNOWN},     {"480 ", DEVWATCH_SPEED_UNKNOWN},
    };
    for (const auto& [speed, expected] : kSpeeds) {
        FakeSysfs sysfs;
        sysfs.AddUsbDevice({kRootHub + "/1-1", {{"busnum", "1"}, {"speed", speed}}, "bus/usb/001/002"});
        Recorder recorder;
        linux_backend::BackendCore core(TreeReader(sysfs.Root()), nullptr, recorder.Sink());
        core.ListPresent();
        ASSERT_EQ(recorder.arrivals.size(), 1u) << speed;
        EXPECT_EQ(recorder.arrivals[0].busSpeed, expected) << "speed '" << speed << "'";
    }
}

// Events: a node below a USB device reported already takes the device's part of the details
// from what the device arrived with, its own interface and name from the tree; a USB device that
// arrives by its event reads its bus from the event's BUSNUM; removals carry none.
TEST(LinuxDetails, ArrivalsByEventCarryTheirDetailsAndRemovalsNone) {
    FakeSysfs sysfs;
    sysfs.AddRootHub(kRootHub2);
    Recorder recorder;
    linux_backend::BackendCore core(TreeReader(sysfs.Root()), nullptr, recorder.Sink());
    core.ListPresent();
    ASSERT_TRUE(recorder.arrivals.empty());

    AddKeyboard(sysfs, kBus2Device, kBus2Hidraw, "2", "480", "Logitech USB Keyboard");
    core.Handle(KernelEvent("add", kBus2Device, "usb",
                            {"DEVTYPE=usb_device", "DEVNAME=bus/usb/002/005", "PRODUCT=46d/c31c/6400", "BUSNUM=002"}));
    core.Handle(KernelEvent("add", kBus2Hidraw, "hidraw", {"DEVNAME=hidraw1"}));
    core.Handle(KernelEvent("remove", kBus2Hidraw, "hidraw"));
    core.Handle(KernelEvent("remove", kBus2Device, "usb", {"DEVTYPE=usb_device"}));

    const std::vector<ExpectedDetails> expected = {
        {"/sys" + kBus2Device, "2-2.3", 2, DEVWATCH_SPEED_HIGH, -1, "USB Keyboard", "/sys" + kBus2Device},
        {"/sys" + kBus2Hidraw, "2-2.3", 2, DEVWATCH_SPEED_HIGH, 1, "Logitech USB Keyboard", "/sys" + kBus2Device}};
    EXPECT_EQ(recorder.arrivals, expected);
    EXPECT_EQ(recorder.removals, (std::vector<std::string>{"/sys" + kBus2Hidraw, "/sys" + kBus2Device}));
}

// The kernel announces a HID device (its HID_ID and HID_NAME) just before its hidraw node: the
// node's add takes them from there instead of reading the HID device's uevent file, and reads
// the file again once the HID device's remove has been heard.
TEST(LinuxDetails, AHidDevicesAddGivesItsNodeWhatItAnnounced) {
    FakeSysfs sysfs;
    sysfs.AddRootHub(kRootHub2);
    Recorder recorder;
    std::vector<Expected> records;
    linux_backend::BackendCore core(TreeReader(sysfs.Root()), nullptr,
                                    [&](NotifyEvent event, const UsbInfo& info, const DeviceDetails* details) {
                                        recorder.Sink()(event, info, details);
                                        if (event == Arrived) records.push_back(FromRecord(info));
                                    });
    core.ListPresent();
    AddKeyboard(sysfs, kBus2Device, kBus2Hidraw, "2", "480", "Name in the file");
    const std::string hid = ParentDevpath(ParentDevpath(kBus2Hidraw));
    sysfs.AddDevice(kBluetoothHid, {}, {"HID_ID=0005:0000046D:0000B342", "HID_NAME=Keys in the file"});
    sysfs.AddClassNode("hidraw", kBluetoothHid + "/hidraw/hidraw5", "hidraw5");

    core.Handle(KernelEvent("add", kBus2Device, "usb", {"DEVTYPE=usb_device", "DEVNAME=bus/usb/002/005"}));
    core.Handle(KernelEvent("add", hid, "hid", {"HID_ID=0003:0000046D:0000C31C", "HID_NAME=Announced name"}));
    core.Handle(KernelEvent("add", kBus2Hidraw, "hidraw", {"DEVNAME=hidraw1"}));
    core.Handle(KernelEvent("add", kBluetoothHid, "hid", {"HID_ID=0005:0000046D:0000B343", "HID_NAME=Announced keys"}));
    core.Handle(KernelEvent("add", kBluetoothHid + "/hidraw/hidraw5", "hidraw", {"DEVNAME=hidraw5"}));
    // Unplugged and plugged again without the HID device's add heard: the file is read.
    core.Handle(KernelEvent("remove", kBus2Hidraw, "hidraw"));
    core.Handle(KernelEvent("remove", hid, "hid"));
    core.Handle(KernelEvent("add", kBus2Hidraw, "hidraw", {"DEVNAME=hidraw1"}));

    ASSERT_EQ(recorder.arrivals.size(), 4u);
    EXPECT_EQ(recorder.arrivals[1].friendlyName, "Announced name");
    EXPECT_EQ(recorder.arrivals[1].location, "2-2.3");
    EXPECT_EQ(recorder.arrivals[2].friendlyName, "Announced keys");
    EXPECT_EQ(records[2].productId, 0xB343);  // the identity announced, not the file's
    EXPECT_EQ(records[2].vendorId, 0x046D);
    EXPECT_EQ(recorder.arrivals[3].friendlyName, "Name in the file");
}

}  // namespace
}  // namespace dw::linux_test
