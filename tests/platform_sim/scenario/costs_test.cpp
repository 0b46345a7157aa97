// Request costs in scenario files: what a slow bus charges each request to a hub or controller
// and each string-descriptor request, and the values a file may not give.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/scenario/scenario.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;
using std::chrono::microseconds;

// The argument is spliced in as raw JSON, without quotes, so a test can pass an object or
// something that is not one, such as 50. The mouse is the only device and sits on port 1 of the
// controller's root hub.
std::string WithCosts(const std::string& costs) {
    return R"({"controllers": [{"id": "xhci"}],
              "devices": [{"id": "mouse", "port": "xhci:1", "vendorId": "0x046D", "productId": "0xC077",
                           "manufacturer": "Logitech", "product": "Mouse"}],
              "costs": )" +
           costs + "}";
}

// The scenarios run on the shared simulated machine, so each test leaves it reset for the next.
class ScenarioCostsTest : public ::testing::Test {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_F(ScenarioCostsTest, EachRequestIsChargedItsCost) {
    const sim::Scenario scenario =
        sim::ParseScenario(WithCosts(R"({"hubRequestUs": 50, "stringRequestUs": 1000})"), "slow.json");
    EXPECT_EQ(scenario.costs.hubRequest, microseconds(50));
    EXPECT_EQ(scenario.costs.stringRequest, microseconds(1000));

    // Puts the scenario's devices on the machine; the mouse is looked up there below.
    const sim::ScenarioRun run(scenario);
    sim::SetCostMode(sim::CostMode::AccountOnly);
    // Done before the first request, because the total at the end is compared exactly.
    sim::ResetCounts();
    // One request of each kind to the root hub the mouse hangs on: its node information, and
    // the mouse's language list.
    const sim::NodeId mouse = sim::InterfacesOf(sim::RootNode(), p::GUID_DEVINTERFACE_USB_DEVICE).at(0).node;
    const std::string hubName = "\\\\.\\" + sim::HubNameOf(sim::ParentOf(mouse));
    const p::HANDLE hub =
        p::CreateFileA(hubName.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr, p::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hub, p::INVALID_HANDLE_VALUE);
    unsigned char node[76] = {};
    p::DWORD returned = 0;
    EXPECT_TRUE(p::DeviceIoControl(hub, p::IOCTL_USB_GET_NODE_INFORMATION, node, sizeof node, node, sizeof node,
                                   &returned, nullptr));
    // The port number comes first, then the USB setup packet from byte 4, then the data from byte
    // 12. Byte 7 is the high half of wValue, the descriptor type, and byte 6 stays 0 as its index.
    // Byte 10 is the low half of wLength: 255 bytes of data after the 12 in front make 267.
    unsigned char request[267] = {};
    request[0] = 1;     // port 1
    request[7] = 0x03;  // string descriptor 0: the language list
    request[10] = 255;
    EXPECT_TRUE(p::DeviceIoControl(hub, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof request,
                                   request, sizeof request, &returned, nullptr));
    p::CloseHandle(hub);
    // 50 for the node information plus 1000 for the language list. The string request is not
    // charged the hub cost as well, which would give 1100, and opening the hub adds nothing.
    EXPECT_EQ(sim::ModelledTime(), microseconds(1050));
}

// The library's requests are overlapped: a scenario's costs are spent on the bus, the request
// pending in the call and completing once served.
TEST_F(ScenarioCostsTest, AnOverlappedRequestTakesItsCostOnTheBus) {
    const sim::ScenarioRun run(sim::ParseScenario(WithCosts(R"({"stringRequestUs": 20000})"), "slow.json"));
    const sim::NodeId mouse = sim::InterfacesOf(sim::RootNode(), p::GUID_DEVINTERFACE_USB_DEVICE).at(0).node;
    const std::string hubName = "\\\\.\\" + sim::HubNameOf(sim::ParentOf(mouse));
    // Without the overlapped flag on the handle the call would wait for the answer and could not
    // return as pending.
    const p::HANDLE hub = p::CreateFileA(hubName.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr,
                                         p::OPEN_EXISTING, p::FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(hub, p::INVALID_HANDLE_VALUE);
    unsigned char request[267] = {};
    request[0] = 1;     // port 1
    request[7] = 0x03;  // string descriptor 0: the language list
    request[10] = 255;
    p::OVERLAPPED overlapped{};
    // A manual-reset event that starts unsignalled, so it stays set once the request has
    // completed.
    overlapped.hEvent = p::CreateEventW(nullptr, p::TRUE, p::FALSE, nullptr);
    // FALSE is the expected result here: together with ERROR_IO_PENDING it means the request was
    // started. The byte count is left null, since it is known only on completion.
    EXPECT_FALSE(p::DeviceIoControl(hub, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof request,
                                    request, sizeof request, nullptr, &overlapped));
    EXPECT_EQ(p::GetLastError(), p::ERROR_IO_PENDING);
    p::DWORD returned = 0;
    // The last argument makes the call wait for the end of the request. Until then request and
    // overlapped belong to the pending operation and must stay alive.
    EXPECT_TRUE(p::GetOverlappedResult(hub, &overlapped, &returned, p::TRUE));
    // 12 bytes in front of the data, then a descriptor of 4: its length, its type and one two-byte
    // language identifier.
    EXPECT_EQ(returned, 12u + 4u) << "the language list, one language";
    p::CloseHandle(overlapped.hEvent);
    p::CloseHandle(hub);
}

TEST_F(ScenarioCostsTest, WithoutCostsNothingIsCharged) {
    // Only parsing is tested: an empty costs object is accepted, and both fields fall back to
    // zero.
    const sim::Scenario scenario = sim::ParseScenario(WithCosts("{}"), "free.json");
    EXPECT_EQ(scenario.costs.hubRequest, microseconds(0));
    EXPECT_EQ(scenario.costs.stringRequest, microseconds(0));
}

// The name becomes the test's name, costs is the raw JSON handed to WithCosts, and message is the
// complete error text, so a change of wording in the parser has to be made here too.
struct BadCost {
    const char* name;
    const char* costs;
    const char* message;
};

// The range rows sit just outside the limits: -1 below 0, and 10000001 one above 10000000
// microseconds, which is 10 seconds. Each message gives the file, the JSON pointer and then the
// problem.
const BadCost kBadCosts[] = {
    {"Negative", R"({"hubRequestUs": -1})", "bad.json: /costs/hubRequestUs: -1 is out of range 0 to 10000000"},
    {"TooLong", R"({"stringRequestUs": 10000001})",
     "bad.json: /costs/stringRequestUs: 10000001 is out of range 0 to 10000000"},
    {"Fraction", R"({"stringRequestUs": 0.5})",
     "bad.json: /costs/stringRequestUs: expected an integer from 0 to 10000000 (or a hexadecimal string such as "
     "\"0x1A\"), got a fractional number"},
    {"UnknownField", R"({"hubRequestMs": 1})", "bad.json: /costs/hubRequestMs: unknown field 'hubRequestMs'"},
    {"NotAnObject", "50", "bad.json: /costs: expected request costs (an object), got an integer"},
};

class BadCostTest : public ::testing::TestWithParam<BadCost> {};

TEST_P(BadCostTest, IsRefusedNamingFilePointerAndProblem) {
    // Caught by hand because the text is compared as well as the type. An exception of another
    // type is not caught here and fails the test.
    try {
        sim::ParseScenario(WithCosts(GetParam().costs), "bad.json");
        FAIL() << "accepted";
    } catch (const sim::ScenarioError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Costs, BadCostTest, ::testing::ValuesIn(kBadCosts),
                         [](const ::testing::TestParamInfo<BadCost>& row) { return std::string(row.param.name); });

}  // namespace
