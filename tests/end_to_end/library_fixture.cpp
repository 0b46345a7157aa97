// The end-to-end tests' shared subscriber, fixture and machine.
#include "library_fixture.h"

#include <cstring>
#include <filesystem>
#include <thread>

#include "windows/assembly/known_device_cache.h"
#include "windows/discovery/watched_classes.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace e2e {

void Recording::Add(std::int32_t event, const UsbInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Received{event, info});
    }
    changed_.notify_all();
}

void Recording::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

std::vector<Received> Recording::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::size_t Recording::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

bool Recording::WaitForCount(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
}

Recording& FunctionRecording() {
    static Recording recording;
    return recording;
}

void RecordingCallback(std::int32_t event, UsbInfo* info) { FunctionRecording().Add(event, *info); }

void RecordingObject::Notify(std::int32_t event, UsbInfo* info) { recording.Add(event, *info); }

std::size_t ThreadCount() {
    // A sanitizer runtime starts a helper thread of its own when the process makes its first
    // thread; make that happen before the first count, so that counts compare like for like.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    static_cast<void>(warmedUp);
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

World BuildWorld() {
    namespace sim = dw::sim;
    World world;
    world.controller = sim::AddHostController();
    world.hub =
        sim::AddHub(sim::Port(world.controller.rootHub, 1),
                    sim::Hub(4).Device(sim::UsbDevice(0x05E3, 0x0610).Strings("GenesysLogic", "USB2.0 Hub", "")));
    world.keyboard = sim::AddDevice(sim::Port(world.hub, 1),
                                    sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "USB Keyboard", "").Hid());
    world.webcam = sim::AddDevice(sim::Port(world.hub, 2), sim::UsbDevice(0x046D, 0x0825)
                                                               .Strings("Logitech", "HD Webcam C270", "8C3B2A10")
                                                               .CaptureFunction(0)
                                                               .HidFunction(3));
    world.nestedHub = sim::AddHub(
        sim::Port(world.hub, 3), sim::Hub(4).Device(sim::UsbDevice(0x2109, 0x2813).Strings("VIA Labs", "USB Hub", "")));
    world.serialAdapter = sim::AddDevice(
        sim::Port(world.controller.rootHub, 2),
        sim::UsbDevice(0x2341, 0x0043).Strings("Arduino LLC", "Arduino Uno", "75237333536351F0B1E1").Serial("COM7"));
    world.com1 = sim::AddNode(sim::PciSerialPort(1));
    return world;
}

dw::sim::UsbDeviceSpec LiveCamera() {
    return dw::sim::UsbDevice(0x0C45, 0x6366)
        .Strings("Microdia", "USB Live camera", "SN0001")
        .CaptureFunction(0)
        .HidFunction(2);
}

dw::sim::InterfaceInfo InterfaceOf(dw::sim::NodeId node, const dw::platform::GUID& interfaceClass) {
    const std::vector<dw::sim::InterfaceInfo> found = dw::sim::InterfacesOf(node, interfaceClass);
    return found.empty() ? dw::sim::InterfaceInfo{} : found.front();
}

Expected Expect(dw::sim::NodeId node, const dw::platform::GUID& interfaceClass, std::int32_t type,
                std::uint16_t vendorId, std::uint16_t productId, const std::string& manufacturer,
                const std::string& product, const std::string& serialNumber, const std::string& portPath,
                const std::string& hubPath, const std::string& comPortName) {
    const dw::sim::InterfaceInfo found = InterfaceOf(node, interfaceClass);
    return Expected{type,     found.path,   dw::sim::DeviceIdOf(found.node),
                    vendorId, productId,    manufacturer,
                    product,  serialNumber, portPath,
                    hubPath,  comPortName};
}

void ExpectRecord(const UsbInfo& info, const Expected& expected, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(info.type, expected.type);
    EXPECT_FALSE(expected.interfacePath.empty()) << "the machine has no such interface";
    EXPECT_EQ(std::string(info.interfacePath), expected.interfacePath);
    EXPECT_EQ(std::string(info.instanceId), expected.instanceId);
    EXPECT_EQ(info.vendorId, expected.vendorId);
    EXPECT_EQ(info.productId, expected.productId);
    EXPECT_EQ(std::string(info.manufacturer), expected.manufacturer);
    EXPECT_EQ(std::string(info.product), expected.product);
    EXPECT_EQ(std::string(info.serialNumber), expected.serialNumber);
    EXPECT_EQ(std::string(info.portPath), expected.portPath);
    EXPECT_EQ(std::string(info.hubPath), expected.hubPath);
    EXPECT_EQ(std::string(info.comPortName), expected.comPortName);
}

void PostMarker(const std::string& path) {
    // The watcher's window only records a change; what it has recorded so far is reported
    // first, so that the marker comes after it.
    EXPECT_TRUE(dw::TheWatcher().Worker().WaitForReportedForTesting(kPatience))
        << "the watcher's worker did not report what its window recorded";
    UsbInfo marker;
    std::memset(&marker, 0, sizeof marker);
    marker.type = UsbDevice;
    std::strncpy(marker.interfacePath, path.c_str(), sizeof marker.interfacePath - 1);
    dw::PostDeviceEvent(Arrived, marker);
}

int IndexOfPath(const std::vector<Received>& events, const std::string& path) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (path == events[i].info.interfacePath) return static_cast<int>(i);
    }
    return -1;
}

std::set<std::string> MachinePaths() {
    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    std::set<std::string> paths;
    for (const auto* entries : {&listed.usbDevices, &listed.comPorts, &listed.hidDevices, &listed.captureDevices})
        for (const dw::discovery::DeviceEntry& entry : *entries) paths.insert(entry.interfacePath);
    return paths;
}

dw::platform::HWND LibraryWindow() { return dw::TheWatcher().MessageWindowHandle().load(); }

void LibraryFixture::ResetEverything() {
    DW_Uninit();
    // A handle the library keeps on purpose after its window went away is not cleared by
    // DW_Uninit; the next test must not inherit it.
    dw::TheWatcher().MessageWindowHandle().store(nullptr);
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    dw::sim::ClearWindowFaults();
    dw::sim::SetCallHook({});
    dw::sim::Reset();
    dw::sim::ResetWindowManager();
    FunctionRecording().Clear();
}

void LibraryFixture::Start(dw::sim::InterfacePathForm form) {
    ResetEverything();
    dw::sim::SetInterfacePathForm(form);
    DW_RegisterNotification(RecordingCallback);
}

void LibraryFixture::TearDown() {
    DW_Uninit();
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u) << "a stop forgets the known devices";
    ResetEverything();
    DW_UnregisterNotification(RecordingCallback);
}

std::string PathFormName(const ::testing::TestParamInfo<dw::sim::InterfacePathForm>& info) {
    return dw::sim::InterfacePathFormName(info.param);
}

}  // namespace e2e
