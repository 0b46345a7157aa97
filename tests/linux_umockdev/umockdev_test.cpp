// libdevwatch.so in a umockdev test bed, through its exports: the recordings of real machines
// (tests/linux_umockdev/recordings, each naming its source) listed with both event sources, and
// devices plugged and unplugged live through umockdev's uevents, which are udev's (the
// automatic choice of the source takes udev's monitor in the bed). Runs under
// umockdev-wrapper, which redirects /sys and /dev and the uevent sockets into the bed.
#include <gtest/gtest.h>

#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"
#include "linux/details_expectation.h"
#include "linux/heard_events.h"
#include "linux/record_expectation.h"

namespace dw::linux_test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// A recording without its header of # lines (which umockdev does not take).
std::string Recording(const std::string& name) {
    std::ifstream in(std::string(DW_RECORDINGS_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        text += line + "\n";
    }
    return text;
}

// A test bed holding the devices of one description, removed again at the end.
class TestBed {
public:
    explicit TestBed(const std::string& description) : bed_(umockdev_testbed_new()) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(bed_, description.c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
        }
    }
    ~TestBed() { g_object_unref(bed_); }
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    UMockdevTestbed* Get() const { return bed_; }

private:
    UMockdevTestbed* bed_;
};

std::vector<Expected> Present() {
    std::vector<UsbInfo> records(64);
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(records.data(), static_cast<std::int32_t>(records.size()), &total);
    std::vector<Expected> present;
    for (std::int32_t i = 0; i < copied; ++i) present.push_back(FromRecord(records[static_cast<std::size_t>(i)]));
    return present;
}

// The details of every present record, through the listing of the handle interface.
std::vector<ExpectedDetails> PresentDetails() {
    std::vector<UsbInfo> records(64);
    std::vector<devwatch_details> details(records.size());
    details[0].size = sizeof(devwatch_details);
    std::int32_t count = 0;
    const std::int32_t status =
        devwatch_list(nullptr, records.data(), details.data(), static_cast<std::int32_t>(records.size()), &count);
    EXPECT_EQ(status, DEVWATCH_OK) << devwatch_status_name(status);
    std::vector<ExpectedDetails> present;
    for (std::int32_t i = 0; i < count && status == DEVWATCH_OK; ++i) {
        present.push_back(FromDetails(records[static_cast<std::size_t>(i)], details[static_cast<std::size_t>(i)]));
    }
    return present;
}

const std::string kYubiBus = "/devices/pci0000:00/0000:00:08.1/0000:05:00.3/usb1";
const std::string kKinesisBus = "/devices/pci0000:00/0000:00:1a.0/usb1";

Expected Usb(std::uint16_t vid, std::uint16_t pid, std::uint16_t bcd, const char* product, const char* manufacturer,
             const char* node, const char* port, const char* hub, const std::string& devpath) {
    return {UsbDevice, vid, pid, bcd, product, manufacturer, "", node, port, hub, "", "/sys" + devpath};
}

// The QEMU guest's recording: its USB serial adapter, its gadget, vivid and snd-aloop.
const std::string kGuestFtdi = "/devices/pci0000:00/0000:00:02.0/usb1/1-3";
const std::string kGuestGadget = "/devices/platform/dummy_hcd.0/usb3/3-1";
const char* const kGadgetProduct = "DW \xC2\xABSerial+HID\xC2\xBB \xF0\x9F\x98\x80";
const char* const kGadgetMaker = "Gadget Werkst\xC3\xA4tte";
const char* const kGadgetSerial = "GW-\xC3\x84\xC3\x96\xC3\x9C-0042";

Expected Com(Expected usb, const char* node, const std::string& devpath) {
    usb.type = ComPort;
    usb.interfacePath = node;
    usb.comPortName = node;
    usb.instanceId = "/sys" + devpath;
    return usb;
}

Expected Capture(const char* node, const std::string& devpath) {
    return {CaptureDevice, 0, 0, 0, "", "", "", node, "", "", "", "/sys" + devpath};
}

const Expected kFtdi{UsbDevice,
                     0x0403,
                     0x6001,
                     0x0400,
                     "QEMU USB SERIAL",
                     "QEMU",
                     "DWSER1",
                     "/dev/bus/usb/001/005",
                     "3",
                     "",
                     "",
                     "/sys" + kGuestFtdi};
const Expected kGadget{UsbDevice,
                       0x1209,
                       0xd0e5,
                       0x0310,
                       kGadgetProduct,
                       kGadgetMaker,
                       kGadgetSerial,
                       "/dev/bus/usb/003/002",
                       "1",
                       "",
                       "",
                       "/sys" + kGuestGadget};

std::vector<Expected> GuestRecords(bool withVideo) {
    std::vector<Expected> records = {kFtdi, kGadget,
                                     Com(kGadget, "/dev/ttyACM0", kGuestGadget + "/3-1:1.0/tty/ttyACM0"),
                                     Com(kFtdi, "/dev/ttyUSB0", kGuestFtdi + "/1-3:1.0/ttyUSB0/tty/ttyUSB0")};
    if (withVideo) records.push_back(Capture("/dev/video0", "/devices/platform/vivid.0/video4linux/video0"));
    records.push_back(Capture("/dev/snd/pcmC0D0c", "/devices/platform/snd_aloop.0/sound/card0/pcmC0D0c"));
    records.push_back(Capture("/dev/snd/pcmC0D1c", "/devices/platform/snd_aloop.0/sound/card0/pcmC0D1c"));
    return records;
}

const struct {
    const char* recording;
    std::vector<Expected> records;  // in start-up order
} kRecordings[] = {
    {"yubikey-fido2.umockdev",
     {Usb(0x0bda, 0x5411, 0x0104, "4-Port USB 2.0 Hub", "Generic", "/dev/bus/usb/001/002", "2", "", kYubiBus + "/1-2"),
      Usb(0x1050, 0x0120, 0x0512, "Security Key by Yubico", "Yubico", "/dev/bus/usb/001/012", "2.3", "2",
          kYubiBus + "/1-2/1-2.3"),
      {HidDevice, 0x1050, 0x0120, 0x0512, "Security Key by Yubico", "Yubico", "", "/dev/hidraw5", "2.3", "2", "",
       "/sys" + kYubiBus + "/1-2/1-2.3/1-2.3:1.0/0003:1050:0120.000A/hidraw/hidraw5"}}},
    {"kinesis-keyboard.umockdev",
     {Usb(0x8087, 0x0020, 0x0000, "", "", "/dev/bus/usb/001/002", "1", "", kKinesisBus + "/1-1"),
      Usb(0x17ef, 0x1005, 0x0001, "", "", "/dev/bus/usb/001/004", "1.5", "1", kKinesisBus + "/1-1/1-1.5"),
      Usb(0x05f3, 0x0081, 0x0320, "Kinesis Keyboard Hub", "PI Engineering", "/dev/bus/usb/001/007", "1.5.4", "1.5",
          kKinesisBus + "/1-1/1-1.5/1-1.5.4"),
      Usb(0x05f3, 0x0007, 0x0320, "", "", "/dev/bus/usb/001/009", "1.5.4.2", "1.5.4",
          kKinesisBus + "/1-1/1-1.5/1-1.5.4/1-1.5.4.2")}},
    {"goodix-fingerprint.umockdev",
     {{UsbDevice, 0x27c6, 0x60a2, 0x0100, "Goodix USB2.0 MISC", "Goodix Technology Co., Ltd.",
       "UIDCBEE4D7B_XXXX_MOC_B0", "/dev/bus/usb/001/003", "8", "", "",
       "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-8"}}},
};

// Serial ports, a video capture node and capture PCMs of real kernel drivers, recorded in the
// QEMU guest. The video node is listed with udev's monitor, whose record of the node tells that
// it captures (ID_V4L_CAPABILITIES); without udevd the capture probe asks the driver, which a
// recording cannot answer, so the kernel source leaves it out.
TEST(LinuxUmockdev, TheGuestsSerialVideoAndSoundNodesAreListedWithEveryField) {
    for (const char* source : {"udev", "kernel"}) {
        SCOPED_TRACE(std::string("source '") + source + "'");
        TestBed bed(Recording("qemu-guest-serial-video-sound.umockdev"));
        setenv("DEVWATCH_LINUX_SOURCE", source, 1);
        DW_Init();
        EXPECT_EQ(Present(), GuestRecords(std::string(source) == "udev"));
        DW_Uninit();
    }
    unsetenv("DEVWATCH_LINUX_SOURCE");
}

TEST(LinuxUmockdev, EachRecordingIsListedWithEveryFieldOnBothSources) {
    for (const auto& r : kRecordings) {
        for (const char* source : {"udev", "kernel", ""}) {
            SCOPED_TRACE(std::string(r.recording) + ", source '" + source + "'");
            TestBed bed(Recording(r.recording));
            setenv("DEVWATCH_LINUX_SOURCE", source, 1);
            DW_Init();
            EXPECT_EQ(Present(), r.records);
            DW_Uninit();
        }
    }
    unsetenv("DEVWATCH_LINUX_SOURCE");
}

// The details read from real machines' trees: the kernel's names of the USB devices and their
// buses, the speed attributes, the interfaces in the folders' names, HID_NAME, a video node's
// name and a sound card's id, on both sources.
TEST(LinuxUmockdev, EachRecordingsDevicesHaveTheirDetailsOnBothSources) {
    const std::string yubikey = kYubiBus + "/1-2/1-2.3";
    const std::string ftdi = "/sys" + kGuestFtdi;
    const std::string gadget = "/sys" + kGuestGadget;
    const char* const kFtdiProduct = "QEMU USB SERIAL";
    const struct {
        const char* recording;
        const char* source;
        std::vector<ExpectedDetails> details;
    } kCases[] = {
        {"yubikey-fido2.umockdev",
         "",
         {{"/sys" + kYubiBus + "/1-2", "1-2", 1, DEVWATCH_SPEED_HIGH, -1, "4-Port USB 2.0 Hub",
           "/sys" + kYubiBus + "/1-2"},
          {"/sys" + yubikey, "1-2.3", 1, DEVWATCH_SPEED_FULL, -1, "Security Key by Yubico", "/sys" + yubikey},
          {"/sys" + yubikey + "/1-2.3:1.0/0003:1050:0120.000A/hidraw/hidraw5", "1-2.3", 1, DEVWATCH_SPEED_FULL, 0,
           "Yubico Security Key by Yubico", "/sys" + yubikey}}},
        {"qemu-guest-serial-video-sound.umockdev",
         "udev",
         {{ftdi, "1-3", 1, DEVWATCH_SPEED_FULL, -1, kFtdiProduct, ftdi},
          {gadget, "3-1", 3, DEVWATCH_SPEED_HIGH, -1, kGadgetProduct, gadget},
          {gadget + "/3-1:1.0/tty/ttyACM0", "3-1", 3, DEVWATCH_SPEED_HIGH, 0, kGadgetProduct, gadget},
          {ftdi + "/1-3:1.0/ttyUSB0/tty/ttyUSB0", "1-3", 1, DEVWATCH_SPEED_FULL, 0, kFtdiProduct, ftdi},
          {"/sys/devices/platform/vivid.0/video4linux/video0", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "vivid-000-vid-cap",
           ""},
          {"/sys/devices/platform/snd_aloop.0/sound/card0/pcmC0D0c", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "Loopback", ""},
          {"/sys/devices/platform/snd_aloop.0/sound/card0/pcmC0D1c", "", 0, DEVWATCH_SPEED_UNKNOWN, -1, "Loopback",
           ""}}},
    };
    for (const auto& c : kCases) {
        for (const char* source : {"udev", "kernel"}) {
            if (!std::string(c.source).empty() && std::string(c.source) != source) continue;
            SCOPED_TRACE(std::string(c.recording) + ", source '" + source + "'");
            TestBed bed(Recording(c.recording));
            setenv("DEVWATCH_LINUX_SOURCE", source, 1);
            DW_Init();
            EXPECT_EQ(PresentDetails(), c.details);
            DW_Uninit();
        }
    }
    unsetenv("DEVWATCH_LINUX_SOURCE");
}

// A keyboard plugged into port 4 of the recorded hub, with its HID node, as umockdev-record
// would write it.
const std::string kKeyboard = kYubiBus + "/1-2/1-2.4";
const std::string kKeyboardHidraw = kKeyboard + "/1-2.4:1.0/0003:046D:C31C.000B/hidraw/hidraw6";
const std::string kKeyboardDescription =
    "P: " + kKeyboard +
    "\n"
    "N: bus/usb/001/013\n"
    "E: DEVNAME=/dev/bus/usb/001/013\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=013\n"
    "E: MAJOR=189\nE: MINOR=12\nE: SUBSYSTEM=usb\n"
    "A: idVendor=046d\\n\nA: idProduct=c31c\\n\nA: bcdDevice=6400\\n\nA: manufacturer=Logitech\\n\n"
    "A: product=USB Keyboard\\n\nA: busnum=1\\n\nA: devnum=13\\n\nA: dev=189:12\\n\n"
    "\n"
    "P: " +
    kKeyboard +
    "/1-2.4:1.0\n"
    "E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nA: bInterfaceClass=03\\n\n"
    "\n"
    "P: " +
    kKeyboard +
    "/1-2.4:1.0/0003:046D:C31C.000B\n"
    "E: HID_ID=0003:0000046D:0000C31C\nE: SUBSYSTEM=hid\n"
    "\n"
    "P: " +
    kKeyboardHidraw +
    "\n"
    "N: hidraw6\n"
    "E: DEVNAME=/dev/hidraw6\nE: MAJOR=240\nE: MINOR=6\nE: SUBSYSTEM=hidraw\nA: dev=240:6\\n\n"
    "\n";

TEST(LinuxUmockdev, DevicesPluggedAndUnpluggedInTheBedArriveAndLeaveWithTheirRecords) {
    unsetenv("DEVWATCH_LINUX_SOURCE");  // the automatic choice: udev's monitor in the bed
    TestBed bed(Recording("yubikey-fido2.umockdev"));
    ForgetHeardEvents();
    DW_RegisterNotification(RecordHeardEvent);
    DW_Init();
    ASSERT_EQ(HeardAfter(0, 3, kGenerous).size(), 3u) << "the start-up arrivals";

    // Plugged: the bed gains the devices, and each is announced, the USB device first.
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(bed.Get(), kKeyboardDescription.c_str(), &error));
    const Expected keyboard =
        Usb(0x046d, 0xc31c, 0x6400, "USB Keyboard", "Logitech", "/dev/bus/usb/001/013", "2.4", "2", kKeyboard);
    Expected hid = keyboard;
    hid.type = HidDevice;
    hid.interfacePath = "/dev/hidraw6";
    hid.instanceId = "/sys" + kKeyboardHidraw;
    umockdev_testbed_uevent(bed.Get(), ("/sys" + kKeyboard).c_str(), "add");
    umockdev_testbed_uevent(bed.Get(), ("/sys" + kKeyboardHidraw).c_str(), "add");
    ASSERT_EQ(HeardAfter(3, 2, kGenerous).size(), 2u) << "the keyboard's arrivals";
    // Its details, read at the arrival: the HID node's from the USB device reported just before.
    devwatch_details details{};
    details.size = sizeof details;
    ASSERT_EQ(devwatch_get_details("/dev/hidraw6", &details), DEVWATCH_OK);
    EXPECT_EQ(RecordFieldText(details.location), "1-2.4");
    EXPECT_EQ(details.bus_number, 1);
    EXPECT_EQ(details.interface_number, 0);
    EXPECT_EQ(RecordFieldText(details.friendly_name), "USB Keyboard");
    EXPECT_EQ(RecordFieldText(details.parent_instance_id), "/sys" + kKeyboard);

    // Unplugged: the node's removal, then the device's, as the kernel sends them; the bed then
    // drops the devices.
    umockdev_testbed_uevent(bed.Get(), ("/sys" + kKeyboardHidraw).c_str(), "remove");
    umockdev_testbed_uevent(bed.Get(), ("/sys" + kKeyboard).c_str(), "remove");
    umockdev_testbed_remove_device(bed.Get(), ("/sys" + kKeyboard).c_str());

    const std::vector<HeardEvent> expected = {{Arrived, keyboard}, {Arrived, hid}, {Removed, hid}, {Removed, keyboard}};
    EXPECT_EQ(HeardAfter(3, 4, kGenerous), expected);
    EXPECT_EQ(Present(), kRecordings[0].records);
    EXPECT_EQ(devwatch_get_details("/dev/hidraw6", &details), DEVWATCH_ERROR_NOT_FOUND);
    DW_Uninit();
    DW_UnregisterNotification(RecordHeardEvent);
}

}  // namespace
}  // namespace dw::linux_test
