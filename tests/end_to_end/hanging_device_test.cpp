// A device that does not answer its string requests cannot stall the library: a start returns
// within the request deadline and reports it without strings (every other device whole), an
// arrival of it is reported within the deadline and later plugs are heard as ever, and a stop
// while the watcher waits on it returns at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "windows/discovery/overlapped_requests.h"
#include "library_fixture.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace {

using namespace dw::platform;
using namespace std::chrono_literals;
namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;
using dw::discovery::kCancelGrace;
using dw::discovery::kHubRequestDeadline;

using e2e::kInitialCount;  // what DW_Init reports on the realistic machine
// One timed-out request, its cancellation's grace and a generous margin: a bound, not a speed.
constexpr auto kOneTimeOutBound = kHubRequestDeadline + kCancelGrace + 2s;

// The string-descriptor requests to whatever is on port of hub hang (or answer only after
// cancelDelay once cancelled); the connection requests are answered, so the device keeps its
// identifiers.
sim::FaultId HangStrings(sim::NodeId hub, ULONG port, std::chrono::milliseconds cancelDelay = 0ms) {
    sim::Fault f;
    f.ops = {sim::Op::DeviceIoControl};
    f.code = IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
    f.node = hub;
    f.port = port;
    f.effect = sim::FaultEffect::Hang;
    f.cancelDelay = cancelDelay;
    return sim::InjectFault(f);
}

// A device with one interface (its USB-device interface), so one arrival.
sim::UsbDeviceSpec PlainDevice() { return sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", "Stick", "ST01"); }

const UsbInfo* RecordOf(const std::vector<e2e::Received>& events, const std::string& path) {
    const int at = e2e::IndexOfPath(events, path);
    return at < 0 ? nullptr : &events[static_cast<std::size_t>(at)].info;
}

using HangingDeviceTest = e2e::LibraryTest;

TEST_P(HangingDeviceTest, AStartReportsAHangingDeviceWithoutStringsAndEveryOtherWhole) {
    const e2e::World world = e2e::BuildWorld();
    HangStrings(world.hub, 2);  // the webcam

    const auto start = Clock::now();
    DW_Init();
    EXPECT_LT(Clock::now() - start, kOneTimeOutBound) << "one read of the webcam, one deadline";
    ASSERT_TRUE(WaitForCount(kInitialCount));
    const std::vector<e2e::Received> events = Events();

    // The webcam's three interfaces: identifiers and paths, no strings.
    for (const GUID& interfaceClass : {GUID_DEVINTERFACE_USB_DEVICE, KSCATEGORY_CAPTURE, GUID_DEVINTERFACE_HID}) {
        const UsbInfo* webcam = RecordOf(events, e2e::InterfaceOf(world.webcam, interfaceClass).path);
        ASSERT_NE(webcam, nullptr);
        EXPECT_EQ(webcam->vendorId, 0x046D);
        EXPECT_EQ(webcam->productId, 0x0825);
        EXPECT_STREQ(webcam->manufacturer, "");
        EXPECT_STREQ(webcam->product, "");
        EXPECT_STREQ(webcam->serialNumber, "");
        EXPECT_STREQ(webcam->portPath, "1.2");
    }
    // Every other device in full.
    const UsbInfo* keyboard = RecordOf(events, e2e::InterfaceOf(world.keyboard, GUID_DEVINTERFACE_HID).path);
    ASSERT_NE(keyboard, nullptr);
    e2e::ExpectRecord(*keyboard,
                      e2e::Expect(world.keyboard, GUID_DEVINTERFACE_HID, HidDevice, 0x046D, 0xC31C, "Logitech",
                                  "USB Keyboard", "", "1.1", "1"),
                      "keyboard");
    const UsbInfo* serial = RecordOf(events, e2e::InterfaceOf(world.serialAdapter, GUID_DEVINTERFACE_COMPORT).path);
    ASSERT_NE(serial, nullptr);
    e2e::ExpectRecord(*serial,
                      e2e::Expect(world.serialAdapter, GUID_DEVINTERFACE_COMPORT, ComPort, 0x2341, 0x0043,
                                  "Arduino LLC", "Arduino Uno", "75237333536351F0B1E1", "2", "", "COM7"),
                      "serial adapter");
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
}

TEST_P(HangingDeviceTest, AnArrivalOfAHangingDeviceIsReportedAndTheNextPlugIsHeard) {
    const e2e::World world = e2e::BuildWorld();
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));

    HangStrings(world.nestedHub, 2);
    const auto plugged = Clock::now();
    const sim::NodeId stuck = sim::Plug(sim::Port(world.nestedHub, 2), PlainDevice());
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_LT(Clock::now() - plugged, kOneTimeOutBound);
    const e2e::Received arrival = Events().back();
    EXPECT_EQ(arrival.event, Arrived);
    e2e::ExpectRecord(
        arrival.info,
        e2e::Expect(stuck, GUID_DEVINTERFACE_USB_DEVICE, UsbDevice, 0x1A86, 0x7523, "", "", "", "1.3.2", "1.3"),
        "the hanging device");

    // The watcher is free again: the next device is read in full.
    const sim::NodeId camera = sim::Plug(sim::Port(world.nestedHub, 3), e2e::LiveCamera());
    ASSERT_TRUE(WaitForCount(kInitialCount + 4));
    const std::vector<e2e::Received> events = Events();
    for (std::size_t i = kInitialCount + 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, Arrived);
        EXPECT_STREQ(events[i].info.product, "USB Live camera");
        EXPECT_STREQ(events[i].info.serialNumber, "SN0001");
    }
    EXPECT_NE(RecordOf(events, e2e::InterfaceOf(camera, KSCATEGORY_CAPTURE).path), nullptr);
}

// A stop while a start reads devices that do not answer (five of them, each costing a request
// deadline): the stop cancels the start's requests instead of waiting for the start to end, so
// it returns within the cancellation's grace; the start returns as well, reports nothing of
// what it read, and leaves nothing behind; the next start reads every device again.
TEST_P(HangingDeviceTest, AStopDuringASlowStartCancelsItAndReturnsAtOnce) {
    const e2e::World world = e2e::BuildWorld();
    const sim::PortRef ports[] = {sim::Port(world.nestedHub, 1), sim::Port(world.nestedHub, 2),
                                  sim::Port(world.nestedHub, 3), sim::Port(world.nestedHub, 4),
                                  sim::Port(world.hub, 4)};
    int n = 0;
    for (const sim::PortRef& port : ports) {
        const sim::NodeId device =
            sim::AddDevice(port, sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", "Stick", "D" + std::to_string(++n)));
        sim::StallDevice(device, sim::FaultEffect::Hang);
    }
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;

    std::thread starter([] { DW_Init(); });
    const bool reading = e2e::Eventually([&] { return sim::OverlappedRequestCounts().running > runningBefore; });
    const auto start = Clock::now();
    DW_Uninit();
    const auto stopTook = Clock::now() - start;
    starter.join();
    ASSERT_TRUE(reading) << "the start never waited on a dead device";
    EXPECT_LT(stopTook, kCancelGrace + 500ms) << "the stop waited for the start's deadlines";

    // The start that was cancelled delivered nothing (DW_Uninit waits for the dispatcher), and
    // the stop took everything down.
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(dw::PresentDevicesSnapshot().empty());
    EXPECT_EQ(sim::GetWindowManagerStats().windows, 0u);
    EXPECT_EQ(sim::GetWindowManagerStats().registrations, 0u);
    EXPECT_FALSE(dw::TheWatcher().ThreadActiveForTesting());

    sim::ClearFaults();
    DW_Init();
    EXPECT_TRUE(WaitForCount(kInitialCount + 5)) << "the next start reads every device";
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, HangingDeviceTest, e2e::PathForms(), e2e::PathFormName);

// A stop while the watcher waits on a hanging request: the request is cancelled, so the stop
// returns at once; when even the cancellation takes long, within the deadline and the grace.
struct StopCase {
    const char* name;
    std::chrono::milliseconds cancelDelay;
    std::chrono::milliseconds bound;
};

const StopCase kStopCases[] = {
    {"CancelledAtOnce", 0ms, kHubRequestDeadline},
    {"SlowCancellation", 2000ms, kOneTimeOutBound},
};

class StopDuringAHangingRequest : public e2e::LibraryRowTest<StopCase> {};

TEST_P(StopDuringAHangingRequest, ReturnsPromptly) {
    const StopCase& c = TableRow();
    const e2e::World world = e2e::BuildWorld();
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    HangStrings(world.nestedHub, 2, c.cancelDelay);
    sim::ResetCounts();
    // The device-change message is sent to the watcher's window: the plug returns once the
    // watcher has handled it, so it comes from a thread of its own.
    // (A request abandoned by an earlier test may still be running.)
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;
    std::thread plugger([&] { sim::Plug(sim::Port(world.nestedHub, 2), PlainDevice()); });
    const bool waiting = e2e::Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore + 1; });
    if (!waiting) plugger.join();
    ASSERT_TRUE(waiting) << "the watcher waits on the hanging request";

    const auto start = Clock::now();
    DW_Uninit();
    EXPECT_LT(Clock::now() - start, c.bound);
    plugger.join();
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
    // An abandoned request completes later and writes its OVERLAPPED, which the library kept.
    EXPECT_TRUE(e2e::Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore; }));

    // The next start reads devices again.
    sim::ClearFaults();
    e2e::FunctionRecording().Clear();
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    for (const e2e::Received& r : Events()) {
        if (r.info.vendorId == 0x1A86) {
            EXPECT_STREQ(r.info.product, "Stick");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringAHangingRequest, e2e::RowsOnBothForms(kStopCases),
                         e2e::RowFormName<StopCase>);

}  // namespace
