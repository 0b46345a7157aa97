// A device's details through the handle interface, on the simulated machine: every kind the
// start lists gives its location (the controller included), interface number, friendly name or
// description, parent USB device and bus speed, by devwatch_get_details and beside the records
// of devwatch_list alike; a live arrival brings its details and its removal takes them away;
// devices on equal port paths of two controllers have different locations; unreadable parts
// stay empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;
using namespace dw::platform;

// One row per interface, not per device: the webcam has three. The path is both the key for the
// lookup and the text expected in the listing. There is no bus number here because ExpectDetails
// expects 0 throughout.
struct ExpectedDetails {
    std::string interfacePath;
    std::int32_t interfaceNumber;
    std::int32_t busSpeed;
    std::string location;
    std::string friendlyName;
    std::string parentInstanceId;
};

// The filler makes a field the library leaves alone stand out: an untouched 32-bit number would
// read 0x5A5A5A5A, which is 1515870810, and not a plausible 0. The size is set after the fill
// because the call needs the real one.
devwatch_details EmptyDetails() {
    devwatch_details details;
    std::memset(&details, 0x5A, sizeof details);  // every field must be written
    details.size = sizeof details;
    return details;
}

// All checks are EXPECTs, so one run reports every field that differs. The trace names the call
// and the interface, since the same rows are checked through both the lookup and the listing. The
// size must still be the full one after the call.
void ExpectDetails(const devwatch_details& got, const ExpectedDetails& expected, const std::string& where) {
    SCOPED_TRACE(where + ": " + expected.interfacePath);
    EXPECT_EQ(got.size, sizeof(devwatch_details));
    EXPECT_EQ(got.interface_number, expected.interfaceNumber);
    EXPECT_EQ(got.bus_speed, expected.busSpeed);
    EXPECT_EQ(got.bus_number, 0);
    EXPECT_EQ(std::string(got.location), expected.location);
    EXPECT_EQ(std::string(got.friendly_name), expected.friendlyName);
    EXPECT_EQ(std::string(got.parent_instance_id), expected.parentInstanceId);
}

// Folds every result other than DEVWATCH_OK into "no details", which suits polling. A test that
// cares about the exact error calls devwatch_get_details itself.
std::optional<devwatch_details> DetailsOf(const std::string& path) {
    devwatch_details details = EmptyDetails();
    if (devwatch_get_details(path.c_str(), &details) != DEVWATCH_OK) return std::nullopt;
    return details;
}

// The realistic machine's devices as the start lists them, with their details: the first
// controller sits at PCI device 0x14, the hub on its root port 1.
std::vector<ExpectedDetails> ExpectedStartDetails(const e2e::World& w) {
    // In PCI(1400) the first two hex digits are the device and the last two the function. Each
    // further "#USB(n)" is one port on the way down, so the keyboard on port 1 of the hub on root
    // port 1 ends in "#USB(1)#USB(1)".
    const std::string controller = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
    const std::string keyboard = sim::DeviceIdOf(w.keyboard);
    const std::string webcam = sim::DeviceIdOf(w.webcam);
    const std::string adapter = sim::DeviceIdOf(w.serialAdapter);
    // A device has a separate path for each interface class, so a key needs both the node and the
    // class.
    const auto path = [](sim::NodeId node, const GUID& cls) { return e2e::InterfaceOf(node, cls).path; };
    // The order of the rows matters: the listing test compares them index by index. They go by
    // class, first usb, then serial ports, HID and capture. An interface number of -1 means there
    // is none, while 0 is a real one, as the webcam's capture function shows.
    return {
        {path(w.keyboard, GUID_DEVINTERFACE_USB_DEVICE), -1, DEVWATCH_SPEED_HIGH, controller + "#USB(1)#USB(1)",
         "USB Input Device", keyboard},
        {path(w.webcam, GUID_DEVINTERFACE_USB_DEVICE), -1, DEVWATCH_SPEED_HIGH, controller + "#USB(1)#USB(2)",
         "USB Composite Device", webcam},
        {path(w.serialAdapter, GUID_DEVINTERFACE_USB_DEVICE), -1, DEVWATCH_SPEED_HIGH, controller + "#USB(2)",
         "USB Serial Device (COM7)", adapter},
        {path(w.serialAdapter, GUID_DEVINTERFACE_COMPORT), -1, DEVWATCH_SPEED_HIGH, controller + "#USB(2)",
         "USB Serial Device (COM7)", adapter},
        // A serial port on a PCI card is on no USB bus: its name only.
        {path(w.com1, GUID_DEVINTERFACE_COMPORT), -1, DEVWATCH_SPEED_UNKNOWN, "", "PCI Serial Port (COM1)", ""},
        // A HID collection belongs to the USB device above it; the webcam's is its function 3.
        {path(w.keyboard, GUID_DEVINTERFACE_HID), -1, DEVWATCH_SPEED_HIGH, controller + "#USB(1)#USB(1)",
         "HID-compliant device", keyboard},
        {path(w.webcam, GUID_DEVINTERFACE_HID), 3, DEVWATCH_SPEED_HIGH, controller + "#USB(1)#USB(2)",
         "HID-compliant device", webcam},
        {path(w.webcam, KSCATEGORY_CAPTURE), 0, DEVWATCH_SPEED_HIGH, controller + "#USB(1)#USB(2)", "USB Video Device",
         webcam},
    };
}

class DeviceDetailsTest : public e2e::LibraryTest {
protected:
    // The tests open the library without closing it, and a failed ASSERT can leave a test early.
    // Closing until the call is refused undoes however many opens there were, and it has to happen
    // before the base fixture's own teardown.
    void TearDown() override {
        while (devwatch_close() == DEVWATCH_OK) {
        }
        e2e::LibraryTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(BothPathForms, DeviceDetailsTest, e2e::PathForms(), e2e::PathFormName);

TEST_P(DeviceDetailsTest, EveryKindTheStartListsHasItsDetailsByPathAndInTheListing) {
    const e2e::World world = e2e::BuildWorld();
    const std::vector<ExpectedDetails> expected = ExpectedStartDetails(world);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);

    for (const ExpectedDetails& device : expected) {
        const std::optional<devwatch_details> got = DetailsOf(device.interfacePath);
        ASSERT_TRUE(got) << device.interfacePath;
        ExpectDetails(*got, device, "devwatch_get_details");
    }

    // There is room for two more records than expected, 10 for the 8 rows, so a surplus record
    // shows up as a wrong count and not as a buffer that is too small.
    std::vector<UsbInfo> records(expected.size() + 2);
    // Each entry needs its size filled in before the call, not just the first one.
    std::vector<devwatch_details> details(records.size(), EmptyDetails());
    std::int32_t count = 0;
    ASSERT_EQ(devwatch_list(nullptr, records.data(), details.data(), static_cast<std::int32_t>(records.size()), &count),
              DEVWATCH_OK);
    ASSERT_EQ(static_cast<std::size_t>(count), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The listing keeps the order of the arrivals; each record's details sit at its index.
        EXPECT_EQ(std::string(records[i].interfacePath), expected[i].interfacePath) << i;
        ExpectDetails(details[i], expected[i], "devwatch_list, entry " + std::to_string(i));
    }
}

// The camera is plugged in after the open, so its details come by way of the arrival and not from
// the listing at start.
TEST_P(DeviceDetailsTest, ALiveArrivalBringsItsDetailsAndItsRemovalTakesThemAway) {
    const e2e::World world = e2e::BuildWorld();
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    const sim::NodeId camera = sim::Plug(sim::Port(world.controller.rootHub, 3), e2e::LiveCamera());
    const std::string capture = e2e::InterfaceOf(camera, KSCATEGORY_CAPTURE).path;
    const std::string hid = e2e::InterfaceOf(camera, GUID_DEVINTERFACE_HID).path;
    // The arrival may be handled after Plug has returned, so the test polls. It waits for both
    // interfaces because one can be known before the other.
    ASSERT_TRUE(e2e::Eventually([&] { return DetailsOf(capture) && DetailsOf(hid); }));

    const std::string location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
    ExpectDetails(*DetailsOf(capture),
                  {capture, 0, DEVWATCH_SPEED_HIGH, location, "USB Video Device", sim::DeviceIdOf(camera)}, "capture");
    ExpectDetails(*DetailsOf(hid),
                  {hid, 2, DEVWATCH_SPEED_HIGH, location, "HID-compliant device", sim::DeviceIdOf(camera)}, "HID");

    sim::Unplug(camera);
    ASSERT_TRUE(e2e::Eventually([&] { return !DetailsOf(capture) && !DetailsOf(hid); }));
    devwatch_details details = EmptyDetails();
    // DetailsOf hides which error came back, so this direct call pins it to "not found".
    EXPECT_EQ(devwatch_get_details(capture.c_str(), &details), DEVWATCH_ERROR_NOT_FOUND);
    std::int32_t count = 0;
    // With no buffers and a capacity of 0 the call works as a count query: it reports a too small
    // buffer and still sets the count. A record of the camera left behind would make that count
    // larger than the one at start.
    ASSERT_EQ(devwatch_list(nullptr, nullptr, nullptr, 0, &count), DEVWATCH_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(static_cast<std::size_t>(count), e2e::kInitialCount);
}

// The adapters have the same identifiers and both sit on port 1 of a root hub, so the port path
// cannot separate them. The location can: the controllers are at PCI(1400) and PCI(1500). The
// different serial numbers A1 and B2 keep the parent instance ids apart.
TEST_P(DeviceDetailsTest, AdaptersOnPortOneOfTwoControllersShareThePortPathButNotTheLocation) {
    const sim::ControllerRef first = sim::AddHostController();
    const sim::ControllerRef second = sim::AddHostController();
    const sim::NodeId a =
        sim::AddDevice(sim::Port(first.rootHub, 1), sim::UsbDevice(0x0403, 0x6001).Strings("FTDI", "UART", "A1"));
    const sim::NodeId b =
        sim::AddDevice(sim::Port(second.rootHub, 1), sim::UsbDevice(0x0403, 0x6001).Strings("FTDI", "UART", "B2"));
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);

    UsbInfo records[2];
    devwatch_details details[2] = {EmptyDetails(), EmptyDetails()};
    std::int32_t count = 0;
    // The capacity equals the number of devices; an exact fit counts as success.
    ASSERT_EQ(devwatch_list(nullptr, records, details, 2, &count), DEVWATCH_OK);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(records[0].portPath, "1");
    EXPECT_STREQ(records[1].portPath, "1");
    EXPECT_STREQ(details[0].location, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)");
    EXPECT_STREQ(details[1].location, "PCIROOT(0)#PCI(1500)#USBROOT(0)#USB(1)");
    EXPECT_EQ(std::string(details[0].parent_instance_id), sim::DeviceIdOf(a));
    EXPECT_EQ(std::string(details[1].parent_instance_id), sim::DeviceIdOf(b));
}

// The bus speed as the port's connection answers it, and what stays empty when a part cannot
// be read.
struct SpeedRow {
    const char* name;
    sim::UsbDeviceSpec device;
    bool rejectEx;  // the hub answers only the older connection request
    std::int32_t speed;
};

// Works on its own copy and returns it, so a changed spec can be written directly inside the table
// below.
sim::UsbDeviceSpec WithBcdUsb(sim::UsbDeviceSpec device, WORD bcdUSB) {
    device.bcdUSB = bcdUSB;
    return device;
}

// The rows without an explicit speed get theirs from the USB version: 0x0110 is binary coded
// decimal for 1.10 and gives full speed, the default spec gives high speed. The last row uses that
// same default spec, but through the older request its speed comes out as unknown instead of being
// guessed.
const SpeedRow kSpeedRows[] = {
    {"LowSpeed", sim::UsbDevice(0x046D, 0xC077).Speed(sim::UsbSpeed::Low), false, DEVWATCH_SPEED_LOW},
    {"FullSpeed", sim::UsbDevice(0x046D, 0xC077).Speed(sim::UsbSpeed::Full), false, DEVWATCH_SPEED_FULL},
    {"HighSpeed", sim::UsbDevice(0x046D, 0xC077).Speed(sim::UsbSpeed::High), false, DEVWATCH_SPEED_HIGH},
    {"SuperSpeed", sim::UsbDevice(0x046D, 0xC077).Speed(sim::UsbSpeed::Super), false, DEVWATCH_SPEED_SUPER},
    {"Usb11DeviceIsFullSpeed", WithBcdUsb(sim::UsbDevice(0x046D, 0xC077), 0x0110), false, DEVWATCH_SPEED_FULL},
    {"Usb20DeviceIsHighSpeed", sim::UsbDevice(0x046D, 0xC077), false, DEVWATCH_SPEED_HIGH},
    // The older request says only whether a device is low speed.
    {"OlderRequestLowSpeed", sim::UsbDevice(0x046D, 0xC077).Speed(sim::UsbSpeed::Low), true, DEVWATCH_SPEED_LOW},
    {"OlderRequestOtherwiseUnknown", sim::UsbDevice(0x046D, 0xC077), true, DEVWATCH_SPEED_UNKNOWN},
};

class DeviceSpeedTest : public e2e::LibraryRowTest<SpeedRow> {
protected:
    // The table tests have a different base fixture, so the closing loop is needed here as well.
    void TearDown() override {
        while (devwatch_close() == DEVWATCH_OK) {
        }
        e2e::LibraryRowTest<SpeedRow>::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(Rows, DeviceSpeedTest, e2e::RowsOnBothForms(kSpeedRows), e2e::RowFormName<SpeedRow>);

TEST_P(DeviceSpeedTest, TheBusSpeedIsThePortsConnectionSpeed) {
    const sim::ControllerRef controller = sim::AddHostController();
    const sim::NodeId device = sim::AddDevice(sim::Port(controller.rootHub, 2), TableRow().device);
    // Set before the open, because the speed is read while the start lists the device.
    if (TableRow().rejectEx) sim::RejectExConnectionRequest(controller.rootHub);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    const std::optional<devwatch_details> got = DetailsOf(e2e::InterfaceOf(device, GUID_DEVINTERFACE_USB_DEVICE).path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bus_speed, TableRow().speed);
    // Checked for each row, so a speed that stays unknown must not cost the device its location.
    EXPECT_STREQ(got->location, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)");
}

TEST_P(DeviceDetailsTest, AnUnreadablePartStaysEmptyAndTheOthersAreGiven) {
    const sim::ControllerRef controller = sim::AddHostController();
    sim::UsbDeviceSpec described = sim::UsbDevice(0x2341, 0x0043);
    // Both name properties are removed because friendly_name may be filled from either the
    // friendly name or the description. The spec has to be changed before AddDevice builds the
    // device from it.
    described.node.Remove(sim::SPDRP_LOCATION_PATHS).Remove(SPDRP_FRIENDLYNAME).Remove(SPDRP_DEVICEDESC);
    const sim::NodeId device = sim::AddDevice(sim::Port(controller.rootHub, 1), described);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    const std::string path = e2e::InterfaceOf(device, GUID_DEVINTERFACE_USB_DEVICE).path;
    const std::optional<devwatch_details> got = DetailsOf(path);
    ASSERT_TRUE(got);
    // Location and name are empty, yet the speed and the parent's id are still there: one failed
    // read does not end the collecting of the others.
    ExpectDetails(*got, {path, -1, DEVWATCH_SPEED_HIGH, "", "", sim::DeviceIdOf(device)}, "unreadable parts");
}

}  // namespace
