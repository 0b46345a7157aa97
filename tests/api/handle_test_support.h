// What the tests of the handle interface (devwatch_api.h) share: a small simulated machine, a
// log that a callback fills through its user_data, subscriptions that end with their scope, and
// a fixture that leaves the library stopped, every reference given back and the machine empty.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"
#include "platform/sim/machine/machine.h"
#include "support/eventually.h"

namespace handle_test {

using test_support::kPatience;

// One call of a callback, as it saw it.
struct Heard {
    std::int32_t event = 0;
    std::string path;  // empty for the enumerated event
    std::int32_t type = 0;
    std::uint16_t vendorId = 0;
    std::thread::id thread;
};

// What one subscription heard. Its callback is LogCallback with the log as user_data.
class Log {
public:
    void Add(std::int32_t event, const UsbInfo* device);
    std::vector<Heard> Events() const;
    // Waits until the events satisfy the condition; false when the patience ran out.
    bool WaitFor(const std::function<bool(const std::vector<Heard>&)>& condition) const;
    // Waits until an event with this code and path has been heard (path empty: any).
    bool WaitForEvent(std::int32_t event, const std::string& path = "") const;
    std::size_t Count(std::int32_t event) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Heard> events_;
};

void LogCallback(std::int32_t event, const UsbInfo* device, void* userData);

// A subscription ended when the object goes, so that a failing test leaves none behind.
class Subscribed {
public:
    Subscribed(Log& log, const devwatch_filter* filter = nullptr, std::uint32_t flags = 0);
    Subscribed(devwatch_callback callback, void* userData, const devwatch_filter* filter = nullptr,
               std::uint32_t flags = 0);
    ~Subscribed();
    Subscribed(const Subscribed&) = delete;
    Subscribed& operator=(const Subscribed&) = delete;

    devwatch_subscription Handle() const { return handle_; }
    std::int32_t Status() const { return status_; }
    // The subscription was ended by the test itself.
    void Forget() { handle_ = 0; }

private:
    devwatch_subscription handle_ = 0;
    std::int32_t status_ = DEVWATCH_ERROR_INVALID_ARGUMENT;
};

// The machine: a controller with a keyboard (USB and HID) on port 1 and a USB serial adapter
// (USB and COM7) on port 2; port 3 takes the camera (USB, capture and HID).
struct World {
    dw::sim::ControllerRef controller;
    dw::sim::NodeId keyboard = 0;
    dw::sim::NodeId adapter = 0;
};
World BuildWorld();
constexpr std::size_t kPresentAtStart = 4;
dw::sim::NodeId PlugCamera(const World& world);
constexpr std::size_t kCameraInterfaces = 3;
constexpr std::uint16_t kKeyboardVendor = 0x046D;
constexpr std::uint16_t kAdapterVendor = 0x2341;
constexpr std::uint16_t kCameraVendor = 0x0C45;

// The interface paths devwatch_list gives (with the filter, null for all).
std::set<std::string> ListedPaths(const devwatch_filter* filter = nullptr);

// Whether the library runs: devwatch_list answers instead of "not started".
bool Running();

// Leaves the library stopped (every reference of the handle interface given back, DW_Init's
// too) and the machine empty before and after each test; builds the machine for it.
class HandleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void ResetEverything();

    World world_;
};

}  // namespace handle_test
