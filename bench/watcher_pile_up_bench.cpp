// The watcher under a pile-up: dead devices (every request about them hangs until it is
// cancelled at its deadline) plugged at once, then one healthy device. Measured: the time from
// the healthy device's plug to the subscriber's call for its arrival, with 0 (the reference)
// and 12 dead devices plugged just before it; and how many device-change messages the window
// failed to take within the machine's broadcast time-out (the messages that would be lost).
//
// The library reads changes of different devices side by side and reports them in message
// order, so the healthy device waits for the dead devices whose messages came before it: about
// one request deadline (kHubRequestDeadline, 1 s) however many they are, not one each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devwatch.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"

namespace {

namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPatience{60};
constexpr const char* kHealthyProduct = "Ultra";

struct Probe {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t arrivals = 0;
    std::uint64_t removals = 0;
    Clock::time_point healthyArrived{};
};

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

void OnNotification(std::int32_t event, UsbInfo* info) {
    const Clock::time_point now = Clock::now();
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    if (event == Arrived) {
        ++probe.arrivals;
        if (std::strcmp(info->product, kHealthyProduct) == 0) probe.healthyArrived = now;
    } else {
        ++probe.removals;
    }
    probe.changed.notify_all();
}

template <typename Condition>
bool WaitFor(Condition condition) {
    Probe& probe = TheProbe();
    std::unique_lock<std::mutex> hold(probe.lock);
    return probe.changed.wait_for(hold, kPatience, [&] { return condition(probe); });
}

std::uint64_t Count(bool arrivals) {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    return arrivals ? probe.arrivals : probe.removals;
}

sim::UsbDeviceSpec DeadDevice(int n) {
    return sim::UsbDevice(0x1A86, static_cast<sim::WORD>(0x7500 + n))
        .Strings("QinHeng", "Stick", "DEAD" + std::to_string(n));
}

// Argument: the dead devices plugged before the healthy one (at most 15).
void BM_PileUpHealthyArrival(benchmark::State& state) {
    const int dead = static_cast<int>(state.range(0));
    sim::Reset();
    const sim::ControllerRef controller = sim::AddHostController();
    const sim::NodeId hub = sim::AddHub(sim::Port(controller.rootHub, 1), sim::Hub(16));
    for (int port = 1; port <= dead; ++port) {
        sim::Fault f;
        f.ops = {sim::Op::DeviceIoControl};
        f.node = hub;
        f.port = static_cast<sim::ULONG>(port);
        f.effect = sim::FaultEffect::Hang;
        sim::InjectFault(f);
    }
    DW_RegisterNotification(OnNotification);
    DW_Init();
    static_cast<void>(sim::GetWindowManagerStats());
    const sim::WindowManagerStats before = sim::GetWindowManagerStats();

    std::vector<double> samplesMs;
    for (auto _ : state) {
        const std::uint64_t arrivals = Count(true);
        std::vector<sim::NodeId> plugged(static_cast<std::size_t>(dead), sim::kNoNode);
        std::vector<std::thread> pluggers;
        for (int port = 1; port <= dead; ++port)
            pluggers.emplace_back([&, port] {
                plugged[static_cast<std::size_t>(port - 1)] =
                    sim::Plug(sim::Port(hub, static_cast<sim::ULONG>(port)), DeadDevice(port));
            });
        // The dead devices' messages go out before the healthy one's.
        for (int port = 1; port <= dead; ++port) {
            char id[64];
            std::snprintf(id, sizeof id, "USB\\VID_1A86&PID_%04X\\DEAD%d", 0x7500 + port, port);
            while (sim::FindNode(id) == sim::kNoNode) std::this_thread::yield();
        }
        const Clock::time_point plugAt = Clock::now();
        const sim::NodeId healthy =
            sim::Plug(sim::Port(hub, 16), sim::UsbDevice(0x0781, 0x5581).Strings("SanDisk", kHealthyProduct, "4C53"));
        const bool heard = WaitFor([&](const Probe& p) { return p.healthyArrived >= plugAt; });
        for (std::thread& plugger : pluggers) plugger.join();
        const bool allHeard =
            WaitFor([&](const Probe& p) { return p.arrivals >= arrivals + static_cast<std::uint64_t>(dead) + 1; });
        if (!heard || !allHeard) {
            state.SkipWithError("not every arrival of the pile-up was delivered");
            break;
        }
        const Clock::duration latency = TheProbe().healthyArrived - plugAt;
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        samplesMs.push_back(std::chrono::duration<double, std::milli>(latency).count());

        const std::uint64_t removals = Count(false);
        sim::Unplug(healthy);
        for (sim::NodeId node : plugged) sim::Unplug(node);
        if (!WaitFor([&](const Probe& p) { return p.removals >= removals + static_cast<std::uint64_t>(dead) + 1; })) {
            state.SkipWithError("not every removal of the pile-up was delivered");
            break;
        }
    }
    const sim::WindowManagerStats after = sim::GetWindowManagerStats();
    DW_Uninit();
    DW_UnregisterNotification(OnNotification);
    sim::Reset();

    std::sort(samplesMs.begin(), samplesMs.end());
    state.counters["dead_devices"] = dead;
    state.counters["median_ms"] = samplesMs.empty() ? 0.0 : samplesMs[samplesMs.size() / 2];
    state.counters["max_ms"] = samplesMs.empty() ? 0.0 : samplesMs.back();
    state.counters["messages_timed_out"] =
        static_cast<double>(after.deviceChangeTimedOut - before.deviceChangeTimedOut);
}
BENCHMARK(BM_PileUpHealthyArrival)->Arg(0)->Arg(12)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
