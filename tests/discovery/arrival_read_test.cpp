// An arrival reads only its own interface: it opens the interface the message names and reads
// that device, whatever else its class holds, and lists the class only where the listing could
// match another entry. Either way the entry is the one the listing gives. The host controllers
// are remembered between arrivals until one arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "windows/discovery/host_controllers.h"
#include "windows/discovery/interface_enumeration.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw_test {
namespace {

using dw::discovery::DeviceEntry;
using sim::NodeId;
using sim::Port;
namespace p = dw::platform;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The arrival's rule: the entry's path, letter case aside, lies inside the message's.
DeviceEntry Arrival(const p::GUID& interfaceClass, const std::string& message) {
    return dw::discovery::ReadFirstMatchingDevice(interfaceClass, message, [&message](const std::string& path) {
        return Upper(message).find(Upper(path)) != std::string::npos;
    });
}

// What the listing gives for the same message: the serial reading lists the class for every
// arrival.
DeviceEntry ListedArrival(const p::GUID& interfaceClass, const std::string& message) {
    dw::discovery::UseReadingForTesting(dw::discovery::Reading::OneAtATime);
    DeviceEntry entry = Arrival(interfaceClass, message);
    dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide);
    return entry;
}

class ArrivalReadTest : public SimWorldTest<> {
protected:
    void TearDown() override {
        dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide);
        SimWorldTest::TearDown();
    }
};

// The plugged keyboard's arrival in a world of one device and in one of twenty-one: the same
// calls in both, the class never listed.
TEST_F(ArrivalReadTest, AnArrivalReadsItsOwnInterfaceAloneWhateverItsClassHolds) {
    std::map<std::string, std::uint64_t> callsOfTheSmallWorld;
    for (const int others : {0, 20}) {
        sim::Reset();
        dw::discovery::ForgetWhatReadsRemember();
        const sim::ControllerRef hc = sim::AddHostController();
        std::vector<NodeId> hubs;
        for (p::ULONG h = 1; h <= 4; ++h) hubs.push_back(sim::AddHub(Port(hc.rootHub, h), sim::Hub(7)));
        for (int n = 0; n < others; ++n)
            sim::AddDevice(Port(hubs[static_cast<std::size_t>(1 + n / 7)], static_cast<p::ULONG>(1 + n % 7)),
                           NumberedDevice(static_cast<std::uint16_t>(100 + n)).Hid());
        const NodeId keyboard = sim::AddDevice(Port(hubs[0], 5), NumberedDevice(5).Hid());
        const sim::InterfaceInfo hid = sim::InterfacesOf(keyboard, p::GUID_DEVINTERFACE_HID).at(0);

        sim::ResetCounts();
        const DeviceEntry entry = Arrival(p::GUID_DEVINTERFACE_HID, hid.notificationPath);
        const std::map<std::string, std::uint64_t> calls = sim::CallCounts();
        EXPECT_EQ(entry.interfacePath, hid.path);
        EXPECT_EQ(entry.product, "Thing 5");
        EXPECT_EQ(entry.portPath, "1.5");
        EXPECT_EQ(sim::CallCount(sim::Op::SetupDiEnumDeviceInfo), 3u)
            << "its own listing's one device, and the controllers' (one and the end)";
        if (others == 0)
            callsOfTheSmallWorld = calls;
        else
            EXPECT_EQ(calls, callsOfTheSmallWorld) << "the same calls with 20 other devices of the class";
        ExpectSameEntry(entry, ListedArrival(p::GUID_DEVINTERFACE_HID, hid.notificationPath), "against the listing");
    }
}

// Where the listing could match another entry, the class is listed: each case gives what the
// listing gives.
struct FallbackCase {
    const char* name;
    // Builds the world and gives the message's path; the class is the capture class.
    std::function<std::string()> message;
    bool listed;  // the class is listed
};

sim::UsbDeviceSpec Camera(std::uint16_t n) { return NumberedDevice(n).Capture(); }

NodeId BuildCameras() {
    const NodeId rootHub = sim::AddHostController().rootHub;
    sim::AddDevice(Port(rootHub, 1), Camera(1));
    return sim::AddDevice(Port(rootHub, 2), Camera(2));
}

std::string CapturePath(NodeId node) { return sim::InterfacesOf(node, p::KSCATEGORY_CAPTURE).at(0).path; }

const FallbackCase kFallbackCases[] = {
    {"TheNotificationsPath",
     [] { return sim::InterfacesOf(BuildCameras(), p::KSCATEGORY_CAPTURE).at(0).notificationPath; }, false},
    {"InLowerCase",
     [] {
         std::string path = CapturePath(BuildCameras());
         for (char& c : path)
             if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
         return path;
     },
     false},
    {"ItsDevicesSecondInterfaceOfTheClass",
     [] {
         const NodeId rootHub = sim::AddHostController().rootHub;
         sim::AddDevice(Port(rootHub, 1), Camera(1));
         sim::InterfaceSpec still;
         still.classGuid = p::KSCATEGORY_CAPTURE;
         still.referenceString = "\\still";
         const NodeId camera = sim::AddDevice(Port(rootHub, 2), Camera(2).Interface(still));
         return sim::InterfacesOf(camera, p::KSCATEGORY_CAPTURE).at(1).path;
     },
     true},
    {"APathOfAnotherForm",
     [] {
         BuildCameras();
         sim::AddNode(sim::NodeSpec("ROOT\\MEDIA\\0001").Interface(p::KSCATEGORY_CAPTURE, "\\\\?\\root#media#0001"));
         return std::string("\\\\?\\ROOT#MEDIA#0001");
     },
     true},
    {"ADeviceThatHasGone",
     [] {
         const NodeId camera = BuildCameras();
         const std::string path = CapturePath(camera);
         sim::Remove(camera);
         return path;
     },
     true},
    {"ADeviceNoLongerPresent",
     [] {
         const NodeId camera = BuildCameras();
         sim::SetPresent(camera, false);
         return CapturePath(camera);
     },
     true},
    {"MoreThanItsInterfacesPath", [] { return CapturePath(BuildCameras()) + "\\more"; }, true},
};

class ArrivalFallback : public SimWorldTest<::testing::TestWithParam<FallbackCase>> {};

TEST_P(ArrivalFallback, GivesTheListingsEntry) {
    const std::string message = GetParam().message();
    const DeviceEntry listed = ListedArrival(p::KSCATEGORY_CAPTURE, message);
    dw::discovery::RememberHostControllers(dw::discovery::ListHostControllers());
    sim::ResetCounts();
    const DeviceEntry entry = Arrival(p::KSCATEGORY_CAPTURE, message);
    ExpectSameEntry(entry, listed, message);
    // The class listing enumerates every camera and the end of the set; a device's own listing
    // only its one device (the controllers are remembered).
    EXPECT_EQ(sim::CallCount(sim::Op::SetupDiEnumDeviceInfo) > 1, GetParam().listed)
        << sim::CallCount(sim::Op::SetupDiEnumDeviceInfo) << " devices enumerated";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivalFallback, ::testing::ValuesIn(kFallbackCases), CaseName<FallbackCase>);

// The host controllers are listed by the first arrival and remembered: the next arrival lists
// none, until a host controller arrives; a device below a controller that came without a
// message is still read, the controllers listed again.
TEST_F(ArrivalReadTest, TheHostControllersAreRememberedBetweenArrivals) {
    const sim::ControllerRef first = sim::AddHostController();
    const NodeId mouse = sim::AddDevice(Port(first.rootHub, 1), NumberedDevice(1));
    const std::string path = sim::InterfacePathOf(mouse, p::GUID_DEVINTERFACE_USB_DEVICE);
    const auto controllerListings = [&] {
        sim::ResetCounts();
        EXPECT_EQ(Arrival(p::GUID_DEVINTERFACE_USB_DEVICE, path).product, "Thing 1");
        return sim::CallCount(sim::Op::SetupDiGetClassDevsW);
    };
    EXPECT_EQ(controllerListings(), 1u);
    EXPECT_EQ(controllerListings(), 0u);

    const sim::ControllerRef second = sim::AddHostController();
    Arrival(p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER,
            sim::InterfacePathOf(second.controller, p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER));
    EXPECT_EQ(controllerListings(), 1u) << "a host controller arrived";

    const sim::ControllerRef third = sim::AddHostController();
    const NodeId keyboard = sim::AddDevice(Port(third.rootHub, 3), NumberedDevice(3));
    sim::ResetCounts();
    const DeviceEntry entry =
        Arrival(p::GUID_DEVINTERFACE_USB_DEVICE, sim::InterfacePathOf(keyboard, p::GUID_DEVINTERFACE_USB_DEVICE));
    EXPECT_EQ(entry.product, "Thing 3");
    EXPECT_EQ(entry.portPath, "3");
    EXPECT_EQ(sim::CallCount(sim::Op::SetupDiGetClassDevsW), 1u) << "no remembered controller holds it";
}

// The watcher reads arrivals on several threads at once: each read gets its own device, as the
// listing has it, while the others' requests are in flight beside its own (every request takes
// its time on the bus), and a dead device read by two threads at once costs each at most its
// one deadline.
TEST_F(ArrivalReadTest, ArrivalsReadOnSeveralThreadsAtOnceGetTheirOwnDevices) {
    const sim::ControllerRef hc = sim::AddHostController();
    std::vector<NodeId> devices;
    for (p::ULONG h = 1; h <= 3; ++h) {
        const NodeId hub = sim::AddHub(Port(hc.rootHub, h), sim::Hub(7));
        for (p::ULONG port = 1; port <= 4; ++port)
            devices.push_back(
                sim::AddDevice(Port(hub, port), NumberedDevice(static_cast<std::uint16_t>(10 * h + port)).Hid()));
    }
    const NodeId dead = sim::AddDevice(Port(hc.rootHub, 4), NumberedDevice(99).Hid());
    sim::StallDevice(dead, sim::FaultEffect::Hang);
    std::vector<std::string> paths;
    std::vector<DeviceEntry> listed;
    for (const NodeId device : devices) {
        paths.push_back(sim::InterfacesOf(device, p::GUID_DEVINTERFACE_HID).at(0).path);
        listed.push_back(ListedArrival(p::GUID_DEVINTERFACE_HID, paths.back()));
    }
    sim::SetIoctlCost(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, std::chrono::milliseconds(2));
    const std::uint64_t cancelledBefore = sim::OverlappedRequestCounts().cancelled;

    constexpr std::size_t kThreads = 4;
    std::vector<std::vector<DeviceEntry>> read(kThreads);
    std::vector<DeviceEntry> deadRead(2);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < kThreads; ++t)
        readers.emplace_back([&, t] {
            for (std::size_t i = t; i < paths.size(); i += kThreads)
                read[t].push_back(Arrival(p::GUID_DEVINTERFACE_HID, paths[i]));
            if (t < 2)
                deadRead[t] =
                    Arrival(p::GUID_DEVINTERFACE_HID, sim::InterfacesOf(dead, p::GUID_DEVINTERFACE_HID).at(0).path);
        });
    for (std::thread& reader : readers) reader.join();

    for (std::size_t t = 0; t < kThreads; ++t)
        for (std::size_t k = 0; k < read[t].size(); ++k)
            ExpectSameEntry(read[t][k], listed[t + k * kThreads], paths[t + k * kThreads]);
    for (const DeviceEntry& entry : deadRead) {
        EXPECT_EQ(entry.portPath, "4");
        EXPECT_EQ(entry.vendorId, 0);
    }
    EXPECT_LE(sim::OverlappedRequestCounts().cancelled - cancelledBefore, 2u);
}

}  // namespace
}  // namespace dw_test
