#include "api/handle_test_support.h"

#include <cstring>

#include "windows/assembly/known_device_cache.h"
#include "pipeline/device_lists.h"
#include "pipeline/subscriptions.h"
#include "platform/sim/window/control.h"

namespace handle_test {

void Log::Add(std::int32_t event, const UsbInfo* device) {
    Heard heard;
    heard.event = event;
    heard.thread = std::this_thread::get_id();
    if (device != nullptr) {
        heard.path = std::string(device->interfacePath, strnlen(device->interfacePath, sizeof device->interfacePath));
        heard.type = device->type;
        heard.vendorId = device->vendorId;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(heard);
    }
    changed_.notify_all();
}

std::vector<Heard> Log::Events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

bool Log::WaitFor(const std::function<bool(const std::vector<Heard>&)>& condition) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kPatience, [&] { return condition(events_); });
}

bool Log::WaitForEvent(std::int32_t event, const std::string& path) const {
    return WaitFor([&](const std::vector<Heard>& events) {
        for (const Heard& h : events)
            if (h.event == event && (path.empty() || h.path == path)) return true;
        return false;
    });
}

std::size_t Log::Count(std::int32_t event) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t n = 0;
    for (const Heard& h : events_) n += h.event == event ? 1 : 0;
    return n;
}

void LogCallback(std::int32_t event, const UsbInfo* device, void* userData) {
    static_cast<Log*>(userData)->Add(event, device);
}

Subscribed::Subscribed(Log& log, const devwatch_filter* filter, std::uint32_t flags)
    : Subscribed(LogCallback, &log, filter, flags) {}

Subscribed::Subscribed(devwatch_callback callback, void* userData, const devwatch_filter* filter, std::uint32_t flags)
    : status_(devwatch_subscribe(filter, flags, callback, userData, &handle_)) {}

Subscribed::~Subscribed() {
    if (handle_ != 0) devwatch_unsubscribe(handle_);
}

World BuildWorld() {
    namespace sim = dw::sim;
    World world;
    world.controller = sim::AddHostController();
    world.keyboard =
        sim::AddDevice(sim::Port(world.controller.rootHub, 1),
                       sim::UsbDevice(kKeyboardVendor, 0xC31C).Strings("Logitech", "USB Keyboard", "").Hid());
    world.adapter = sim::AddDevice(sim::Port(world.controller.rootHub, 2),
                                   sim::UsbDevice(kAdapterVendor, 0x0043)
                                       .Strings("Arduino LLC", "Arduino Uno", "75237333536351F0B1E1")
                                       .Serial("COM7"));
    return world;
}

dw::sim::NodeId PlugCamera(const World& world) {
    return dw::sim::Plug(dw::sim::Port(world.controller.rootHub, 3),
                         dw::sim::UsbDevice(kCameraVendor, 0x6366)
                             .Strings("Microdia", "USB Live camera", "SN0001")
                             .CaptureFunction(0)
                             .HidFunction(2));
}

std::set<std::string> ListedPaths(const devwatch_filter* filter) {
    std::int32_t count = 0;
    std::vector<UsbInfo> records(32);
    EXPECT_EQ(devwatch_list(filter, records.data(), nullptr, static_cast<std::int32_t>(records.size()), &count),
              DEVWATCH_OK);
    std::set<std::string> paths;
    for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(records.size()); ++i)
        paths.insert(records[static_cast<std::size_t>(i)].interfacePath);
    return paths;
}

bool Running() {
    std::int32_t count = 0;
    return devwatch_list(nullptr, nullptr, nullptr, 0, &count) != DEVWATCH_ERROR_NOT_STARTED;
}

void HandleTest::ResetEverything() {
    while (devwatch_close() == DEVWATCH_OK) {
    }
    DW_Uninit();
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    dw::sim::ClearWindowFaults();
    dw::sim::SetCallHook({});
    dw::sim::Reset();
    dw::sim::ResetWindowManager();
}

void HandleTest::SetUp() {
    ResetEverything();
    world_ = BuildWorld();
}

void HandleTest::TearDown() {
    ResetEverything();
    EXPECT_EQ(dw::SubscriptionCountForTesting(), 0u) << "a test left a subscription behind";
}

}  // namespace handle_test
