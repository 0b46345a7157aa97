// Fault injection does what it says (and no more), and the accounting sees every call and
// every set or handle left open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;
using Bytes = std::vector<BYTE>;

// A controller, a hub on root port 2 and a device on its port 3 with product string "Cam".
struct World {
    // Gives both the controller, which is opened by its interface path, and its root hub, which is
    // opened by name like any other hub.
    sim::ControllerRef hc;
    sim::NodeId hub = sim::kNoNode;
    sim::NodeId device = sim::kNoNode;
};

// Starts from Reset, so faults, open objects and counts of an earlier test do not reach the new
// machine. Node ids from an earlier World must not be used after this call.
World Build() {
    sim::Reset();
    World w;
    w.hc = sim::AddHostController();
    w.hub = sim::AddHub(sim::Port(w.hc.rootHub, 2), sim::Hub(4));
    // Hid gives the device a child node, which tests reach as ChildrenOf(device).at(0). The
    // address probe relies on port 3, and the vendor probe on 046D.
    w.device = sim::AddDevice(sim::Port(w.hub, 3), sim::UsbDevice(0x046D, 0x0825).Strings("Maker", "Cam", "").Hid());
    return w;
}

// Opens with the narrow call, while OpenController uses the wide one; the accounting tests count
// and price the two separately. The caller checks for INVALID_HANDLE_VALUE and closes the handle.
HANDLE OpenHub(sim::NodeId hub) {
    const std::string name = "\\\\.\\" + sim::HubNameOf(hub);
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenController(sim::NodeId controller) {
    const std::string path = sim::InterfacePathOf(controller, GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
    // Widens byte by byte, which is right for ASCII paths only.
    const std::u16string wide(path.begin(), path.end());
    return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends a request to a hub; the answer's bytes, or nothing with the last error in error.
std::optional<Bytes> Request(sim::NodeId hub, DWORD code, Bytes in, DWORD outSize, DWORD& error) {
    HANDLE h = OpenHub(hub);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return std::nullopt;
    }
    // One buffer serves as input and output, so it is grown to the larger of the two sizes and
    // padded with zeros. {3, 0, 0, 0} with an outSize of 365 is sent as 365 bytes, the first four
    // of them the port number.
    in.resize(std::max<std::size_t>(in.size(), outSize), 0);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, code, in.data(), static_cast<DWORD>(in.size()), in.data(), outSize, &returned, nullptr);
    // Read before CloseHandle, which may change the last error.
    error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) return std::nullopt;
    // Cut to the count the call returned, so that the probes' size checks see the answer's length
    // and not the buffer's.
    return Bytes(in.begin(), in.begin() + returned);
}

// A descriptor request of 12 bytes: four for the port, then the setup packet with index and type 3
// (string) as its value, language 0x0409 and a length of 255. The descriptor comes back after
// these 12 bytes, which is why callers ask for 12 + 255 = 267.
Bytes StringRequest(BYTE port, BYTE index) { return {port, 0, 0, 0, 0, 0, index, 3, 0x09, 0x04, 0xFF, 0}; }

// Whether each of the calls succeeds, in order.
using Probe = std::function<bool(const World&)>;

// Compares the parent as well as the return code, so a call that reports success with the wrong
// node also fails the probe.
bool ParentOk(const World& w) {
    DEVINST parent = 0;
    return CM_Get_Parent(&parent, w.device, 0) == CR_SUCCESS && parent == w.hub;
}

// The address of a USB device is its port on the hub, hence the 3 from Build.
bool AddressOk(const World& w) {
    ULONG address = 0;
    ULONG length = sizeof address;
    return CM_Get_DevNode_Registry_PropertyW(w.device, CM_DRP_ADDRESS, nullptr, &address, &length, 0) == CR_SUCCESS &&
           address == 3;
}

bool CompatibleIdsOk(const World& w) {
    char buffer[512] = {};
    ULONG length = sizeof buffer;
    return CM_Get_DevNode_Registry_PropertyA(w.device, CM_DRP_COMPATIBLEIDS, nullptr, buffer, &length, 0) == CR_SUCCESS;
}

// Asks about port 3, where the device sits. A has_value answer is enough here; the contents are
// not examined.
bool ExRequestOk(const World& w) {
    DWORD error = 0;
    return Request(w.hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, {3, 0, 0, 0}, 365, error).has_value();
}

// The answer holds the port number in 4 bytes and then the 18-byte device descriptor, 22 in all.
// idVendor is at offset 8 of the descriptor, so at 12 here, low byte first.
bool OldRequestOk(const World& w) {
    DWORD error = 0;
    const auto a = Request(w.hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, {3, 0, 0, 0}, 365, error);
    return a && a->size() >= 22 && (*a)[12] == 0x6D && (*a)[13] == 0x04;  // idVendor 046D
}

// Goes to the root hub, whose port 2 holds the external hub. A fault aimed at the external hub
// must leave this request alone.
bool RootExRequestOk(const World& w) {
    DWORD error = 0;
    return Request(w.hc.rootHub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, {2, 0, 0, 0}, 365, error).has_value();
}

// The product string is answered well-formed: type 3, even length agreeing with the count.
bool ProductStringWellFormed(const World& w) {
    // Byte 12 is the descriptor's own length and byte 13 its type. For "Cam" the length is 2 + 3 *
    // 2 = 8 and the answer has 20 bytes, so 20 - 12 agrees. The three malformed effects each break
    // one of these conditions.
    DWORD error = 0;
    const auto a = Request(w.hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringRequest(3, 2), 267, error);
    return a && a->size() >= 14 && (*a)[13] == 3 && (*a)[12] == a->size() - 12 && (*a)[12] % 2 == 0;
}

// String index 1 is the neighbour of the product string at index 2, and shows that a fault on one
// index leaves the other as it was.
bool ManufacturerStringWellFormed(const World& w) {
    DWORD error = 0;
    const auto a = Request(w.hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringRequest(3, 1), 267, error);
    return a && a->size() >= 14 && (*a)[13] == 3 && (*a)[12] == a->size() - 12 && (*a)[12] % 2 == 0;
}

// Closes what it opened, because probes are run several times over and must leave no handle
// behind.
bool ControllerOpens(const World& w) {
    HANDLE h = OpenController(w.hc.controller);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool HubOpens(const World& w) {
    HANDLE h = OpenHub(w.hub);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Takes the class as an argument, so the table wraps it in lambdas to fit the Probe signature.
bool ClassOpens(const GUID& cls) {
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

// The first interface detail of the class: true when it can be read.
bool DetailOk(const GUID& cls) {
    // The returned set is not checked: with an invalid one the enumeration fails and the result
    // stays false.
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    bool ok = false;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &iface)) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
        // The size query passes no buffer, so ERROR_INSUFFICIENT_BUFFER is its normal outcome and
        // counts as readable; a fault shows as a different error. It must be read before the set
        // is destroyed, as that call may change it.
        ok = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

// inject runs on the freshly built world and returns the id whose hits are checked. expected has
// one entry per probe, in the same order, and expectedHits counts the calls the fault affected,
// not the calls made.
struct FaultCase {
    const char* name;
    std::function<sim::FaultId(const World&)> inject;
    std::vector<Probe> probes;  // run in order
    std::vector<bool> expected;
    std::uint64_t expectedHits;
};

// Keeps failure messages to the row's name; the function objects in a row have no readable form.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Lets the first skip matching calls through, affects the next one and is then spent. With skip 1
// three calls give true, false, true and one hit.
sim::Fault Once(sim::Op op, int skip) {
    sim::Fault f;
    f.ops = {op};
    f.skip = skip;
    f.times = 1;
    return f;
}

// Most rows pair a probe the fault must break with neighbours it must not touch. Rows with 0
// expected hits aim the fault just beside the probe, at another node, port or language, to show
// that the filter is honoured: the string request asks for language 0x0409, so a fault on 0x0407
// does not match it.
const FaultCase kCases[] = {
    {"AlwaysFails",
     [](const World&) { return sim::FailOperation(sim::Op::CM_Get_Parent); },
     {ParentOk, ParentOk, ParentOk},
     {false, false, false},
     3},
    {"FailsOnce",
     [](const World&) { return sim::FailOperation(sim::Op::CM_Get_Parent, 1); },
     {ParentOk, ParentOk},
     {false, true},
     1},
    {"SkipsThenFailsOnce",
     [](const World&) { return sim::InjectFault(Once(sim::Op::CM_Get_Parent, 1)); },
     {ParentOk, ParentOk, ParentOk},
     {true, false, true},
     1},
    {"OnlyForOneNode",
     [](const World& w) {
         // Aimed at the hub, while ParentOk asks for the parent of the device. The hub is the
         // answer and not the subject of that call, so nothing matches.
         sim::Fault f;
         f.ops = {sim::Op::CM_Get_Parent};
         f.node = w.hub;
         return sim::InjectFault(f);
     },
     {ParentOk},
     {true},
     0},
    {"HubRejectsExRequestOnly",
     [](const World& w) { return sim::RejectExConnectionRequest(w.hub); },
     {ExRequestOk, OldRequestOk, RootExRequestOk},
     {false, true, true},
     1},
    {"UnreadableAddressLeavesOtherProperties",
     [](const World& w) { return sim::MakeAddressUnreadable(w.device); },
     {AddressOk, CompatibleIdsOk, ParentOk},
     {false, true, true},
     1},
    {"UnopenableControllerLeavesHubs",
     [](const World& w) { return sim::MakeControllerUnopenable(w.hc.controller); },
     {ControllerOpens, HubOpens},
     {false, true},
     1},
    {"RejectedClassLeavesOthers",
     [](const World&) { return sim::RejectClass(GUID_DEVINTERFACE_HID); },
     {[](const World&) { return ClassOpens(GUID_DEVINTERFACE_HID); },
      [](const World&) { return ClassOpens(GUID_DEVINTERFACE_USB_DEVICE); }},
     {false, true},
     1},
    {"FailingDetailForOneNode",
     [](const World& w) { return sim::FailInterfaceDetail(sim::ChildrenOf(w.device).at(0)); },
     {[](const World&) { return DetailOk(GUID_DEVINTERFACE_HID); },
      [](const World&) { return DetailOk(GUID_DEVINTERFACE_USB_DEVICE); }},
     {false, true},
     1},
    {"OddLengthString",
     [](const World& w) { return sim::MalformStringDescriptor(w.device, 2, sim::FaultEffect::OddLength); },
     {ProductStringWellFormed, ManufacturerStringWellFormed},
     {false, true},
     1},
    {"WrongTypeString",
     [](const World& w) { return sim::MalformStringDescriptor(w.device, 2, sim::FaultEffect::WrongType); },
     {ProductStringWellFormed, ManufacturerStringWellFormed},
     {false, true},
     1},
    {"LengthDisagreeingWithCount",
     [](const World& w) { return sim::MalformStringDescriptor(w.device, 2, sim::FaultEffect::LengthMismatch); },
     {ProductStringWellFormed, ManufacturerStringWellFormed},
     {false, true},
     1},
    {"FailingStringOnOneLanguageOnly",
     [](const World& w) { return sim::MalformStringDescriptor(w.device, 2, sim::FaultEffect::Fail, WORD{0x0407}); },
     {ProductStringWellFormed},
     {true},
     0},
    {"RequestCodeOnOnePort",
     [](const World& w) {
         // Code and node match the probe's request, but the probe asks about port 3, so the port
         // alone keeps the fault from applying.
         sim::Fault f;
         f.code = IOCTL_USB_GET_NODE_CONNECTION_INFORMATION;
         f.node = w.hub;
         f.port = 1;
         return sim::InjectFault(f);
     },
     {OldRequestOk},
     {true},
     0},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    // Runs even when an assertion ends the test early, so an injected fault does not outlive its
    // row.
    void TearDown() override { sim::Reset(); }
};

TEST_P(FaultTest, AffectsExactlyTheMatchingCalls) {
    const FaultCase& c = GetParam();
    const World w = Build();
    // Without the fault every probe succeeds.
    for (const auto& probe : c.probes) ASSERT_TRUE(probe(w));
    // Injected after the first round of probes, so that round uses up none of the fault's skip or
    // times and adds no hits.
    const sim::FaultId id = c.inject(w);
    std::vector<bool> observed;
    // The order matters for faults with skip or times: the same probe appears several times and
    // gets a different result by its position.
    for (const auto& probe : c.probes) observed.push_back(probe(w));
    EXPECT_EQ(observed, c.expected);
    EXPECT_EQ(sim::FaultHits(id), c.expectedHits);
    sim::ClearFault(id);
    // Includes the faults without a limit on their times, which would go on failing if clearing
    // did not remove them.
    for (const auto& probe : c.probes) EXPECT_TRUE(probe(w));
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(SimFaults, FailingCallSetsTheGivenErrorAndConfigRet) {
    const World w = Build();
    sim::Fault f;
    // One fault covers both families of calls, which report failure differently: SetupDi through
    // the last error, the configuration manager through its return value. Each must take its own
    // field of the fault.
    f.ops = {sim::Op::SetupDiGetClassDevsW, sim::Op::CM_Get_Device_IDA};
    f.error = ERROR_NOT_ENOUGH_MEMORY;
    f.configRet = CR_INVALID_POINTER;
    sim::InjectFault(f);
    EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    char id[200];
    EXPECT_EQ(CM_Get_Device_IDA(w.device, id, sizeof id, 0), CR_INVALID_POINTER);
    sim::Reset();
}

// Requests go to controllers and hubs, so a stall aimed at a device (or a node below it) would
// match nothing: it is refused, saying where to aim it. Other effects about a device still work
// on the calls that are about it (SetupDi, CM).
TEST(SimFaults, StallsAreAimedAtControllersAndHubsOnly) {
    const World w = Build();
    // The HID node made by the device's Hid setting; it is no more a target of requests than the
    // device itself.
    const sim::NodeId hidChild = sim::ChildrenOf(w.device).at(0);
    struct Case {
        const char* what;
        sim::NodeId node;
        sim::FaultEffect effect;
        bool refused;
    };
    // The last row has the same node as the first two but an effect that is no stall, so it is the
    // combination of effect and node that is refused.
    const Case cases[] = {
        {"hang on the device", w.device, sim::FaultEffect::Hang, true},
        {"delay on the device", w.device, sim::FaultEffect::Delay, true},
        {"hang on a node below the device", hidChild, sim::FaultEffect::Hang, true},
        {"hang on the hub", w.hub, sim::FaultEffect::Hang, false},
        {"hang on the root hub", w.hc.rootHub, sim::FaultEffect::Hang, false},
        {"delay on the controller", w.hc.controller, sim::FaultEffect::Delay, false},
        {"failure about the device", w.device, sim::FaultEffect::Fail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No operation is named, so the decision rests on node and effect.
        sim::Fault f;
        f.node = c.node;
        f.effect = c.effect;
        f.delay = std::chrono::milliseconds(10);
        if (c.refused) {
            // Caught by hand instead of with EXPECT_THROW because the message is part of what is
            // tested: it has to tell the caller where to aim the stall.
            try {
                sim::InjectFault(f);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find("give the device's hub as the node and its port as the port"),
                          std::string::npos)
                    << e.what();
            }
        } else {
            // Cleared at once, with no request in between, so an accepted hang stalls nothing and
            // does not stay for the next row.
            EXPECT_NO_THROW(sim::ClearFault(sim::InjectFault(f)));
        }
    }
    sim::Reset();
}

// --- Accounting ------------------------------------------------------------------------------

TEST(SimAccounting, SeesLeakedHandleAndSet) {
    const World w = Build();
    // Leaves out any calls made while the world was built, so the totals below cover this test's
    // own calls.
    sim::ResetCounts();
    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HANDLE hub = OpenHub(w.hub);
    HANDLE controller = OpenController(w.hc.controller);
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    ASSERT_NE(controller, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::OpenSetCount(), 1u);
    EXPECT_EQ(sim::OpenHandleCount(), 2u);

    EXPECT_TRUE(CloseHandle(controller));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The hub handle is leaked: the count and the report name it.
    EXPECT_EQ(sim::OpenSetCount(), 0u);
    // Asserted because the report is indexed below and would be read out of range if it were
    // empty.
    ASSERT_EQ(sim::OpenHandleCount(), 1u);
    const auto open = sim::OpenObjects();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].find(sim::HubNameOf(w.hub)), std::string::npos) << open[0];

    // Closing twice fails and changes nothing.
    EXPECT_FALSE(CloseHandle(controller));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(sim::OpenHandleCount(), 1u);

    // Failed calls count too: one successful close of the controller and one repeated.
    EXPECT_EQ(sim::CallCount(sim::Op::CloseHandle), 2u);
    EXPECT_EQ(sim::CallCount("SetupDiDestroyDeviceInfoList"), 2u);
    EXPECT_EQ(sim::CallCount("CreateFileA") + sim::CallCount("CreateFileW"), 2u);
    // One SetupDiGetClassDevsA, two CreateFile calls, two CloseHandle and two
    // SetupDiDestroyDeviceInfoList make 7. GetLastError is not counted.
    EXPECT_EQ(sim::TotalCalls(), 7u);

    // Counts reset; open objects are state and stay.
    sim::ResetCounts();
    EXPECT_EQ(sim::TotalCalls(), 0u);
    EXPECT_EQ(sim::OpenHandleCount(), 1u);
    // The handle was opened before the counts were reset and still closes normally.
    EXPECT_TRUE(CloseHandle(hub));
    EXPECT_EQ(sim::OpenHandleCount(), 0u);
    sim::Reset();
}

TEST(SimAccounting, CountsRequestsByCodeAndModelsTheirCost) {
    const World w = Build();
    sim::ResetCounts();
    sim::SetCostMode(sim::CostMode::AccountOnly);
    sim::SetIoctlCost(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, std::chrono::milliseconds(1));
    // Request opens the hub through CreateFileA every time, so each request also bears this cost.
    sim::SetOpCost(sim::Op::CreateFileA, std::chrono::microseconds(10));
    DWORD error = 0;
    for (BYTE index = 1; index <= 2; ++index)
        Request(w.hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringRequest(3, index), 267, error);
    // An empty input is padded by Request to 76 zero bytes. No cost is set for this code, so it
    // adds a counted request but no time beyond opening the hub.
    Request(w.hub, IOCTL_USB_GET_NODE_INFORMATION, {}, 76, error);
    EXPECT_EQ(sim::IoctlCount(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 2u);
    EXPECT_EQ(sim::IoctlCount(IOCTL_USB_GET_NODE_INFORMATION), 1u);
    EXPECT_EQ(sim::CallCount(sim::Op::DeviceIoControl), 3u);
    // Two descriptor requests at 1000 microseconds and three opens at 10 give 2000 + 30 = 2030.
    EXPECT_EQ(sim::ModelledTime(), std::chrono::microseconds(2030));
    sim::Reset();
    EXPECT_EQ(sim::ModelledTime(), std::chrono::nanoseconds(0));
}

}  // namespace
