// Every hub request waits at most the deadline: a device that hangs or answers too late costs
// one deadline, is read without its strings, and no further string request is sent to it; one
// that answers within the deadline is read whole. A stop cancels what is in flight at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "windows/discovery/overlapped_requests.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using dw::discovery::DeviceEntry;
using dw::discovery::kCancelGrace;
using dw::discovery::kHubRequestDeadline;
using dw_test::SimWorldTest;
namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;

// The bound a read with one timed-out request keeps: the deadline, the cancellation's grace
// and a generous margin for a loaded machine (this tests a bound, not speed).
constexpr auto kOneTimeOutBound = kHubRequestDeadline + kCancelGrace + 2s;

using test_support::Eventually;
using test_support::kPatience;

// A hub on root port 1 with the device under test on its port 2 and a neighbour on port 3.
struct World {
    sim::NodeId device = sim::kNoNode;
    sim::NodeId neighbour = sim::kNoNode;
};

World Build() {
    World w;
    const sim::ControllerRef hc = sim::AddHostController();
    const sim::NodeId hub = sim::AddHub(sim::Port(hc.rootHub, 1), sim::Hub(4));
    w.device = sim::AddDevice(sim::Port(hub, 2), sim::UsbDevice(0x046D, 0x0825).Strings("Maker", "Cam", "SN1"));
    w.neighbour = sim::AddDevice(sim::Port(hub, 3), sim::UsbDevice(0x1234, 0x5678).Strings("Other", "Pad", "SN2"));
    return w;
}

using Read = DeviceEntry (*)(sim::NodeId, DeviceEntry);

struct StallCase {
    const char* name;
    sim::FaultEffect effect;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds cancelDelay;
    bool stringsRead;  // the answers came within the deadline
};

struct ReadCase {
    const char* name;
    Read read;
};

using RequestDeadline = SimWorldTest<>;

class StalledDevice : public SimWorldTest<::testing::TestWithParam<std::tuple<StallCase, ReadCase>>> {};

TEST_P(StalledDevice, CostsOneDeadlineAtMostAndKeepsItsIdentifiers) {
    const StallCase& c = std::get<0>(GetParam());
    const Read read = std::get<1>(GetParam()).read;
    const World w = Build();
    // The connection request is answered: only the string requests stall.
    sim::Fault stall;
    stall.ops = {sim::Op::DeviceIoControl};
    stall.code = dw::platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
    stall.node = sim::ParentOf(w.device);
    stall.port = 2;
    stall.effect = c.effect;
    stall.delay = c.delay;
    stall.cancelDelay = c.cancelDelay;
    sim::InjectFault(stall);
    sim::ResetCounts();

    const auto start = Clock::now();
    const DeviceEntry entry = read(w.device, DeviceEntry{});
    const auto took = Clock::now() - start;

    EXPECT_LT(took, kOneTimeOutBound);
    EXPECT_EQ(entry.vendorId, 0x046D);
    EXPECT_EQ(entry.productId, 0x0825);
    if (c.stringsRead) {
        EXPECT_EQ(entry.manufacturer, "Maker");
        EXPECT_EQ(entry.product, "Cam");
        EXPECT_EQ(entry.serialNumber, "SN1");
        EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 0u);
    } else {
        EXPECT_EQ(entry.manufacturer, "");
        EXPECT_EQ(entry.product, "");
        EXPECT_EQ(entry.serialNumber, "");
        // The language list timed out; none of the three strings was asked for.
        EXPECT_EQ(sim::IoctlCount(dw::platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION), 1u);
        EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
    }
    // The neighbour on the same hub answers as ever.
    const DeviceEntry other = read(w.neighbour, DeviceEntry{});
    EXPECT_EQ(other.product, "Pad");
    // A request given up on completes some time later and writes the memory the library left
    // it (AddressSanitizer reports a write into memory that was freed).
    EXPECT_TRUE(Eventually([] { return sim::OverlappedRequestCounts().running == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledDevice,
    ::testing::Combine(
        ::testing::Values(StallCase{"Hangs", sim::FaultEffect::Hang, 0ms, 0ms, false},
                          StallCase{"AnswersWithinTheDeadline", sim::FaultEffect::Delay, 50ms, 0ms, true},
                          StallCase{"AnswersTooLate", sim::FaultEffect::Delay, 3000ms, 0ms, false},
                          // The cancellation does not complete within the grace: the request is
                          // abandoned with its buffer, which it writes later.
                          StallCase{"HangsThroughItsCancellation", sim::FaultEffect::Delay, 1500ms, 5000ms, false}),
        ::testing::Values(ReadCase{"Walk", &dw_test::WalkFor}, ReadCase{"Descend", &dw_test::DescendFor})),
    [](const ::testing::TestParamInfo<std::tuple<StallCase, ReadCase>>& row) {
        return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
    });

// One start reads every device through one reader: a device that timed out once is not asked
// again, however many of its interfaces are read.
TEST_F(RequestDeadline, AReaderAsksATimedOutDeviceNothingMore) {
    const World w = Build();
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    sim::ResetCounts();
    dw::discovery::PortPathReader reader(dw::discovery::PortPathReader::Controllers::Fresh,
                                         dw::discovery::PortPathReader::Sending::OneAtATime);
    const auto read = [&reader](sim::NodeId device) {
        dw::discovery::PortChain chain = dw::discovery::BuildPortChain(device);
        DeviceEntry entry;
        entry.portPath = chain.path;
        return reader.Add(std::move(entry), device, std::move(chain.nodes));
    };
    std::vector<std::size_t> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(read(w.device));
    const std::size_t other = read(w.neighbour);
    reader.Finish();
    for (const std::size_t ticket : tickets)
        EXPECT_EQ(reader.Take(ticket).vendorId, 0) << "the device's connection request timed out";
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
    EXPECT_EQ(reader.Take(other).serialNumber, "SN2");
}

// A connection request that times out is not followed by the older request.
TEST_F(RequestDeadline, ATimedOutConnectionIsNotAskedAgainTheOlderWay) {
    const World w = Build();
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    sim::ResetCounts();
    const DeviceEntry entry = dw_test::WalkFor(w.device);
    EXPECT_EQ(entry.vendorId, 0);
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
    EXPECT_EQ(sim::IoctlCount(dw::platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION), 0u);
}

// A stop cancels the request in flight: the reader returns at once, and requests are refused
// without being sent until a start allows them again.
TEST_F(RequestDeadline, CancellingWhatIsInFlightEndsTheReadAtOnce) {
    const World w = Build();
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    DeviceEntry entry;
    Clock::time_point returned;
    // (A request abandoned by an earlier test may still be running.)
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;
    std::thread reader([&] {
        entry = dw_test::WalkFor(w.device);
        returned = Clock::now();
    });
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore + 1; }));
    const auto cancelled = Clock::now();
    dw::discovery::CancelRequestsInFlight();
    reader.join();
    EXPECT_LT(returned - cancelled, kHubRequestDeadline);
    EXPECT_EQ(entry.vendorId, 0);

    sim::ResetCounts();
    EXPECT_EQ(dw_test::WalkFor(w.neighbour).product, "");
    EXPECT_EQ(sim::CallCount(sim::Op::DeviceIoControl), 0u);

    dw::discovery::AllowRequests();
    sim::ClearFaults();
    EXPECT_EQ(dw_test::WalkFor(w.neighbour).product, "Pad");
}

}  // namespace
