// Overlapped requests on the simulated machine: requests that hang or answer late run on after
// the call, write the caller's buffers only when they complete, end through cancellation, and
// are counted; requests with a modelled cost complete on the bus, one at a time per device and
// side by side across devices; events and waits behave as the seam documents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_setup.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DWORD kDescriptorRequestSize = 12 + 255;
constexpr BYTE kFill = 0xCD;

// A controller, a hub on root port 1 and a device on its port 2 with product string "Cam".
struct World {
    sim::ControllerRef hc;
    sim::NodeId hub = sim::kNoNode;
    sim::NodeId device = sim::kNoNode;
};

// The product string's descriptor request (index 2, US English) to port 2, in a buffer whose
// answer part is filled with kFill.
std::vector<BYTE> ProductRequest() {
    std::vector<BYTE> b(kDescriptorRequestSize, kFill);
    const BYTE header[12] = {2, 0, 0, 0, 0x80, 6, 2, 3, 0x09, 0x04, 255, 0};
    std::memcpy(b.data(), header, sizeof header);
    return b;
}

class SimOverlapped : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        w.hc = sim::AddHostController();
        w.hub = sim::AddHub(sim::Port(w.hc.rootHub, 1), sim::Hub(4));
        w.device = sim::AddDevice(sim::Port(w.hub, 2), sim::UsbDevice(0x046D, 0x0825).Strings("Maker", "Cam", ""));
    }
    void TearDown() override {
        EXPECT_EQ(sim::OverlappedRequestCounts().running, 0u);
        EXPECT_EQ(sim::OpenEventCount(), 0u);
        sim::Reset();
    }

    HANDLE OpenHub(DWORD flags) const {
        const std::string name = "\\\\.\\" + sim::HubNameOf(w.hub);
        return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    World w;
};

// The answer part of a product request: the descriptor "Cam" (8 bytes), or still the fill.
bool HoldsProduct(const std::vector<BYTE>& b) { return b[12] == 8 && b[13] == 3 && b[14] == 'C'; }
bool Untouched(const std::vector<BYTE>& b) { return b[12] == kFill && b[13] == kFill; }

struct Request {
    HANDLE hub;
    OVERLAPPED overlapped{};
    std::vector<BYTE> buffer = ProductRequest();
    explicit Request(HANDLE h) : hub(h) { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Request() { CloseHandle(overlapped.hEvent); }
    BOOL Send() {
        return DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                               kDescriptorRequestSize, buffer.data(), kDescriptorRequestSize, nullptr, &overlapped);
    }
    // The connection information of port instead (the buffer becomes its 365 bytes).
    BOOL SendConnection(ULONG port) {
        buffer.assign(35 + 30 * 11, 0);
        buffer[0] = static_cast<BYTE>(port);
        return DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer.data(),
                               static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                               nullptr, &overlapped);
    }
    // GetOverlappedResult without waiting: the last error when it is not a success.
    DWORD Poll() {
        DWORD transferred = 0;
        return GetOverlappedResult(hub, &overlapped, &transferred, FALSE) ? ERROR_SUCCESS : GetLastError();
    }
};

TEST_F(SimOverlapped, AnAnsweredRequestCompletesAtOnceAndSignalsItsEvent) {
    const HANDLE hub = OpenHub(FILE_FLAG_OVERLAPPED);
    {
        Request r(hub);
        ASSERT_TRUE(r.Send());
        EXPECT_TRUE(HoldsProduct(r.buffer));
        EXPECT_EQ(WaitForSingleObject(r.overlapped.hEvent, 0), WAIT_OBJECT_0);
        DWORD transferred = 0;
        EXPECT_TRUE(GetOverlappedResult(hub, &r.overlapped, &transferred, FALSE));
        EXPECT_EQ(transferred, 12u + 8u);
    }
    EXPECT_EQ(sim::OverlappedRequestCounts().pended, 0u);
    CloseHandle(hub);
}

// How a stalled request ends, by the fault's effect and what the caller does.
struct EndCase {
    const char* name;
    sim::FaultEffect effect;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds cancelDelay;
    bool cancel;                   // the caller cancels it right after the call
    DWORD finalError;              // GetOverlappedResult's result once it has completed
    bool answered;                 // the answer is in the buffer at the end
    sim::OverlappedCounts counts;  // pended, answered, cancelled, aborted (running 0)
};

class StalledRequestEnds : public SimOverlapped, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StalledRequestEnds, AsItsFaultSays) {
    const EndCase& c = GetParam();
    sim::StallDevice(w.device, c.effect, c.delay, c.cancelDelay);
    const HANDLE hub = OpenHub(FILE_FLAG_OVERLAPPED);
    {
        Request r(hub);
        ASSERT_FALSE(r.Send());
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // Nothing is written while it runs.
        EXPECT_EQ(r.Poll(), ERROR_IO_INCOMPLETE);
        EXPECT_TRUE(Untouched(r.buffer));
        EXPECT_EQ(WaitForSingleObject(r.overlapped.hEvent, 0), WAIT_TIMEOUT);
        if (c.cancel) {
            EXPECT_TRUE(CancelIoEx(hub, &r.overlapped));
            if (c.cancelDelay.count() > 0) {
                EXPECT_EQ(r.Poll(), ERROR_IO_INCOMPLETE);
            }
        }
        EXPECT_EQ(WaitForSingleObject(r.overlapped.hEvent, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(r.Poll(), c.finalError);
        EXPECT_EQ(HoldsProduct(r.buffer), c.answered);
        EXPECT_EQ(Untouched(r.buffer), !c.answered);
        // Nothing is left to cancel.
        EXPECT_FALSE(CancelIoEx(hub, &r.overlapped));
        EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    }
    const sim::OverlappedCounts counts = sim::OverlappedRequestCounts();
    EXPECT_EQ(counts.pended, c.counts.pended);
    EXPECT_EQ(counts.answered, c.counts.answered);
    EXPECT_EQ(counts.cancelled, c.counts.cancelled);
    EXPECT_EQ(counts.aborted, c.counts.aborted);
    CloseHandle(hub);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledRequestEnds,
                         ::testing::Values(EndCase{"DelayedAnswerArrivesLate",
                                                   sim::FaultEffect::Delay,
                                                   50ms,
                                                   0ms,
                                                   false,
                                                   ERROR_SUCCESS,
                                                   true,
                                                   {1, 1, 0, 0, 0}},
                                           EndCase{"CancelledDelayWritesNothing",
                                                   sim::FaultEffect::Delay,
                                                   5000ms,
                                                   0ms,
                                                   true,
                                                   ERROR_OPERATION_ABORTED,
                                                   false,
                                                   {1, 0, 1, 1, 0}},
                                           EndCase{"CancelledHangEndsAtOnce",
                                                   sim::FaultEffect::Hang,
                                                   0ms,
                                                   0ms,
                                                   true,
                                                   ERROR_OPERATION_ABORTED,
                                                   false,
                                                   {1, 0, 1, 1, 0}},
                                           EndCase{"SlowCancellationEndsLater",
                                                   sim::FaultEffect::Hang,
                                                   0ms,
                                                   100ms,
                                                   true,
                                                   ERROR_OPERATION_ABORTED,
                                                   false,
                                                   {1, 0, 1, 1, 0}},
                                           EndCase{"AnswerBeforeSlowCancellationWins",
                                                   sim::FaultEffect::Delay,
                                                   20ms,
                                                   5000ms,
                                                   true,
                                                   ERROR_SUCCESS,
                                                   true,
                                                   {1, 1, 1, 0, 0}}),
                         [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

TEST_F(SimOverlapped, AHangingRequestWaitsUntilCancelledAndClosingTheHandleCancelsIt) {
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    const HANDLE hub = OpenHub(FILE_FLAG_OVERLAPPED);
    Request r(hub);
    ASSERT_FALSE(r.Send());
    EXPECT_EQ(WaitForSingleObject(r.overlapped.hEvent, 100), WAIT_TIMEOUT);
    EXPECT_EQ(r.Poll(), ERROR_IO_INCOMPLETE);
    CloseHandle(hub);
    EXPECT_EQ(WaitForSingleObject(r.overlapped.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sim::OverlappedRequestCounts().cancelled, 1u);
    EXPECT_TRUE(Untouched(r.buffer));
}

TEST_F(SimOverlapped, GetOverlappedResultWaitsForACompletionOnAnotherThread) {
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    const HANDLE hub = OpenHub(FILE_FLAG_OVERLAPPED);
    Request r(hub);
    ASSERT_FALSE(r.Send());
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        CancelIoEx(hub, nullptr);  // every request of the handle
    });
    DWORD transferred = 0;
    EXPECT_FALSE(GetOverlappedResult(hub, &r.overlapped, &transferred, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    canceller.join();
    CloseHandle(hub);
}

TEST_F(SimOverlapped, WithoutTheFlagTheCallerIsHeld) {
    // A delayed request on a handle opened without FILE_FLAG_OVERLAPPED completes in the call.
    sim::StallDevice(w.device, sim::FaultEffect::Delay, 30ms);
    const HANDLE hub = OpenHub(0);
    std::vector<BYTE> b = ProductRequest();
    DWORD returned = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, b.data(), kDescriptorRequestSize,
                                b.data(), kDescriptorRequestSize, &returned, nullptr));
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_TRUE(HoldsProduct(b));

    // A hanging one holds it until the fault is cleared.
    sim::ClearFaults();
    const sim::FaultId hang = sim::StallDevice(w.device, sim::FaultEffect::Hang);
    std::thread clearer([&] {
        std::this_thread::sleep_for(50ms);
        sim::ClearFault(hang);
    });
    b = ProductRequest();
    EXPECT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, b.data(), kDescriptorRequestSize,
                                b.data(), kDescriptorRequestSize, &returned, nullptr));
    EXPECT_TRUE(HoldsProduct(b));
    clearer.join();
    CloseHandle(hub);
}

TEST_F(SimOverlapped, AStallCoversTheDevicesPortOnly) {
    sim::StallDevice(w.device, sim::FaultEffect::Hang);
    const HANDLE hub = OpenHub(FILE_FLAG_OVERLAPPED);
    // The hub's own node information is not about the port: answered at once.
    std::vector<BYTE> node(76, 0);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(
        DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, node.data(), 76, node.data(), 76, nullptr, &overlapped));
    EXPECT_EQ(node[6], 4);  // bNumberOfPorts
    // Another port's connection is answered too.
    std::vector<BYTE> connection(35 + 30 * 11, 0);
    connection[0] = 3;
    EXPECT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, connection.data(),
                                static_cast<DWORD>(connection.size()), connection.data(),
                                static_cast<DWORD>(connection.size()), nullptr, &overlapped));
    // The device's own port hangs.
    connection.assign(connection.size(), 0);
    connection[0] = 2;
    EXPECT_FALSE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, connection.data(),
                                 static_cast<DWORD>(connection.size()), connection.data(),
                                 static_cast<DWORD>(connection.size()), nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    CloseHandle(hub);
    CloseHandle(overlapped.hEvent);
}

// With a modelled cost an overlapped request is answered by the bus, not in the call: the call
// pends at once and the request completes once its device has served the requests before it
// and this one. Here the string request costs 1 s and the connection request 0.5 s, so the
// order of completion shows what ran side by side.
class SimBus : public SimOverlapped {
protected:
    void SetUp() override {
        SimOverlapped::SetUp();
        sim::AddDevice(sim::Port(w.hub, 3), sim::UsbDevice(0x1234, 0x5678));
        sim::SetIoctlCost(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 1000ms);
        sim::SetIoctlCost(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 500ms);
        sim::ResetCounts();
        hub = OpenHub(FILE_FLAG_OVERLAPPED);
    }
    void TearDown() override {
        CloseHandle(hub);
        SimOverlapped::TearDown();
    }
    HANDLE hub = nullptr;
};

TEST_F(SimBus, TheRequestsOfDifferentDevicesRunSideBySide) {
    Request product(hub);
    Request connection(hub);
    ASSERT_FALSE(product.Send());  // the device on port 2, 1 s
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_FALSE(connection.SendConnection(3));  // the device on port 3, 0.5 s
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    const HANDLE events[] = {product.overlapped.hEvent, connection.overlapped.hEvent};
    // The later, shorter request is done while the first still runs.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(connection.Poll(), ERROR_SUCCESS);
    EXPECT_EQ(product.Poll(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(product.overlapped.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(HoldsProduct(product.buffer));
    EXPECT_EQ(sim::ModelledTime(), 1500ms);
}

TEST_F(SimBus, TheRequestsOfOneDeviceRunOneAfterAnother) {
    Request product(hub);
    Request connection(hub);
    ASSERT_FALSE(product.Send());                // port 2, 1 s
    ASSERT_FALSE(connection.SendConnection(2));  // port 2 again: after it, 0.5 s more
    const HANDLE events[] = {connection.overlapped.hEvent, product.overlapped.hEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(product.Poll(), ERROR_SUCCESS);
    EXPECT_EQ(connection.Poll(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(connection.overlapped.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(connection.Poll(), ERROR_SUCCESS);
    EXPECT_EQ(connection.buffer[4], 18);  // the device descriptor's bLength
}

TEST_F(SimBus, TheSynchronousPathStillChargesTheCallingThread) {
    const HANDLE plain = OpenHub(0);
    std::vector<BYTE> b = ProductRequest();
    DWORD returned = 0;
    sim::SetIoctlCost(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 20ms);
    EXPECT_TRUE(DeviceIoControl(plain, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, b.data(), kDescriptorRequestSize,
                                b.data(), kDescriptorRequestSize, &returned, nullptr));
    EXPECT_TRUE(HoldsProduct(b));
    // Only accounted: an overlapped request is answered in the call as without costs.
    sim::SetCostMode(sim::CostMode::AccountOnly);
    Request r(hub);
    EXPECT_TRUE(r.Send());
    EXPECT_EQ(sim::OverlappedRequestCounts().pended, 0u);
    EXPECT_EQ(sim::ModelledTime(), 40ms);
    CloseHandle(plain);
}

TEST_F(SimOverlapped, WaitingForSeveralEvents) {
    const HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE both[] = {manual, automatic};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT) << "the auto-reset event was reset";
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0) << "the lowest signalled one";
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0) << "all of them";
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT) << "the auto-reset one was taken";
    // A wait on another thread ends when an event is signalled.
    std::thread signaller([&] { SetEvent(automatic); });
    EXPECT_EQ(WaitForMultipleObjects(1, &automatic, FALSE, 10000), WAIT_OBJECT_0);
    signaller.join();

    struct Refused {
        const char* name;
        std::vector<HANDLE> handles;
        BOOL waitAll;
        DWORD error;
    };
    const HANDLE notAnEvent = OpenHub(0);
    const Refused refused[] = {
        {"NoHandles", {}, FALSE, ERROR_INVALID_PARAMETER},
        {"MoreThanTheMost", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, manual), FALSE, ERROR_INVALID_PARAMETER},
        {"NotAnEvent", {manual, notAnEvent}, FALSE, ERROR_INVALID_HANDLE},
        {"OneEventTwiceForAll", {manual, manual}, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Refused& r : refused) {
        const HANDLE* handles = r.handles.empty() ? &manual : r.handles.data();
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(r.handles.size()), handles, r.waitAll, 0), WAIT_FAILED)
            << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name;
    }
    EXPECT_FALSE(SetEvent(notAnEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(notAnEvent);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(SimOverlapped, EventsAndWaits) {
    const HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // a manual-reset event stays signalled
    const HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(automatic, 30), WAIT_TIMEOUT);  // the wait that saw it reset it
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_EQ(sim::OpenEventCount(), 2u);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr);
}

}  // namespace
