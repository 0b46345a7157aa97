// A start's reading of every device: side by side (the library's) and one request at a time
// (the serial reading it is held to) give the same entries, and neither lets an answer make a
// record wrong: a request that failed once is asked again for the next entry that needs it,
// and a device that replaced another on its port during the listing gets none of the old one's
// answers. Side by side, the requests of different devices are in flight together. A device
// that did not answer is remembered as silent, so the arrivals of its other interfaces do not
// wait for it again, and a device that answers every request slowly is cut off once its
// requests have used its budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "windows/discovery/interface_enumeration.h"
#include "windows/discovery/silent_devices.h"
#include "windows/discovery/watched_classes.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using namespace std::chrono_literals;
using dw::discovery::DeviceEntry;
using dw::discovery::WatchedClassListing;
using sim::NodeId;
using sim::Port;
namespace p = dw::platform;

struct Reading {
    const char* name;
    bool serial;
};

const Reading kReadings[] = {{"SideBySide", false}, {"Serial", true}};

class StartReading : public SimWorldTest<::testing::TestWithParam<Reading>> {
protected:
    void SetUp() override {
        SimWorldTest::SetUp();
        dw::discovery::UseReadingForTesting(GetParam().serial ? dw::discovery::Reading::OneAtATime
                                                              : dw::discovery::Reading::SideBySide);
    }
    void TearDown() override {
        dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide);
        sim::SetCallHook({});
        SimWorldTest::TearDown();
    }
};

// A composite camera: its USB-device interface, an HID function and a capture function, all
// read from one port. Its product string fails the first time it is asked for: only the first
// of its records (the USB device, listed first) goes without it.
TEST_P(StartReading, AnAnswerThatFailedOnceIsAskedAgainForTheNextEntry) {
    const sim::ControllerRef hc = sim::AddHostController();
    const NodeId hub = sim::AddHub(Port(hc.rootHub, 1), sim::Hub(4));
    sim::AddDevice(
        Port(hub, 2),
        sim::UsbDevice(0x046D, 0x0825).Strings("Logitech", "Webcam C270", "CAM1").HidFunction(0).CaptureFunction(1));
    sim::Fault once;
    once.ops = {sim::Op::DeviceIoControl};
    once.node = hub;
    once.port = 2;
    once.code = p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
    once.descriptorIndex = 2;  // the product string
    once.times = 1;
    sim::InjectFault(once);

    const WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    ASSERT_EQ(listed.usbDevices.size(), 1u);
    ASSERT_EQ(listed.hidDevices.size(), 1u);
    ASSERT_EQ(listed.captureDevices.size(), 1u);
    EXPECT_EQ(listed.usbDevices[0].product, "");
    EXPECT_EQ(listed.hidDevices[0].product, "Webcam C270");
    EXPECT_EQ(listed.captureDevices[0].product, "Webcam C270");
    for (const DeviceEntry* entry : {&listed.usbDevices[0], &listed.hidDevices[0], &listed.captureDevices[0]}) {
        EXPECT_EQ(entry->manufacturer, "Logitech");
        EXPECT_EQ(entry->serialNumber, "CAM1");
    }
}

// A bootloader re-enumerates as its application while the start lists: the USB-device class
// was listed with the bootloader on the port, the HID class finds the application there. The
// application's record carries its own identifiers and strings, none of the bootloader's.
TEST_P(StartReading, ADeviceThatReplacedAnotherOnItsPortGetsNoneOfItsAnswers) {
    const sim::ControllerRef hc = sim::AddHostController();
    const NodeId bootloader = sim::AddDevice(
        Port(hc.rootHub, 1), sim::UsbDevice(0x03EB, 0x6124).Strings("Atmel", "Bootloader", "BL01").Hid());
    NodeId application = sim::kNoNode;
    const std::thread::id lister = std::this_thread::get_id();
    int classSets = 0;
    sim::SetCallHook([&](sim::Op op) {
        if (std::this_thread::get_id() != lister || op != sim::Op::SetupDiGetClassDevsA) return;
        if (++classSets != 3) return;  // the HID class, after the COM ports and USB devices
        std::thread([&] {
            sim::Remove(bootloader);
            application = sim::AddDevice(Port(hc.rootHub, 1),
                                         sim::UsbDevice(0x03EB, 0x2FF4).Strings("Atmel", "Application", "APP1").Hid());
        }).join();
    });
    const WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    sim::SetCallHook({});

    ASSERT_EQ(listed.usbDevices.size(), 1u);
    EXPECT_EQ(listed.usbDevices[0].productId, 0x6124) << "listed and read before the swap";
    ASSERT_EQ(listed.hidDevices.size(), 1u);
    const DeviceEntry& hid = listed.hidDevices[0];
    EXPECT_NE(hid.instanceId.find("PID_2FF4"), std::string::npos) << hid.instanceId;
    EXPECT_EQ(hid.vendorId, 0x03EB);
    EXPECT_EQ(hid.productId, 0x2FF4);
    EXPECT_EQ(hid.product, "Application");
    EXPECT_EQ(hid.serialNumber, "APP1");
    EXPECT_NE(application, sim::kNoNode);
}

INSTANTIATE_TEST_SUITE_P(Readings, StartReading, ::testing::ValuesIn(kReadings), CaseName<Reading>);

class SideBySideTest : public SimWorldTest<> {
protected:
    void TearDown() override {
        sim::SetCallHook({});
        dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide);
        SimWorldTest::TearDown();
    }
};

// Fourteen devices on two hubs, every string request costing 50 ms on the bus: the start has
// requests of several devices in flight at once, and gives, entry for entry, what the serial
// reading gives.
TEST_F(SideBySideTest, AStartReadsDifferentDevicesSideBySideAndGivesTheSerialEntries) {
    const sim::ControllerRef hc = sim::AddHostController();
    for (p::ULONG h = 1; h <= 2; ++h) {
        const NodeId hub = sim::AddHub(Port(hc.rootHub, h), sim::Hub(7));
        for (p::ULONG port = 1; port <= 7; ++port) {
            const auto n = static_cast<std::uint16_t>(10 * h + port);
            sim::UsbDeviceSpec device = NumberedDevice(n);
            if (port % 3 == 0) device.Hid();
            if (port % 3 == 1) device.HidFunction(0).CaptureFunction(1);
            sim::AddDevice(Port(hub, port), device);
        }
    }
    sim::SetIoctlCost(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 50ms);
    const std::thread::id lister = std::this_thread::get_id();
    std::atomic<std::uint64_t> mostRunning{0};
    sim::SetCallHook([&](sim::Op op) {
        if (std::this_thread::get_id() != lister || op != sim::Op::DeviceIoControl) return;
        const std::uint64_t running = sim::OverlappedRequestCounts().running;
        if (running > mostRunning) mostRunning = running;
    });
    const WatchedClassListing sideBySide = dw::discovery::ListWatchedClasses();
    sim::SetCallHook({});
    EXPECT_GE(mostRunning.load(), 2u) << "requests of different devices were in flight together";
    EXPECT_LT(mostRunning.load(), dw::discovery::kRequestsInFlight);

    sim::SetCostMode(sim::CostMode::AccountOnly);
    dw::discovery::UseReadingForTesting(dw::discovery::Reading::OneAtATime);
    const WatchedClassListing serial = dw::discovery::ListWatchedClasses();
    const auto same = [](const std::vector<DeviceEntry>& a, const std::vector<DeviceEntry>& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            ExpectSameEntry(a[i], b[i], std::string(what) + " " + a[i].interfacePath);
    };
    same(sideBySide.usbDevices, serial.usbDevices, "usb");
    same(sideBySide.hidDevices, serial.hidDevices, "hid");
    same(sideBySide.captureDevices, serial.captureDevices, "capture");
    same(sideBySide.comPorts, serial.comPorts, "com");
    EXPECT_EQ(sideBySide.usbDevices.size(), 14u);
    EXPECT_EQ(sideBySide.usbDevices[13].product, "Thing 27");
}

// The interface paths of a node's interfaces of the class, in order.
std::vector<std::string> PathsBelow(NodeId node, const p::GUID& interfaceClass) {
    std::vector<std::string> paths;
    for (const sim::InterfaceInfo& info : sim::InterfacesOf(node, interfaceClass)) paths.push_back(info.path);
    return paths;
}

DeviceEntry Arrival(const p::GUID& interfaceClass, const std::string& path) {
    return dw::discovery::ReadFirstMatchingDevice(interfaceClass, path,
                                                  [&path](const std::string& candidate) { return candidate == path; });
}

// A composite device with seven HID functions that answers nothing: the first arrival waits
// for it once; the other six, and its own USB-device interface, are read without a request to
// it, while its neighbour answers as ever.
TEST_F(SideBySideTest, ADeviceThatDidNotAnswerIsNotWaitedForAgain) {
    const sim::ControllerRef hc = sim::AddHostController();
    const NodeId hub = sim::AddHub(Port(hc.rootHub, 1), sim::Hub(4));
    sim::UsbDeviceSpec pad = sim::UsbDevice(0x0EEF, 0x0005).Strings("Maker", "Control pad", "PAD1");
    for (sim::BYTE function = 0; function < 7; ++function) pad.HidFunction(function);
    const NodeId dead = sim::AddDevice(Port(hub, 2), pad);
    const NodeId neighbour = sim::AddDevice(Port(hub, 3), NumberedDevice(3).Hid());
    sim::StallDevice(dead, sim::FaultEffect::Hang);
    const std::uint64_t cancelledBefore = sim::OverlappedRequestCounts().cancelled;

    const std::vector<std::string> functions = PathsBelow(dead, p::GUID_DEVINTERFACE_HID);
    ASSERT_EQ(functions.size(), 7u);
    for (const std::string& path : functions) {
        const DeviceEntry entry = Arrival(p::GUID_DEVINTERFACE_HID, path);
        EXPECT_EQ(entry.interfacePath, path);
        EXPECT_EQ(entry.portPath, "1.2");
        EXPECT_EQ(entry.vendorId, 0) << "its connection was never answered";
    }
    const RequestLog log;
    EXPECT_EQ(Arrival(p::GUID_DEVINTERFACE_USB_DEVICE, sim::InterfacePathOf(dead, p::GUID_DEVINTERFACE_USB_DEVICE))
                  .interfacePath,
              sim::InterfacePathOf(dead, p::GUID_DEVINTERFACE_USB_DEVICE));
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled - cancelledBefore, 1u) << "one deadline for the device";
    for (const auto& [key, count] : log.counts())
        EXPECT_FALSE(std::get<0>(key) == hub && std::get<2>(key) == 2) << "asked the silent device again";
    EXPECT_EQ(Arrival(p::GUID_DEVINTERFACE_HID, PathsBelow(neighbour, p::GUID_DEVINTERFACE_HID).at(0)).product,
              "Thing 3");
}

// A device that answers every request after 900 ms, within the deadline: its requests in one
// read are cut off once they have used its budget (the connection and the language list, then
// the manufacturer's string is given what is left and times out), and its other interfaces are
// not read from it again.
TEST_F(SideBySideTest, ASlowDeviceIsCutOffWhenItsBudgetIsUsed) {
    static_assert(dw::discovery::kDeviceReadBudget < 3 * 900ms && dw::discovery::kDeviceReadBudget > 2 * 900ms,
                  "the budget holds two of the device's answers, not three");
    const sim::ControllerRef hc = sim::AddHostController();
    const NodeId slow = sim::AddDevice(Port(hc.rootHub, 1), NumberedDevice(1).HidFunction(0).HidFunction(1));
    sim::StallDevice(slow, sim::FaultEffect::Delay, 900ms);
    const std::uint64_t cancelledBefore = sim::OverlappedRequestCounts().cancelled;

    const RequestLog log;
    const DeviceEntry entry =
        Arrival(p::GUID_DEVINTERFACE_USB_DEVICE, sim::InterfacePathOf(slow, p::GUID_DEVINTERFACE_USB_DEVICE));
    EXPECT_EQ(entry.vendorId, 0xA001) << "the connection came within the budget";
    EXPECT_EQ(entry.manufacturer, "");
    EXPECT_EQ(entry.product, "");
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 2) << "the language list and one string";
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled - cancelledBefore, 1u);

    for (const std::string& path : PathsBelow(slow, p::GUID_DEVINTERFACE_HID))
        EXPECT_EQ(Arrival(p::GUID_DEVINTERFACE_HID, path).interfacePath, path);
    EXPECT_EQ(log.Total(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 2) << "nothing more asked of it";
}

}  // namespace
}  // namespace dw_test
