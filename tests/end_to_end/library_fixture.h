// What the end-to-end tests share: a subscriber function and a subscriber object that record
// every notification, a fixture that leaves the library stopped, the simulator empty and the
// subscribers unregistered, and the realistic machine most tests run on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "devwatch.h"
#include "platform/sim/machine/machine.h"
#include "platform/window_manager.h"
#include "support/eventually.h"

namespace dw::sim {
// Test names and failure messages show the form by name.
inline void PrintTo(InterfacePathForm form, std::ostream* os) { *os << InterfacePathFormName(form); }
}  // namespace dw::sim

namespace e2e {

using test_support::kPatience;

struct Received {
    std::int32_t event;
    UsbInfo info;
};

// Every notification of one subscriber, in order of delivery.
class Recording {
public:
    void Add(std::int32_t event, const UsbInfo& info);
    void Clear();
    std::vector<Received> Events() const;
    std::size_t Count() const;
    // Waits until at least `count` notifications are in; false when the patience ran out.
    bool WaitForCount(std::size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Received> events_;
};

// The subscriber function's recording (a function is a bare pointer, so it has one).
Recording& FunctionRecording();
void RecordingCallback(std::int32_t event, UsbInfo* info);

class RecordingObject : public NotificationObject {
public:
    void Notify(std::int32_t event, UsbInfo* info) override;
    Recording recording;
};

// Subscribes an object for the lifetime of the guard, so that a failing test never leaves a
// destroyed object subscribed.
class ObjectSubscription {
public:
    explicit ObjectSubscription(NotificationObject* object) : object_(object) {
        DW_RegisterNotificationObject(object_);
    }
    ~ObjectSubscription() { DW_UnregisterNotificationObject(object_); }
    ObjectSubscription(const ObjectSubscription&) = delete;
    ObjectSubscription& operator=(const ObjectSubscription&) = delete;

private:
    NotificationObject* object_;
};

using test_support::Eventually;

// The number of threads of this process.
std::size_t ThreadCount();

// The realistic machine: a controller whose root port 1 holds a hub with a keyboard (port 1)
// and a composite webcam with capture and HID functions (port 2), whose hub port 3 holds a
// second hub (empty), a USB serial adapter on root port 2 and a PCI serial port COM1.
struct World {
    dw::sim::ControllerRef controller;
    dw::sim::NodeId hub = 0;
    dw::sim::NodeId keyboard = 0;
    dw::sim::NodeId webcam = 0;
    dw::sim::NodeId nestedHub = 0;
    dw::sim::NodeId serialAdapter = 0;
    dw::sim::NodeId com1 = 0;
};
World BuildWorld();

// A device plugged later: a composite camera with capture and HID functions.
dw::sim::UsbDeviceSpec LiveCamera();

// The first interface of the class on node or below it.
dw::sim::InterfaceInfo InterfaceOf(dw::sim::NodeId node, const dw::platform::GUID& interfaceClass);

// What a record is expected to hold.
struct Expected {
    std::int32_t type;
    std::string interfacePath;
    std::string instanceId;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::string portPath;
    std::string hubPath;
    std::string comPortName;
};
Expected Expect(dw::sim::NodeId node, const dw::platform::GUID& interfaceClass, std::int32_t type,
                std::uint16_t vendorId, std::uint16_t productId, const std::string& manufacturer,
                const std::string& product, const std::string& serialNumber, const std::string& portPath,
                const std::string& hubPath, const std::string& comPortName = "");
// Compares every field the expectation names; the failure message names `where`.
void ExpectRecord(const UsbInfo& info, const Expected& expected, const std::string& where);

// Puts an arrival of a record with `path` into the pipeline, once the watcher's worker has
// reported every change its window recorded. Once it has been delivered, everything before it
// has been delivered too: a test waits for it to know that an earlier message led to nothing.
void PostMarker(const std::string& path);
// Index of the first notification whose path is `path`, or -1.
int IndexOfPath(const std::vector<Received>& events, const std::string& path);

// The paths of the watched interfaces the machine has now, as a fresh listing finds them.
std::set<std::string> MachinePaths();

// The library's window, while the watcher runs.
dw::platform::HWND LibraryWindow();

// What DW_Init reports on the realistic machine: the keyboard, the webcam and the serial
// adapter as USB devices (hubs expose no USB-device interface), the adapter and COM1 as COM
// ports, the keyboard and the webcam as HID devices, the webcam as a capture device.
constexpr std::size_t kInitialCount = 8;

// Leaves the library stopped, the simulator empty, the watcher values clear and the
// subscribers unregistered, before and after every test. The subscriber function is
// registered for the test. The machine is built in the interface-path form the test gives
// (Start); LibraryTest takes it from the test's parameter, so that every end-to-end test runs
// on both forms Windows machines show.
class LibraryFixture : public ::testing::Test {
protected:
    void Start(dw::sim::InterfacePathForm form);
    void TearDown() override;
    static void ResetEverything();

    std::vector<Received> Events() const { return FunctionRecording().Events(); }
    bool WaitForCount(std::size_t count) const { return FunctionRecording().WaitForCount(count); }
};

class LibraryTest : public LibraryFixture, public ::testing::WithParamInterface<dw::sim::InterfacePathForm> {
protected:
    void SetUp() override { Start(GetParam()); }
};

// For INSTANTIATE_TEST_SUITE_P(BothPathForms, SomeTest, e2e::PathForms(), e2e::PathFormName).
inline auto PathForms() { return ::testing::ValuesIn(dw::sim::kInterfacePathForms); }
std::string PathFormName(const ::testing::TestParamInfo<dw::sim::InterfacePathForm>& info);

// A table of cases, each on both forms: the parameter is (row, form); a Row has a name.
template <typename Row>
class LibraryRowTest : public LibraryFixture,
                       public ::testing::WithParamInterface<std::tuple<Row, dw::sim::InterfacePathForm>> {
protected:
    void SetUp() override { Start(std::get<1>(this->GetParam())); }
    const Row& TableRow() const { return std::get<0>(this->GetParam()); }
};

// For INSTANTIATE_TEST_SUITE_P(Rows, SomeRowTest, e2e::RowsOnBothForms(kRows), e2e::RowFormName<Row>).
template <typename Row, std::size_t N>
auto RowsOnBothForms(const Row (&rows)[N]) {
    return ::testing::Combine(::testing::ValuesIn(rows), PathForms());
}
template <typename Row>
std::string RowFormName(const ::testing::TestParamInfo<std::tuple<Row, dw::sim::InterfacePathForm>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + dw::sim::InterfacePathFormName(std::get<1>(info.param));
}

}  // namespace e2e
