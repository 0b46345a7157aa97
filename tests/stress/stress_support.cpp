// The stress tests' shared fixture, world, per-path rules and leak checks.
#include "stress_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "windows/assembly/known_device_cache.h"
#include "base/checked_mutex.h"
#include "pipeline/device_lists.h"
#include "pipeline/subscriber_registry.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace stress {

namespace sim = dw::sim;
namespace platform = dw::platform;

namespace {

const platform::GUID* const kWatchedClasses[] = {&platform::GUID_DEVINTERFACE_USB_DEVICE,
                                                 &platform::GUID_DEVINTERFACE_COMPORT, &platform::GUID_DEVINTERFACE_HID,
                                                 &platform::KSCATEGORY_CAPTURE};

bool Terminated(const char* field, std::size_t size) { return std::memchr(field, 0, size) != nullptr; }

std::string Text(const char* field, std::size_t size) {
    return Terminated(field, size) ? std::string(field) : std::string(field, size);
}

}  // namespace

std::size_t ThreadCount() {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

void MustReturn(const char* what, const std::function<void()>& call) {
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return: it hangs";
        std::fflush(stdout);
        std::abort();
    }
    done.get();
}

World BuildWorld() {
    World world;
    world.controller = sim::AddHostController();
    world.hub =
        sim::AddHub(sim::Port(world.controller.rootHub, 1),
                    sim::Hub(4).Device(sim::UsbDevice(0x05E3, 0x0610).Strings("Genesys", "USB2.0 Hub", "HUB0001")));
    sim::AddDevice(sim::Port(world.hub, 1),
                   sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "USB Keyboard", "KBD0001").Hid());
    sim::AddNode(sim::PciSerialPort(1));

    Pluggable camera;
    camera.port = sim::Port(world.hub, 2);
    camera.device = sim::UsbDevice(0x0C45, 0x6366)
                        .Strings("Microdia", "USB Live camera", "CAM0001")
                        .CaptureFunction(0)
                        .HidFunction(2);
    Pluggable serial;
    serial.port = sim::Port(world.controller.rootHub, 2);
    serial.device = sim::UsbDevice(0x2341, 0x0043).Strings("Arduino LLC", "Arduino Uno", "SER0001").Serial("COM7");
    Pluggable hubbed;
    hubbed.port = sim::Port(world.controller.rootHub, 3);
    hubbed.behindHub = true;
    hubbed.hub = sim::Hub(4).Device(sim::UsbDevice(0x2109, 0x2813).Strings("VIA Labs", "USB Hub", "HUB0002"));
    hubbed.device = sim::UsbDevice(0x04D9, 0x1503).Strings("Holtek", "USB Keyboard", "KBD0002").Hid();
    world.pluggables = {camera, serial, hubbed};

    // Count the watched interfaces with everything in, then take the pluggables out again
    // without notifications.
    std::vector<sim::NodeId> added;
    for (const Pluggable& p : world.pluggables) {
        if (p.behindHub) {
            const sim::NodeId hub = sim::AddHub(p.port, p.hub);
            sim::AddDevice(sim::Port(hub, 1), p.device);
            added.push_back(hub);
        } else {
            added.push_back(sim::AddDevice(p.port, p.device));
        }
    }
    for (const platform::GUID* cls : kWatchedClasses)
        world.watchedInterfaces += sim::InterfacesOf(sim::RootNode(), *cls).size();
    for (const sim::NodeId node : added) sim::Remove(node);
    return world;
}

sim::NodeId PlugIn(const Pluggable& pluggable) {
    if (!pluggable.behindHub) return sim::Plug(pluggable.port, pluggable.device);
    const sim::NodeId hub = sim::PlugHub(pluggable.port, pluggable.hub);
    sim::Plug(sim::Port(hub, 1), pluggable.device);
    return hub;
}

std::vector<std::string> WatchedPathsOf(sim::NodeId node) {
    std::vector<std::string> paths;
    for (const platform::GUID* cls : kWatchedClasses)
        for (const sim::InterfaceInfo& info : sim::InterfacesOf(node, *cls)) paths.push_back(info.path);
    return paths;
}

std::string DetailDifferences(const UsbInfo& a, const UsbInfo& b) {
    std::ostringstream out;
    auto number = [&out](const char* name, long x, long y) {
        if (x != y) out << name << " " << x << " / " << y << "; ";
    };
    auto text = [&out](const char* name, const char* x, const char* y, std::size_t size) {
        if (Text(x, size) != Text(y, size)) out << name << " '" << Text(x, size) << "' / '" << Text(y, size) << "'; ";
    };
    number("type", a.type, b.type);
    number("vendorId", a.vendorId, b.vendorId);
    number("productId", a.productId, b.productId);
    number("reserved", static_cast<long>(a.reserved), static_cast<long>(b.reserved));
    number("bcdDevice", a.bcdDevice, b.bcdDevice);
    text("product", a.product, b.product, sizeof a.product);
    text("manufacturer", a.manufacturer, b.manufacturer, sizeof a.manufacturer);
    text("serialNumber", a.serialNumber, b.serialNumber, sizeof a.serialNumber);
    text("interfacePath", a.interfacePath, b.interfacePath, sizeof a.interfacePath);
    text("portPath", a.portPath, b.portPath, sizeof a.portPath);
    text("hubPath", a.hubPath, b.hubPath, sizeof a.hubPath);
    text("comPortName", a.comPortName, b.comPortName, sizeof a.comPortName);
    text("instanceId", a.instanceId, b.instanceId, sizeof a.instanceId);
    return out.str();
}

std::vector<std::string> ListedPaths() {
    std::vector<UsbInfo> infos(256);
    const std::int32_t copied = DW_UsbInfoList(infos.data(), static_cast<std::int32_t>(infos.size()), nullptr);
    std::vector<std::string> paths;
    for (std::int32_t i = 0; i < copied; ++i) {
        const UsbInfo& info = infos[static_cast<std::size_t>(i)];
        paths.push_back(Text(info.interfacePath, sizeof info.interfacePath));
    }
    return paths;
}

bool CompatibleDetails(const UsbInfo& a, const UsbInfo& b) {
    auto number = [](long x, long y) { return x == y || x == 0 || y == 0; };
    auto text = [](const char* x, const char* y, std::size_t size) {
        const std::string tx = Text(x, size), ty = Text(y, size);
        return tx == ty || tx.empty() || ty.empty();
    };
    return a.type == b.type && a.reserved == b.reserved &&
           Text(a.interfacePath, sizeof a.interfacePath) == Text(b.interfacePath, sizeof b.interfacePath) &&
           number(a.vendorId, b.vendorId) && number(a.productId, b.productId) && number(a.bcdDevice, b.bcdDevice) &&
           text(a.product, b.product, sizeof a.product) &&
           text(a.manufacturer, b.manufacturer, sizeof a.manufacturer) &&
           text(a.serialNumber, b.serialNumber, sizeof a.serialNumber) &&
           text(a.portPath, b.portPath, sizeof a.portPath) && text(a.hubPath, b.hubPath, sizeof a.hubPath) &&
           text(a.comPortName, b.comPortName, sizeof a.comPortName) &&
           text(a.instanceId, b.instanceId, sizeof a.instanceId);
}

std::string RecordFault(const UsbInfo& info) {
    if (info.type < UsbDevice || info.type > ComPort) return "type " + std::to_string(info.type);
    struct Field {
        const char* name;
        const char* text;
        std::size_t size;
    };
    const Field fields[] = {
        {"product", info.product, sizeof info.product},
        {"manufacturer", info.manufacturer, sizeof info.manufacturer},
        {"serialNumber", info.serialNumber, sizeof info.serialNumber},
        {"interfacePath", info.interfacePath, sizeof info.interfacePath},
        {"portPath", info.portPath, sizeof info.portPath},
        {"hubPath", info.hubPath, sizeof info.hubPath},
        {"comPortName", info.comPortName, sizeof info.comPortName},
        {"instanceId", info.instanceId, sizeof info.instanceId},
    };
    for (const Field& field : fields)
        if (!Terminated(field.text, field.size)) return std::string(field.name) + " is not terminated";
    return {};
}

void PathRules::Hear(std::int32_t event, const UsbInfo& info) {
    const std::string path = Text(info.interfacePath, sizeof info.interfacePath);
    std::lock_guard<std::mutex> lock(mutex_);
    ++heard_;
    const std::string where = "session " + std::to_string(session_) + ", path '" + path + "': ";
    const std::string fault = RecordFault(info);
    if (!fault.empty()) violations_.push_back(where + "malformed record: " + fault);
    PathState& state = paths_[path];
    state.history += event == Arrived ? 'A' : 'R';
    const std::string heardSoFar = " (heard in this session: " + state.history + ")";
    if (event == Arrived) {
        state.arrival = info;
    } else if (event == Removed) {
        ++removals_;
        const bool follows = state.heard && state.last == Arrived;
        if (!follows && info.type == ComPort && info.comPortName[0] == '\0') {
            // A COM port whose friendly name gave no port name (it could not be read while the
            // device went away) is remembered without being reported; its removal is reported
            // all the same, with an empty port name, and so follows no arrival a subscriber
            // heard.
            ++unnamedComRemovals_;
        } else if (!state.heard) {
            violations_.push_back(where + "a removal before any arrival" + heardSoFar);
        } else if (state.last == Removed) {
            violations_.push_back(where + "two removals in a row" + heardSoFar);
        } else if (!CompatibleDetails(state.arrival, info)) {
            violations_.push_back(where + "the removal's details contradict the arrival's" + heardSoFar + ": " +
                                  DetailDifferences(state.arrival, info));
        }
    } else {
        violations_.push_back(where + "event code " + std::to_string(event));
    }
    state.heard = true;
    state.last = event;
}

void PathRules::NextSession() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++session_;
    paths_.clear();
}

void PathRules::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = heard_ = removals_ = unnamedComRemovals_ = 0;
    paths_.clear();
    violations_.clear();
}

std::vector<std::string> PathRules::Violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

std::size_t PathRules::Heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

std::size_t PathRules::UnnamedComRemovals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unnamedComRemovals_;
}

std::string PathRules::History(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = paths_.find(path);
    return found == paths_.end() ? std::string() : found->second.history;
}

std::size_t PathRules::Removals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
}

std::string LeftBehind() {
    std::ostringstream out;
    if (sim::OpenHandleCount() != 0 || sim::OpenSetCount() != 0)
        out << sim::OpenHandleCount() << " open handles, " << sim::OpenSetCount() << " open device-info sets\n";
    for (const std::string& object : sim::OpenObjects()) out << "open " << object << "\n";
    const sim::WindowManagerStats stats = sim::GetWindowManagerStats();
    if (stats.classes != 0) out << stats.classes << " window classes\n";
    if (stats.windows != 0) out << stats.windows << " windows\n";
    if (stats.registrations != 0) out << stats.registrations << " device-notification registrations\n";
    if (stats.windowThreads != 0) out << stats.windowThreads << " window threads\n";
    if (dw::TheWatcher().ThreadActiveForTesting()) out << "a watcher thread\n";
    if (dw::KnownDeviceCountForTesting() != 0) out << dw::KnownDeviceCountForTesting() << " known devices\n";
    const std::size_t present = dw::PresentDevicesSnapshot().size();
    if (present != 0) out << present << " present devices\n";
    const std::size_t pending = dw::PendingEventsSnapshotForTesting().size();
    if (pending != 0) out << pending << " pending events\n";
    return out.str();
}

void StoppedLibraryTest::ResetEverything() {
    DW_Uninit();
    dw::TheWatcher().MessageWindowHandle().store(nullptr);
    {
        std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
        dw::SubscribedObjects().clear();
        dw::SubscribedCallbacks().clear();
    }
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    sim::ClearWindowFaults();
    sim::Reset();
    sim::ResetWindowManager();
}

void StoppedLibraryTest::SetUp() {
    ResetEverything();
    // A sanitizer's runtime starts a helper thread of its own when the process creates its
    // first thread; one thread made and joined here lets that happen before the count.
    std::thread([] {}).join();
    threadsAtStart_ = ThreadCount();
}

void StoppedLibraryTest::TearDown() {
    DW_Uninit();
    EXPECT_EQ(LeftBehind(), "") << "a stopped library leaves nothing behind";
    EXPECT_TRUE(Eventually([this] { return ThreadCount() == threadsAtStart_; }))
        << ThreadCount() << " threads, " << threadsAtStart_ << " at the start";
    ResetEverything();
}

}  // namespace stress
