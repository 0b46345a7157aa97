// Operation faults in scenario files that stall requests: "effect": "hang" and "effect":
// "delay" with "delayMs" (and "cancelDelayMs" for a slow cancellation), and the values a file
// may not give.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/scenario/scenario.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;
using namespace std::chrono_literals;

// Checks that hang and delay faults written in a scenario file are parsed into the right values
// and really stall a request, and that impossible combinations are refused. WithFault sets one
// JSON fault object into a fixed machine, a mouse on the first root port, as the sole entry of its
// fault list. The accepted rows go on to run that machine, send an overlapped request to the
// mouse's port and cancel it by closing the hub; the refused rows stop at parsing. Both suites
// share a fixture that resets the simulator after each test.
std::string WithFault(const std::string& fault) {
    return R"({"controllers": [{"id": "xhci"}],
              "devices": [{"id": "mouse", "port": "xhci:1", "vendorId": "0x046D", "productId": "0xC077",
                           "manufacturer": "Logitech", "product": "Mouse"}],
              "faults": [)" +
           fault + "]}";
}

class ScenarioStallTest : public ::testing::Test {
protected:
    void TearDown() override { sim::Reset(); }
};

// One accepted fault with the values the parser must produce; a delay that the JSON leaves out is
// expected as 0.
struct StallRow {
    const char* name;
    const char* fault;
    sim::FaultEffect effect;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds cancelDelay;
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second Test base class.
class ScenarioStallRows : public ScenarioStallTest, public ::testing::WithParamInterface<StallRow> {};

TEST_P(ScenarioStallRows, ParseAndStallTheRequest) {
    const StallRow& row = GetParam();
    const sim::Scenario scenario = sim::ParseScenario(WithFault(row.fault), "stall.json");
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(scenario.faults.size(), 1u);
    const sim::Fault& f = scenario.faults[0].fault;
    EXPECT_EQ(f.effect, row.effect);
    EXPECT_EQ(f.delay, row.delay);
    EXPECT_EQ(f.cancelDelay, row.cancelDelay);

    // On the running machine the mouse's language list request pends.
    const sim::ScenarioRun run(scenario);
    // The lookup goes through the interface class since the mouse has no fixed identifier in the
    // scenario; at() throws if no such interface exists.
    const sim::NodeId mouse = sim::InterfacesOf(sim::RootNode(), p::GUID_DEVINTERFACE_USB_DEVICE).at(0).node;
    const std::string name = "\\\\.\\" + sim::HubNameOf(sim::ParentOf(mouse));
    // The overlapped flag lets a stalled request return as pending instead of blocking the test.
    const p::HANDLE hub = p::CreateFileA(name.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr, p::OPEN_EXISTING,
                                         p::FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(hub, p::INVALID_HANDLE_VALUE);
    unsigned char request[267] = {};
    request[0] = 1;     // port 1
    request[7] = 0x03;  // string descriptor 0: the language list
    // Low byte of the length field: up to 255 descriptor bytes, which with the 12 bytes before
    // them fill the 267-byte buffer.
    request[10] = 255;
    p::OVERLAPPED overlapped{};
    // A manual-reset event that starts unsignaled. It stays signaled once the request ends, so the
    // wait further down still sees a completion that came earlier.
    overlapped.hEvent = p::CreateEventW(nullptr, p::TRUE, p::FALSE, nullptr);
    // One buffer serves as input and output. It and the OVERLAPPED are locals, so they must
    // outlive the pending request; the wait at the end sees to that.
    EXPECT_FALSE(p::DeviceIoControl(hub, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof request,
                                    request, sizeof request, nullptr, &overlapped));
    EXPECT_EQ(p::GetLastError(), p::ERROR_IO_PENDING);
    p::CloseHandle(hub);  // cancels it
    p::DWORD transferred = 0;
    // Without a cancellation delay the request must already be aborted when CloseHandle returns,
    // so the result is asked for without waiting. With a 30 ms delay it may still be pending, and
    // only the wait applies.
    if (row.cancelDelay.count() == 0) {
        EXPECT_FALSE(p::GetOverlappedResult(hub, &overlapped, &transferred, p::FALSE));
        EXPECT_EQ(p::GetLastError(), p::ERROR_OPERATION_ABORTED);
    }
    // Bounds the test if the cancellation never finishes. The limit exceeds the 5000 ms of the
    // Delay row, so it is the abort check above that shows the delay was cut short.
    EXPECT_EQ(p::WaitForSingleObject(overlapped.hEvent, 10000), p::WAIT_OBJECT_0);
    p::CloseHandle(overlapped.hEvent);
}

// The rows aim at port 1 of the root hub, where the mouse sits. The second leaves out the
// operation and the code, so a fault needs neither to match.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScenarioStallRows,
    ::testing::Values(
        StallRow{"Hang",
                 R"({"kind": "operation", "op": "DeviceIoControl", "device": "xhci", "rootHub": true, "port": 1,
                     "code": "0x220410", "effect": "hang"})",
                 sim::FaultEffect::Hang, 0ms, 0ms},
        StallRow{"HangWithSlowCancellation",
                 R"({"kind": "operation", "device": "xhci", "rootHub": true, "port": 1, "effect": "hang",
                     "cancelDelayMs": 30})",
                 sim::FaultEffect::Hang, 0ms, 30ms},
        StallRow{"Delay",
                 R"({"kind": "operation", "op": "DeviceIoControl", "device": "xhci", "rootHub": true, "port": 1,
                     "effect": "delay", "delayMs": 5000})",
                 sim::FaultEffect::Delay, 5000ms, 0ms}),
    [](const ::testing::TestParamInfo<StallRow>& row) { return std::string(row.param.name); });

// One refused fault. The message is matched in part, so the wording around it may change without
// breaking the row.
struct BadRow {
    const char* name;
    const char* fault;
    const char* message;  // a part of the error message
};

class ScenarioStallErrors : public ScenarioStallTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(ScenarioStallErrors, AreRefusedWithTheirPlace) {
    const BadRow& row = GetParam();
    try {
        sim::ParseScenario(WithFault(row.fault), "bad.json");
        // Reached only if the parser accepted the fault.
        FAIL() << "accepted";
    } catch (const sim::ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
}

// The first three rows cover fields that depend on each other: a delay needs its length, a length
// needs the delay effect, and a cancellation delay is refused on a fault that names no stalling
// effect. The last shows that hang belongs to operation faults and not to malformed strings.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScenarioStallErrors,
    ::testing::Values(
        BadRow{"DelayWithoutDelayMs", R"({"kind": "operation", "effect": "delay"})", "needs 'delayMs'"},
        BadRow{"DelayMsWithoutDelay", R"({"kind": "operation", "effect": "hang", "delayMs": 5})",
               "'delayMs' goes with"},
        BadRow{"CancelDelayOnAFailure", R"({"kind": "operation", "cancelDelayMs": 5})", "'cancelDelayMs' goes with"},
        BadRow{"NegativeDelay", R"({"kind": "operation", "effect": "delay", "delayMs": -1})", "out of range"},
        BadRow{"HangIsNoMalformedString",
               R"({"kind": "malformedString", "device": "mouse", "index": 1, "effect": "hang"})", "hang"}),
    [](const ::testing::TestParamInfo<BadRow>& row) { return std::string(row.param.name); });

}  // namespace
