// What a scenario recorded from a real machine needs beyond the generated machine: answers a
// hub or controller gives in place of the machine's own, a device's USB address and pipes as
// recorded, and a device order that names nodes by their identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/scenario/scenario.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;

// Checks that a scenario file can put recorded data in place of parts of a generated USB machine,
// and that a malformed recorded answer is refused with its place in the file. ScenarioRun builds
// the machine from the parsed JSON; the tests then look up nodes by identifier, open a hub or
// controller and send it raw USB requests, comparing the reply bytes at fixed offsets. The
// simulated machine is shared global state, so this fixture resets it after each test. The table
// of bad answers at the end goes no further than parsing and has a fixture of its own without a
// reset.
class RecordedMachine : public ::testing::Test {
protected:
    void TearDown() override { sim::Reset(); }

    // Outcome of one request. On failure bytes is empty and error holds the last error; on success
    // error is 0 and bytes has exactly the length the request reported.
    struct Reply {
        bool ok = false;
        p::DWORD error = 0;
        std::vector<p::BYTE> bytes;
    };

    // Sends the request to the controller or hub opened by name, at once.
    static Reply Ask(const std::string& name, bool controller, p::DWORD code, std::vector<p::BYTE> in,
                     p::DWORD outSize) {
        p::HANDLE handle = p::INVALID_HANDLE_VALUE;
        if (controller) {
            // Widening char by char gives the right text for ASCII paths only.
            const std::u16string wide(name.begin(), name.end());
            handle = p::CreateFileW(wide.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr, p::OPEN_EXISTING, 0,
                                    nullptr);
        } else {
            // A hub is known by a bare name, so the device prefix is added here; a controller's
            // interface path is opened as it stands.
            handle = p::CreateFileA(("\\\\.\\" + name).c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr,
                                    p::OPEN_EXISTING, 0, nullptr);
        }
        EXPECT_NE(handle, p::INVALID_HANDLE_VALUE) << name;
        Reply reply;
        // The filler is not zero, so a byte that the request counts as returned but never writes
        // shows up as 0xEE in a comparison instead of passing for a real 0.
        reply.bytes.assign(outSize, 0xEE);
        p::DWORD returned = 0;
        reply.ok = p::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<p::DWORD>(in.size()),
                                      reply.bytes.data(), outSize, &returned, nullptr) != 0;
        // The error is read before CloseHandle, which could change it.
        reply.error = reply.ok ? 0 : p::GetLastError();
        // Cuts the buffer to the returned count, so the tests can check a reply's length through
        // bytes.size(): 8 recorded bytes in a 76-byte buffer leave a vector of 8.
        reply.bytes.resize(reply.ok ? returned : 0);
        p::CloseHandle(handle);
        return reply;
    }

    static std::vector<p::BYTE> PortInput(p::ULONG port, std::size_t size) {
        std::vector<p::BYTE> in(size, 0);
        // The port is a 32-bit little-endian field at the start of the request. Only its low byte
        // is set, so ports above 255 would be cut, and size must be at least 1.
        in[0] = static_cast<p::BYTE>(port);
        return in;
    }

    static std::vector<p::BYTE> StringInput(p::ULONG port, p::BYTE index, p::WORD language) {
        // 267 bytes are the 4-byte port, an 8-byte setup packet and room for a descriptor of 255
        // bytes.
        std::vector<p::BYTE> in(267, 0);
        in[0] = static_cast<p::BYTE>(port);
        in[6] = index;
        // Bytes 6 and 7 are the setup packet's value field, low byte first: the string index, then
        // descriptor type 3 for a string. Index 2 gives 0x0302, the value recorded for the hub's
        // port 2.
        in[7] = 3;
        // The language goes into the index field, low byte first: 0x0409 becomes 09 04.
        in[8] = static_cast<p::BYTE>(language & 0xFF);
        in[9] = static_cast<p::BYTE>(language >> 8);
        in[10] = 255;
        return in;
    }

    static sim::NodeId Node(const std::string& identifier) {
        const sim::NodeId node = sim::FindNode(identifier);
        // A missing node is recorded as a failure without stopping the test, since a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_NE(node, sim::kNoNode) << identifier;
        return node;
    }
};

// The raw string leaves the doubled backslashes to the JSON parser, which makes each pair one
// backslash. The recorded answers contradict the generated machine on purpose, so a test can tell
// which of the two replied: the hub has 4 ports but its recorded node information says 3, and port
// 3 is recorded as empty with a keyboard plugged in. Each answer is bound to a request and output
// size, and where the request needs them to a port, value and index.
constexpr char kHubScenario[] = R"({
  "controllers": [{"id": "xhci", "ports": 2, "deviceId": "PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0",
                   "rootHubDeviceId": "USB\\ROOT_HUB30\\4&2D6C5B5&0&0",
                   "answers": [{"request": "rootHubName", "outSize": 6, "error": 31}],
                   "rootHubAnswers": [{"request": "connectionInformationEx", "port": 2, "outSize": 365, "error": 50}]}],
  "devices": [
    {"id": "hub", "kind": "hub", "port": "xhci:1", "ports": 4, "deviceId": "USB\\VID_05E3&PID_0610\\5&1&0&1",
     "answers": [
       {"request": "nodeInformation", "outSize": 76, "bytes": "0000000009290300"},
       {"request": "connectionInformationEx", "port": 3, "outSize": 365, "bytes": "03000000"},
       {"request": "descriptor", "port": 2, "value": "0x0302", "index": "0x0409", "outSize": 267, "error": 1167}
     ]},
    {"id": "mouse", "port": "hub:2", "vendorId": "0x046D", "productId": "0xC077", "product": "Mouse",
     "busAddress": 17, "pipes": [{"endpoint": "0x81", "attributes": 3, "maxPacketSize": 4, "interval": 10}]},
    {"id": "keyboard", "port": "hub:3", "vendorId": "0x046D", "productId": "0xC31C"}
  ]
})";

TEST_F(RecordedMachine, RecordedAnswersStandForTheMachinesOwnWhereTheyApply) {
    const sim::ScenarioRun run(sim::ParseScenario(kHubScenario, "hub.json"));
    const std::string hub = sim::HubNameOf(Node("USB\\VID_05E3&PID_0610\\5&1&0&1"));

    // Node information: the recorded bytes, however short; the port count follows them.
    const Reply node = Ask(hub, false, p::IOCTL_USB_GET_NODE_INFORMATION, std::vector<p::BYTE>(76, 0), 76);
    ASSERT_TRUE(node.ok);
    // The first four bytes are the node type; the hub descriptor follows with length 9, type 0x29
    // and 3 ports. The reply is 8 bytes long although the caller offered 76.
    EXPECT_EQ(node.bytes, (std::vector<p::BYTE>{0, 0, 0, 0, 9, 0x29, 3, 0}));

    // Port 3's extended connection is recorded as empty although the keyboard is there; its older
    // request, and port 2's extended one, are the machine's own.
    const Reply port3 = Ask(hub, false, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, PortInput(3, 365), 365);
    ASSERT_TRUE(port3.ok);
    EXPECT_EQ(port3.bytes, (std::vector<p::BYTE>{3, 0, 0, 0}));
    const Reply older3 = Ask(hub, false, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, PortInput(3, 365), 365);
    ASSERT_TRUE(older3.ok);
    // Guards the indexing below: 35 bytes is the fixed part of a connection reply, before its pipe
    // list.
    ASSERT_GE(older3.bytes.size(), 35u);
    // The device descriptor starts at byte 4 and its vendor field lies 8 bytes further, at 12 and
    // 13, low byte first: 6D 04 reads as 0x046D.
    EXPECT_EQ(older3.bytes[12] | (older3.bytes[13] << 8), 0x046D);

    // The mouse's connection carries its recorded USB address and pipe.
    const Reply port2 = Ask(hub, false, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, PortInput(2, 365), 365);
    ASSERT_TRUE(port2.ok);
    // The fixed part and a single pipe entry of 11 bytes, a 7-byte endpoint descriptor and a
    // 4-byte schedule offset.
    ASSERT_EQ(port2.bytes.size(), 35u + 11u);
    // The device address is a 16-bit field at byte 25, after the port, the 18-byte descriptor and
    // three single-byte fields.
    EXPECT_EQ(port2.bytes[25] | (port2.bytes[26] << 8), 17);
    EXPECT_EQ(port2.bytes[27], 1);  // NumberOfOpenPipes
    // The endpoint descriptor is rebuilt from the scenario's pipe: length 7, type 5, endpoint
    // 0x81, attributes 3, packet size 4 in two bytes and interval 10. The schedule offset is 0.
    EXPECT_EQ((std::vector<p::BYTE>(port2.bytes.begin() + 35, port2.bytes.end())),
              (std::vector<p::BYTE>{7, 5, 0x81, 3, 4, 0, 10, 0, 0, 0, 0}));

    // A descriptor answer stands for its own string and language only.
    const Reply product =
        Ask(hub, false, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringInput(2, 2, 0x0409), 267);
    EXPECT_FALSE(product.ok);
    EXPECT_EQ(product.error, 1167u);
    const Reply languages =
        Ask(hub, false, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringInput(2, 0, 0), 267);
    ASSERT_TRUE(languages.ok);
    // The 12 request bytes come back ahead of the descriptor, whose 4 bytes are its length, its
    // type and one language of two bytes.
    EXPECT_EQ(languages.bytes.size(), 12u + 4u);

    // The controller's and the root hub's answers: a failed first name request (the full one,
    // of another size, is the machine's own), a failed connection on root port 2.
    const std::string controllerPath =
        sim::InterfacePathOf(Node("PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0"), p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
    // Output size 6 is the one the failure was recorded for; the request with 200 bytes below does
    // not match it and gets a real name.
    const Reply first = Ask(controllerPath, true, p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, 6);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, 31u);
    const Reply whole = Ask(controllerPath, true, p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, 200);
    EXPECT_TRUE(whole.ok);
    const std::string rootHub = sim::HubNameOf(Node("USB\\ROOT_HUB30\\4&2D6C5B5&0&0"));
    // Port 2 has a recorded error, while port 1, where the hub is plugged in, has no recorded
    // answer and must still succeed.
    const Reply root2 = Ask(rootHub, false, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, PortInput(2, 365), 365);
    EXPECT_FALSE(root2.ok);
    EXPECT_EQ(root2.error, 50u);
    EXPECT_TRUE(Ask(rootHub, false, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, PortInput(1, 365), 365).ok);
}

// The file declares device a before b, and the order list turns that round for both the HID
// children and the USB devices. Device a is not in the list itself and is expected after b.
TEST_F(RecordedMachine, DeviceOrderNamesAnyNodeByItsIdentifier) {
    // The HID children are no scenario devices: their identifiers order them, letter case aside,
    // and the USB devices by id.
    const sim::ScenarioRun run(sim::ParseScenario(R"({
      "controllers": [{"id": "xhci"}],
      "devices": [
        {"id": "a", "port": "xhci:1", "vendorId": 1, "productId": 1, "deviceId": "USB\\VID_0001&PID_0001\\A",
         "children": [{"deviceId": "HID\\VID_0001&PID_0001\\7&A&0&0000", "interfaces": [{"class": "hid"}]}]},
        {"id": "b", "port": "xhci:2", "vendorId": 2, "productId": 2, "deviceId": "USB\\VID_0002&PID_0002\\B",
         "children": [{"deviceId": "HID\\VID_0002&PID_0002\\7&B&0&0000", "interfaces": [{"class": "hid"}]}]}
      ],
      "deviceOrder": ["hid\\vid_0002&pid_0002\\7&b&0&0000", "b", "HID\\VID_0001&PID_0001\\7&A&0&0000"]
    })",
                                                  "order.json"));
    // Returns the identifiers of the present devices of one interface class in enumeration order,
    // which is what the order list controls.
    const auto listed = [](const p::GUID& cls) {
        std::vector<std::string> ids;
        const p::HDEVINFO set =
            p::SetupDiGetClassDevsA(&cls, nullptr, nullptr, p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE);
        p::SP_DEVINFO_DATA device{};
        // SetupAPI needs the structure size filled in before the call.
        device.cbSize = sizeof device;
        // The loop ends at the first failed call, be it the end of the set or an error, so an
        // unusable set would give an empty list and fail the comparison.
        for (p::DWORD i = 0; p::SetupDiEnumDeviceInfo(set, i, &device); ++i)
            ids.push_back(sim::DeviceIdOf(device.DevInst));
        p::SetupDiDestroyDeviceInfoList(set);
        return ids;
    };
    // The order entry for b's child is in lower case, yet the identifier comes back spelled as the
    // device declares it.
    EXPECT_EQ(listed(p::GUID_DEVINTERFACE_HID),
              (std::vector<std::string>{"HID\\VID_0002&PID_0002\\7&B&0&0000", "HID\\VID_0001&PID_0001\\7&A&0&0000"}));
    EXPECT_EQ(listed(p::GUID_DEVINTERFACE_USB_DEVICE),
              (std::vector<std::string>{"USB\\VID_0002&PID_0002\\B", "USB\\VID_0001&PID_0001\\A"}));
}

TEST_F(RecordedMachine, AnIdentifierNoNodeHasRefusesTheScenarioAndLeavesNoMachine) {
    try {
        const sim::ScenarioRun run(sim::ParseScenario(R"({
          "controllers": [{"id": "xhci"}],
          "devices": [{"id": "a", "port": "xhci:1", "vendorId": 1, "productId": 1}],
          "deviceOrder": ["a", "USB\\VID_9999&PID_9999\\GONE"]})",
                                                      "order.json"));
        // FAIL returns from the test, so the check after the handler runs only when the scenario
        // was refused.
        FAIL() << "the scenario was built";
    } catch (const sim::ScenarioError& e) {
        // The place is a JSON pointer with indexes from 0, so the second entry is /deviceOrder/1.
        EXPECT_STREQ(e.what(),
                     "order.json: /deviceOrder/1: no device node has the identifier 'USB\\VID_9999&PID_9999\\GONE'");
    }
    // Checked before TearDown resets the simulator, so nodes left behind by a half-built scenario
    // would show here.
    EXPECT_TRUE(sim::ChildrenOf(sim::RootNode()).empty());
}

// One faulty recording. The name becomes part of the test name, so it must be unique in the table
// and made of letters and digits.
struct BadAnswer {
    const char* name;
    const char* controller;  // fields of the controller
    // The full text after the file name and colon: the JSON pointer to the fault, then the reason.
    const char* message;
};

class BadRecordedAnswers : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(BadRecordedAnswers, AreRefusedWithTheirPlace) {
    const BadAnswer& row = GetParam();
    // The row's text is spliced in after the controller's id and its comma, so it must be one or
    // more complete JSON fields without a trailing comma.
    const std::string text = std::string(R"({"controllers": [{"id": "xhci", )") + row.controller + "}]}";
    try {
        sim::ParseScenario(text, "answers.json");
        FAIL() << "accepted: " << text;
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("answers.json: ") + row.message);
    }
}

// Most rows break one rule and are otherwise well formed, so the message can be traced to that
// rule. In LongerThanTheBuffer, six hex digits make 3 bytes for a buffer of 2; in
// DescriptorWithoutIndex, value 768 is 0x0300, leaving the index as the one field missing.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadRecordedAnswers,
    ::testing::Values(
        BadAnswer{
            "OddHex", R"("answers": [{"request": "rootHubName", "outSize": 6, "bytes": "123"}])",
            "/controllers/0/answers/0/bytes: expected bytes as pairs of hexadecimal digits, such as \"12010002\""},
        BadAnswer{"BytesAndError",
                  R"("answers": [{"request": "rootHubName", "outSize": 6, "bytes": "00", "error": 31}])",
                  "/controllers/0/answers/0: a recorded answer has exactly one of 'bytes' and 'error'"},
        BadAnswer{"Neither", R"("answers": [{"request": "rootHubName", "outSize": 6}])",
                  "/controllers/0/answers/0: a recorded answer has exactly one of 'bytes' and 'error'"},
        BadAnswer{"LongerThanTheBuffer", R"("answers": [{"request": "rootHubName", "outSize": 2, "bytes": "000000"}])",
                  "/controllers/0/answers/0/bytes: 3 bytes do not fit the 'outSize' of 2"},
        BadAnswer{"PortMissing", R"("rootHubAnswers": [{"request": "connectionName", "outSize": 10, "error": 31}])",
                  "/controllers/0/rootHubAnswers/0: missing field 'port'"},
        BadAnswer{"PortOnAHubsOwnRequest",
                  R"("rootHubAnswers": [{"request": "nodeInformation", "port": 1, "outSize": 76, "error": 31}])",
                  "/controllers/0/rootHubAnswers/0/port: unknown field 'port'"},
        BadAnswer{"HubRequestOfAController",
                  R"("answers": [{"request": "nodeInformation", "outSize": 76, "error": 31}])",
                  "/controllers/0/answers/0/request: unknown value \"nodeInformation\" (expected one of rootHubName)"},
        BadAnswer{
            "DescriptorWithoutIndex",
            R"("rootHubAnswers": [{"request": "descriptor", "port": 1, "value": 768, "outSize": 267, "error": 31}])",
            "/controllers/0/rootHubAnswers/0: missing field 'index'"}),
    [](const ::testing::TestParamInfo<BadAnswer>& row) { return std::string(row.param.name); });

}  // namespace
