// Many devices plugged at once, most of them dead (every request about them hangs until it is
// cancelled): the window hears every device-change message (none times out in the broadcast),
// every arrival is reported once and is present, and the healthy device's arrival does not
// wait a deadline for every dead device whose message came before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "windows/discovery/overlapped_requests.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"

namespace {

using namespace dw::platform;
using namespace std::chrono_literals;
namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;
using dw::discovery::kCancelGrace;
using dw::discovery::kHubRequestDeadline;

constexpr ULONG kDeadDevices = 12;
constexpr ULONG kHealthyPort = kDeadDevices + 1;

// Every request about the device on port of hub hangs until it is cancelled.
void KillPort(sim::NodeId hub, ULONG port) {
    sim::Fault f;
    f.ops = {sim::Op::DeviceIoControl};
    f.node = hub;
    f.port = port;
    f.effect = sim::FaultEffect::Hang;
    sim::InjectFault(f);
}

// One USB-device interface each, every path its own.
sim::UsbDeviceSpec DeadDevice(ULONG n) {
    return sim::UsbDevice(0x1A86, static_cast<WORD>(0x7500 + n))
        .Strings("QinHeng", "Stick", "DEAD" + std::to_string(n));
}
std::string DeadDeviceId(ULONG n) {
    char id[64];
    std::snprintf(id, sizeof id, "USB\\VID_1A86&PID_%04X\\DEAD%lu", 0x7500u + n, static_cast<unsigned long>(n));
    return id;
}
sim::UsbDeviceSpec HealthyDevice() {
    return sim::UsbDevice(0x0781, 0x5581).Strings("SanDisk", "Ultra", "4C5300012305");
}

using PileUpTest = e2e::LibraryTest;

TEST_P(PileUpTest, EveryArrivalIsReportedAndPresentAndTheHealthyOneDoesNotWaitForEveryDeadOne) {
    const sim::ControllerRef controller = sim::AddHostController();
    const sim::NodeId hub = sim::AddHub(sim::Port(controller.rootHub, 1), sim::Hub(16));
    DW_Init();
    for (ULONG port = 1; port <= kDeadDevices; ++port) KillPort(hub, port);

    std::vector<std::thread> pluggers;
    for (ULONG port = 1; port <= kDeadDevices; ++port)
        pluggers.emplace_back([hub, port] { sim::Plug(sim::Port(hub, port), DeadDevice(port)); });
    // The dead devices are on the machine and their messages on their way: the healthy one comes
    // after them.
    const bool allThere = e2e::Eventually([&] {
        for (ULONG port = 1; port <= kDeadDevices; ++port)
            if (sim::FindNode(DeadDeviceId(port)) == sim::kNoNode) return false;
        return true;
    });
    const auto plugged = Clock::now();
    const sim::NodeId healthy = sim::Plug(sim::Port(hub, kHealthyPort), HealthyDevice());
    const std::string healthyPath = e2e::InterfaceOf(healthy, GUID_DEVINTERFACE_USB_DEVICE).path;
    const bool healthyHeard =
        e2e::Eventually([&] { return e2e::IndexOfPath(Events(), healthyPath) >= 0; }, 4 * e2e::kPatience);
    const auto heardAfter = Clock::now() - plugged;
    for (std::thread& plugger : pluggers) plugger.join();
    ASSERT_TRUE(allThere);
    ASSERT_TRUE(healthyHeard) << "the healthy device was never reported";

    ASSERT_TRUE(WaitForCount(kDeadDevices + 1));
    e2e::PostMarker("MARKER#END");
    ASSERT_TRUE(e2e::Eventually([&] { return e2e::IndexOfPath(Events(), "MARKER#END") >= 0; }));

    // No message was lost in the broadcast: the window heard each one at once.
    const sim::WindowManagerStats stats = sim::GetWindowManagerStats();
    EXPECT_EQ(stats.deviceChangeTimedOut, 0u);
    EXPECT_EQ(stats.deviceChangeHandled, kDeadDevices + 1);

    // Each arrival once; the healthy one read whole, the dead ones with what their paths say.
    std::map<std::string, int> heard;
    for (const e2e::Received& r : Events()) {
        if (std::string(r.info.interfacePath) == "MARKER#END") continue;
        EXPECT_EQ(r.event, Arrived);
        ++heard[r.info.interfacePath];
        if (healthyPath == r.info.interfacePath) {
            EXPECT_STREQ(r.info.product, "Ultra");
            EXPECT_STREQ(r.info.serialNumber, "4C5300012305");
        } else {
            EXPECT_STREQ(r.info.product, "") << "a dead device says nothing";
        }
    }
    EXPECT_EQ(heard.size(), kDeadDevices + 1);
    for (const auto& [path, count] : heard) EXPECT_EQ(count, 1) << path;

    // The present list is the machine (listed afresh once the devices answer again).
    sim::ClearFaults();
    UsbInfo present[32];
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(present, 32, &total);
    std::set<std::string> listed;
    for (std::int32_t i = 0; i < copied; ++i) listed.insert(present[i].interfacePath);
    listed.erase("MARKER#END");
    EXPECT_EQ(listed, e2e::MachinePaths());

    // The dead devices were read side by side: the healthy device waited about one deadline for
    // the dead ones before it, not one for each. The bound only tells the two apart (half the
    // deadlines of reading them one after another), leaving a loaded machine room: bench/
    // measures the time itself.
    EXPECT_LT(heardAfter, (kDeadDevices / 2) * (kHubRequestDeadline + kCancelGrace))
        << std::chrono::duration_cast<std::chrono::milliseconds>(heardAfter).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, PileUpTest, e2e::PathForms(), e2e::PathFormName);

}  // namespace
