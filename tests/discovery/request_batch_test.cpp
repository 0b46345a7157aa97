// Requests side by side: a batch sends one request at a time on each lane and at most
// kRequestsInFlight at once, ends each at its deadline without holding up the others, and
// stops at once when a stop cancels what is in flight. A request given up on keeps its event
// and buffer only until it completes: then they are reclaimed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/request_batch.h"
#include "windows/discovery/hub_queries.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using dw::discovery::RequestBatch;
using dw::discovery::RequestLane;
using dw::discovery::RequestResult;
using dw_test::SimWorldTest;
using test_support::Eventually;
namespace sim = dw::sim;
namespace p = dw::platform;
using Clock = std::chrono::steady_clock;

constexpr p::DWORD kConnectionSize = 365;

// A 7-port hub on root port 1 with a device on each of its ports, open for overlapped I/O.
class RequestBatchTest : public SimWorldTest<> {
protected:
    void SetUp() override {
        SimWorldTest::SetUp();
        const sim::ControllerRef hc = sim::AddHostController();
        hub = sim::AddHub(sim::Port(hc.rootHub, 1), sim::Hub(7));
        for (p::ULONG port = 1; port <= 7; ++port)
            devices.push_back(
                sim::AddDevice(sim::Port(hub, port), dw_test::NumberedDevice(static_cast<std::uint16_t>(port))));
        handle = dw::discovery::OpenHub(sim::HubNameOf(hub));
        ASSERT_TRUE(handle.valid());
        eventsBefore = sim::OpenEventCount();
    }
    void TearDown() override {
        sim::SetIoctlResponder({});
        handle = dw::discovery::DeviceHandle(nullptr);
        SimWorldTest::TearDown();
    }

    // The connection request of port on the port's own lane.
    void SendConnection(RequestBatch& batch, p::ULONG port, std::chrono::milliseconds deadline,
                        RequestBatch::Done done) {
        std::vector<unsigned char> in(kConnectionSize, 0);
        in[0] = static_cast<unsigned char>(port);
        batch.Send(RequestLane{&handle, port}, handle.get(), p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                   std::move(in), kConnectionSize, deadline, std::move(done));
    }

    sim::NodeId hub = sim::kNoNode;
    std::vector<sim::NodeId> devices;
    dw::discovery::DeviceHandle handle{nullptr};
    std::size_t eventsBefore = 0;
};

// Seven lanes of five requests each, every request costing 20 ms on the bus: whenever one
// reaches the machine, the one before it on its lane has ended and fewer than the most are in
// flight; every request ends answered, with its own port's answer, the lanes in order.
TEST_F(RequestBatchTest, OneRequestAtATimePerLaneAndAtMostTheMostInFlight) {
    sim::SetIoctlCost(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 20ms);
    std::mutex mutex;
    std::map<p::ULONG, int> sent, ended;
    int inFlight = 0, mostInFlight = 0, sentBeforeItsLaneWasFree = 0;
    sim::SetIoctlResponder([&](const sim::IoctlRequest& request) -> std::optional<sim::IoctlAnswer> {
        std::lock_guard<std::mutex> lock(mutex);
        const p::ULONG port = request.input.at(0);
        if (sent[port] != ended[port]) ++sentBeforeItsLaneWasFree;
        ++sent[port];
        mostInFlight = std::max(mostInFlight, ++inFlight);
        return std::nullopt;
    });
    std::vector<std::string> order;
    {
        RequestBatch batch;
        for (int round = 0; round < 5; ++round) {
            for (p::ULONG port = 1; port <= 7; ++port) {
                SendConnection(
                    batch, port, 10s, [&, port, round](const RequestResult& result, const unsigned char* answer) {
                        std::lock_guard<std::mutex> lock(mutex);
                        --inFlight;
                        ++ended[port];
                        EXPECT_TRUE(result.answered());
                        EXPECT_EQ(answer[0], port) << "the port's own answer";
                        EXPECT_EQ(answer[12], static_cast<unsigned char>(port)) << "idVendor's low byte: its device";
                        order.push_back(std::to_string(port) + "." + std::to_string(round));
                    });
            }
        }
        batch.Run();
    }
    EXPECT_EQ(sentBeforeItsLaneWasFree, 0);
    EXPECT_GT(mostInFlight, 1) << "the lanes ran side by side";
    EXPECT_LE(mostInFlight, static_cast<int>(dw::discovery::kRequestsInFlight));
    ASSERT_EQ(order.size(), 35u);
    for (p::ULONG port = 1; port <= 7; ++port) {
        int round = 0;
        for (const std::string& done : order) {
            if (done.rfind(std::to_string(port) + ".", 0) != 0) continue;
            EXPECT_EQ(done, std::to_string(port) + "." + std::to_string(round++)) << "lane " << port;
        }
    }
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore);
}

// More lanes than may be in flight: the batch never has more than kRequestsInFlight out.
TEST_F(RequestBatchTest, NoMoreThanTheMostInFlight) {
    sim::SetIoctlCost(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 50ms);
    int inFlight = 0, mostInFlight = 0;
    std::mutex mutex;
    sim::SetIoctlResponder([&](const sim::IoctlRequest&) -> std::optional<sim::IoctlAnswer> {
        std::lock_guard<std::mutex> lock(mutex);
        mostInFlight = std::max(mostInFlight, ++inFlight);
        return std::nullopt;
    });
    RequestBatch batch;
    const std::size_t lanes = 2 * dw::discovery::kRequestsInFlight;
    const std::vector<char> laneMarks(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::vector<unsigned char> in(kConnectionSize, 0);
        in[0] = static_cast<unsigned char>(1 + lane % 7);
        // Lanes of their own, though on seven ports: the batch does not know what a lane is.
        batch.Send(RequestLane{&laneMarks[lane], 0}, handle.get(), p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                   std::move(in), kConnectionSize, 10s, [&](const RequestResult& result, const unsigned char*) {
                       std::lock_guard<std::mutex> lock(mutex);
                       --inFlight;
                       EXPECT_TRUE(result.answered());
                   });
    }
    batch.Run();
    EXPECT_EQ(mostInFlight, static_cast<int>(dw::discovery::kRequestsInFlight));
}

// A device that hangs costs its own request its deadline; the other lanes go on, and the
// hanging request's event and buffer are kept until its cancellation completes.
TEST_F(RequestBatchTest, AHangingRequestEndsAtItsDeadlineBesideTheOthers) {
    sim::StallDevice(devices[2], sim::FaultEffect::Hang, {}, 300ms);  // port 3; its cancellation takes 300 ms
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;
    std::map<p::ULONG, RequestResult> results;
    std::vector<p::ULONG> order;
    {
        RequestBatch batch;
        for (p::ULONG port = 1; port <= 7; ++port)
            SendConnection(batch, port, port == 3 ? 200ms : 10s,
                           [&, port](const RequestResult& result, const unsigned char*) {
                               results[port] = result;
                               order.push_back(port);
                           });
        batch.Run();
    }
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order.back(), 3u) << "the others were not held up";
    for (p::ULONG port = 1; port <= 7; ++port)
        EXPECT_EQ(results[port].outcome,
                  port == 3 ? dw::discovery::RequestOutcome::TimedOut : dw::discovery::RequestOutcome::Answered)
            << "port " << port;
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore + 1) << "the hanging request keeps its event";
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore; }));
    dw::discovery::ReclaimCompletedRequests();
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore) << "reclaimed once it completed";
}

// Requests given up on one after another (a device plugged and read again and again, its
// cancellations slow): each keeps its memory only until its completion comes, and the next
// request reclaims what has completed; one whose completion has not come yet stays.
TEST_F(RequestBatchTest, RequestsGivenUpOnAreReclaimedOnceTheyComplete) {
    sim::StallDevice(devices[0], sim::FaultEffect::Hang, {}, 400ms);
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;
    for (int read = 0; read < 5; ++read) {
        unsigned char info[kConnectionSize] = {1};
        const RequestResult result =
            dw::discovery::SendHubRequest(handle.get(), p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info,
                                          kConnectionSize, info, kConnectionSize, 50ms);
        EXPECT_TRUE(result.timedOut());
    }
    EXPECT_GE(sim::OpenEventCount(), eventsBefore + 1) << "the last one has not completed yet";
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore; }));
    dw::discovery::ReclaimCompletedRequests();
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore);

    // One whose completion does not come (within this test) keeps its event.
    sim::ClearFaults();
    sim::StallDevice(devices[1], sim::FaultEffect::Hang, {}, 3s);
    unsigned char info[kConnectionSize] = {2};
    EXPECT_TRUE(dw::discovery::SendHubRequest(handle.get(), p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info,
                                              kConnectionSize, info, kConnectionSize, 50ms)
                    .timedOut());
    dw::discovery::ReclaimCompletedRequests();
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore + 1);
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore; }));
    dw::discovery::ReclaimCompletedRequests();
    EXPECT_EQ(sim::OpenEventCount(), eventsBefore);
}

// A stop ends a batch at once, though its requests' deadlines are far and their cancellation
// slow; until requests are allowed again the batch sends nothing.
TEST_F(RequestBatchTest, AStopEndsTheBatchAtOnce) {
    for (const sim::NodeId device : devices) sim::StallDevice(device, sim::FaultEffect::Hang, {}, 5s);
    const std::uint64_t runningBefore = sim::OverlappedRequestCounts().running;
    RequestBatch batch;
    std::vector<RequestResult> results;
    for (p::ULONG port = 1; port <= 7; ++port)
        SendConnection(batch, port, 60s,
                       [&](const RequestResult& result, const unsigned char*) { results.push_back(result); });
    Clock::time_point returned;
    std::thread reader([&] {
        batch.Run();
        returned = Clock::now();
    });
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore + 7; }));
    const Clock::time_point stopped = Clock::now();
    dw::discovery::CancelRequestsInFlight();
    reader.join();
    // Well before the cancellations complete (5 s), let alone the deadlines (60 s).
    EXPECT_LT(returned - stopped, 3s);
    ASSERT_EQ(results.size(), 7u);
    for (const RequestResult& result : results) EXPECT_TRUE(result.timedOut());

    // Refused until allowed again: nothing reaches the machine.
    sim::ClearFaults();
    sim::ResetCounts();
    RequestBatch refused;
    bool failed = false;
    SendConnection(refused, 1, 1s,
                   [&](const RequestResult& result, const unsigned char*) { failed = !result.answered(); });
    refused.Run();
    EXPECT_TRUE(failed);
    EXPECT_EQ(sim::CallCount(sim::Op::DeviceIoControl), 0u);
    dw::discovery::AllowRequests();
    ASSERT_TRUE(Eventually([&] { return sim::OverlappedRequestCounts().running == runningBefore; }));
}

}  // namespace
