// The library as a host and a machine feel it, on the simulated machine, through DW_Init and
// the ordinary exports:
//
// * Notification latency: from the moment the simulated machine sends the device-change
//   message of a plugged device to the first subscriber's call, median and 99th percentile,
//   in worlds of 10 and 200 devices, with the modelled request costs off (pure CPU) and on.
//   The road crosses three threads: the plugging thread sends the message to the watcher
//   thread, which records it; a reader thread of the watcher's worker lists the USB-device
//   class by paths, reads the device, assembles the record and posts it; the post wakes the
//   dispatcher, which calls the subscriber. Beside it, in the same run, bare
//   condition-variable wake-ups over one and over two threads: what hand-overs alone cost on
//   this machine.
// * Platform calls per live arrival, and per DW_Init, in worlds of 1, 10, 50 and 200 devices
//   at hub depths 1 to 3: the simulator's operation counts, which do not depend on machine
//   noise, with the I/O time the modelled request costs would add.
//
// A world of N devices holds N USB devices once the plugged one has arrived: N - 1 are there
// at DW_Init, one is plugged and unplugged again by every iteration. bench_support.h builds
// the worlds (one host controller, 7-port hubs) and documents the request costs.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "devwatch.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/interface_enumeration.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/interface_change.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"

namespace {

namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;
using bench_support::Quantile;

// Waits of the benchmarks give up after this long; reaching it marks the benchmark failed.
constexpr std::chrono::seconds kPatience{60};

// ---------------------------------------------------------------------------------------------
// The subscriber and the moment the message was sent
// ---------------------------------------------------------------------------------------------

struct Probe {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t arrivals = 0;
    std::uint64_t removals = 0;
    Clock::time_point firstArrivalCall{};
    bool stamped = false;
};

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

void OnNotification(std::int32_t event, UsbInfo*) {
    const Clock::time_point now = Clock::now();
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    if (event == Arrived) {
        ++probe.arrivals;
        if (!probe.stamped) {
            probe.firstArrivalCall = now;
            probe.stamped = true;
        }
    } else {
        ++probe.removals;
    }
    probe.changed.notify_all();
}

// Forgets the stamp of the last arrival, so that the next arrival call stamps again.
void Rearm() {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    probe.stamped = false;
}

bool WaitForArrivals(std::uint64_t count) {
    Probe& probe = TheProbe();
    std::unique_lock<std::mutex> hold(probe.lock);
    return probe.changed.wait_for(hold, kPatience, [&] { return probe.arrivals >= count; });
}

bool WaitForRemovals(std::uint64_t count) {
    Probe& probe = TheProbe();
    std::unique_lock<std::mutex> hold(probe.lock);
    return probe.changed.wait_for(hold, kPatience, [&] { return probe.removals >= count; });
}

std::uint64_t Arrivals() {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    return probe.arrivals;
}

std::uint64_t Removals() {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    return probe.removals;
}

Clock::time_point FirstArrivalCall() {
    Probe& probe = TheProbe();
    std::lock_guard<std::mutex> hold(probe.lock);
    return probe.firstArrivalCall;
}

// The moment the machine sent the last arrival message: the interface-change listener of the
// simulated window manager, wrapped so that it notes the time before it sends.
std::atomic<Clock::rep> g_arrivalSentAt{0};

void InstallStampingListener() {
    sim::SetInterfaceChangeListener([](const sim::InterfaceChange& change) {
        if (change.arrival) g_arrivalSentAt.store(Clock::now().time_since_epoch().count());
        sim::NotifyInterfaceChange(change);
    });
}

Clock::time_point ArrivalSentAt() { return Clock::time_point(Clock::duration(g_arrivalSentAt.load())); }

// ---------------------------------------------------------------------------------------------
// A started library in a built world
// ---------------------------------------------------------------------------------------------

// Builds the world, subscribes, starts the library and waits until every arrival DW_Init
// reported has been delivered; the destructor stops the library and empties the machine.
class Session {
public:
    Session(std::size_t presentDevices, int depth) : world_(bench_support::BuildWorld(presentDevices, depth)) {
        sim::ClearCosts();
        DW_RegisterNotification(OnNotification);
        const std::uint64_t before = Arrivals();
        DW_Init();
        // The window manager installs its own listener when it is first used; use it first.
        static_cast<void>(sim::GetWindowManagerStats());
        InstallStampingListener();
        std::int32_t total = 0;
        DW_UsbInfoList(nullptr, 0, &total);
        initialRecords_ = static_cast<std::uint64_t>(total);
        ready_ = WaitForArrivals(before + initialRecords_);
    }
    ~Session() {
        DW_Uninit();
        DW_UnregisterNotification(OnNotification);
        sim::ClearCosts();
        sim::InstallInterfaceChangeListener();
        sim::Reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ready() const { return ready_; }
    std::uint64_t InitialRecords() const { return initialRecords_; }

    // Plugs the benchmark's device and waits until its arrival reaches the subscriber.
    // Returns false when it never does.
    bool PlugAndWait() {
        Rearm();
        const std::uint64_t before = Arrivals();
        plugged_ = sim::Plug(world_.spare, bench_support::PluggedDevice());
        return WaitForArrivals(before + 1);
    }
    // Unplugs it again and waits until its removal reaches the subscriber.
    bool UnplugAndWait() {
        const std::uint64_t before = Removals();
        sim::Unplug(plugged_);
        plugged_ = sim::kNoNode;
        return WaitForRemovals(before + 1);
    }

private:
    bench_support::World world_;
    std::uint64_t initialRecords_ = 0;
    bool ready_ = false;
    sim::NodeId plugged_ = sim::kNoNode;
};

// What the machine and the pipeline looked like when a wait gave up, for the error message.
std::string Diagnosis(const char* what) {
    const sim::WindowManagerStats stats = sim::GetWindowManagerStats();
    std::int32_t present = 0;
    DW_UsbInfoList(nullptr, 0, &present);
    return std::string(what) + " (device-change messages sent " + std::to_string(stats.deviceChangeSent) +
           ", handled " + std::to_string(stats.deviceChangeHandled) + ", timed out " +
           std::to_string(stats.deviceChangeTimedOut) + ", window gone " +
           std::to_string(stats.deviceChangeWindowGone) + "; present " + std::to_string(present) + ", waiting " +
           std::to_string(dw::PendingEventsSnapshotForTesting().size()) + "; delivered arrivals " +
           std::to_string(Arrivals()) + ", removals " + std::to_string(Removals()) + ")";
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void ReportLatency(benchmark::State& state, std::vector<double>& samplesUs) {
    state.counters["samples"] = static_cast<double>(samplesUs.size());
    state.counters["median_us"] = Quantile(samplesUs, 0.5);
    state.counters["p99_us"] = Quantile(samplesUs, 0.99);
    state.counters["max_us"] = samplesUs.empty() ? 0.0 : samplesUs.back();
}

// ---------------------------------------------------------------------------------------------
// Notification latency
// ---------------------------------------------------------------------------------------------

// Arguments: world size, modelled costs (0 off, 1 on).
void BM_PlugToFirstCall(benchmark::State& state) {
    const auto worldDevices = static_cast<std::size_t>(state.range(0));
    const bool costs = state.range(1) != 0;
    Session session(worldDevices - 1, 2);
    if (!session.Ready()) {
        state.SkipWithError(Diagnosis("the arrivals of DW_Init were not delivered").c_str());
        return;
    }
    if (costs) bench_support::ApplyRequestCosts(sim::CostMode::Sleep);
    sim::ResetCounts();
    std::vector<double> samples;
    for (auto _ : state) {
        if (!session.PlugAndWait()) {
            state.SkipWithError(Diagnosis("the plugged device's arrival was not delivered").c_str());
            break;
        }
        const Clock::duration latency = FirstArrivalCall() - ArrivalSentAt();
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        samples.push_back(Microseconds(latency));
        if (!session.UnplugAndWait()) {
            state.SkipWithError(Diagnosis("the plugged device's removal was not delivered").c_str());
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["world_devices"] = static_cast<double>(worldDevices);
    state.counters["modelled_io_us_per_arrival"] =
        iterations > 0 ? Microseconds(sim::ModelledTime()) / iterations : 0.0;
    ReportLatency(state, samples);
}

// One part of the road on its own: the listing of the USB-device class that the watcher makes
// for every arrival, timed on this thread in the same world, right after the same plug and
// unplug as above (so that caches and sleeping threads are as they are when a message comes).
// Costs off.
void BM_RelistUsbClass(benchmark::State& state) {
    const auto worldDevices = static_cast<std::size_t>(state.range(0));
    Session session(worldDevices - 1, 2);
    if (!session.Ready()) {
        state.SkipWithError(Diagnosis("the arrivals of DW_Init were not delivered").c_str());
        return;
    }
    std::vector<double> samples;
    std::size_t entries = 0;
    for (auto _ : state) {
        if (!session.PlugAndWait() || !session.UnplugAndWait()) {
            state.SkipWithError(Diagnosis("a plug or unplug was not delivered").c_str());
            break;
        }
        const Clock::time_point start = Clock::now();
        entries = dw::discovery::EnumerateInterfaceClass(dw::platform::GUID_DEVINTERFACE_USB_DEVICE).size();
        const Clock::duration took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(Microseconds(took));
    }
    state.counters["world_devices"] = static_cast<double>(worldDevices);
    state.counters["entries"] = static_cast<double>(entries);
    ReportLatency(state, samples);
}

// The reference: a bare condition-variable wake-up handed over `hops` threads in a row (the
// first thread wakes the next, which wakes the next), timed from just before the first notify
// to the moment the last thread runs. One hop is what one wake-up costs; the library's road
// from the sent message to the subscriber crosses two.
void BM_WakeUpReference(benchmark::State& state) {
    const auto hops = static_cast<std::size_t>(state.range(0));
    struct Stage {
        std::mutex lock;
        std::condition_variable raised;
        std::uint64_t generation = 0;
        bool stop = false;
    };
    std::vector<Stage> stages(hops + 1);  // stage k wakes thread k; the last wakes the timer
    Clock::time_point arrivedAt{};
    std::vector<std::thread> relays;
    for (std::size_t k = 0; k < hops; ++k) {
        relays.emplace_back([&stages, &arrivedAt, k, hops] {
            std::uint64_t seen = 0;
            for (;;) {
                {
                    std::unique_lock<std::mutex> hold(stages[k].lock);
                    stages[k].raised.wait(hold, [&] { return stages[k].generation != seen || stages[k].stop; });
                    if (stages[k].stop) return;
                    seen = stages[k].generation;
                }
                if (k + 1 == hops) arrivedAt = Clock::now();  // published by the lock below
                Stage& next = stages[k + 1];
                {
                    std::lock_guard<std::mutex> hold(next.lock);
                    ++next.generation;
                }
                next.raised.notify_one();
            }
        });
    }
    Stage& back = stages[hops];
    std::uint64_t returned = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        const Clock::time_point sentAt = Clock::now();
        {
            std::lock_guard<std::mutex> hold(stages[0].lock);
            ++stages[0].generation;
        }
        stages[0].raised.notify_one();
        std::unique_lock<std::mutex> hold(back.lock);
        back.raised.wait(hold, [&] { return back.generation != returned; });
        returned = back.generation;
        const Clock::duration latency = arrivedAt - sentAt;
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        samples.push_back(Microseconds(latency));
    }
    for (std::size_t k = 0; k < hops; ++k) {
        {
            std::lock_guard<std::mutex> hold(stages[k].lock);
            stages[k].stop = true;
        }
        stages[k].raised.notify_one();
    }
    for (std::thread& relay : relays) relay.join();
    state.counters["hops"] = static_cast<double>(hops);
    ReportLatency(state, samples);
}

// ---------------------------------------------------------------------------------------------
// Platform calls
// ---------------------------------------------------------------------------------------------

// The calls of this iteration by function. A function this iteration did not call, but an
// earlier one did, is set to 0: a counter keeps the last value it was given.
void CountCalls(benchmark::State& state, const std::string& prefix) {
    const std::map<std::string, std::uint64_t> calls = sim::CallCounts();
    std::uint64_t total = 0;
    for (int op = 0; op < sim::kOpCount; ++op) {
        const std::string name = sim::OpName(static_cast<sim::Op>(op));
        const auto it = calls.find(name);
        const std::uint64_t count = it == calls.end() ? 0 : it->second;
        if (count > 0 || state.counters.count(prefix + name) != 0)
            state.counters[prefix + name] = static_cast<double>(count);
        total += count;
    }
    state.counters[prefix + "total"] = static_cast<double>(total);
}

// The hub and string-descriptor requests among the counted calls, and what the modelled costs
// make of them.
void CountRequests(benchmark::State& state) {
    const double strings =
        static_cast<double>(sim::IoctlCount(dw::platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION));
    state.counters["hub_requests"] = static_cast<double>(sim::CallCount(sim::Op::DeviceIoControl)) - strings;
    state.counters["string_requests"] = strings;
    state.counters["modelled_bus_ms"] = std::chrono::duration<double, std::milli>(sim::ModelledTime()).count();
}

// The discovery a benchmark measures: the library's (0), or the reference algorithms, the full
// listing of the class for every arrival and the full walk for every device (1).
class DiscoveryChoice {
public:
    explicit DiscoveryChoice(bool reference) {
        dw::discovery::UseReadingForTesting(reference ? dw::discovery::Reading::FullWalk
                                                      : dw::discovery::Reading::SideBySide);
    }
    ~DiscoveryChoice() { dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide); }
    DiscoveryChoice(const DiscoveryChoice&) = delete;
    DiscoveryChoice& operator=(const DiscoveryChoice&) = delete;
};

// Arguments: world size, hub depth, modelled costs (0 off: only accounted; 1 on: slept),
// discovery (0 the library's, 1 the reference). Each iteration plugs the world's last device
// and unplugs it again; the counts are those of the arrival, exact, and the latency runs from
// the sent message to the subscriber's first line.
void BM_LiveArrival(benchmark::State& state) {
    const auto worldDevices = static_cast<std::size_t>(state.range(0));
    const bool costs = state.range(2) != 0;
    const DiscoveryChoice discovery(state.range(3) != 0);
    Session session(worldDevices - 1, static_cast<int>(state.range(1)));
    if (!session.Ready()) {
        state.SkipWithError(Diagnosis("the arrivals of DW_Init were not delivered").c_str());
        return;
    }
    bench_support::ApplyRequestCosts(costs ? sim::CostMode::Sleep : sim::CostMode::AccountOnly);
    std::vector<double> samples;
    for (auto _ : state) {
        sim::ResetCounts();
        if (!session.PlugAndWait()) {
            state.SkipWithError(Diagnosis("the plugged device's arrival was not delivered").c_str());
            return;
        }
        const Clock::duration latency = FirstArrivalCall() - ArrivalSentAt();
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        samples.push_back(Microseconds(latency));
        state.PauseTiming();
        CountCalls(state, "");
        CountRequests(state);
        state.ResumeTiming();
        if (!session.UnplugAndWait()) {
            state.SkipWithError(Diagnosis("the plugged device's removal was not delivered").c_str());
            return;
        }
    }
    state.counters["world_devices"] = static_cast<double>(worldDevices);
    state.counters["records_listed"] = static_cast<double>(session.InitialRecords() + 1);
    ReportLatency(state, samples);
}

// Arguments as above. Each iteration is one DW_Init in a world of that many devices, timed on
// the calling thread, beside the least a start needs: every hub's node information and every
// port's connection information once, each root hub and hub name once (two requests each:
// its size, then the name), four string-descriptor requests per USB device.
void BM_Start(benchmark::State& state) {
    const auto worldDevices = static_cast<std::size_t>(state.range(0));
    const bool costs = state.range(2) != 0;
    const DiscoveryChoice discovery(state.range(3) != 0);
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        const bench_support::World world = bench_support::BuildWorld(worldDevices, static_cast<int>(state.range(1)));
        bench_support::ApplyRequestCosts(costs ? sim::CostMode::Sleep : sim::CostMode::AccountOnly);
        sim::ResetCounts();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        DW_Init();
        const Clock::duration took = Clock::now() - start;
        state.PauseTiming();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(Microseconds(took));
        CountCalls(state, "");
        CountRequests(state);
        const double hubRequests = static_cast<double>(1 + world.hubs + world.rootPorts +
                                                       world.hubs * bench_support::kHubPorts + 2 + 2 * world.hubs);
        const double stringRequests = static_cast<double>(4 * world.devices);
        const double least =
            (hubRequests * std::chrono::duration<double, std::milli>(bench_support::kHubRequestCost).count() +
             stringRequests * std::chrono::duration<double, std::milli>(bench_support::kStringRequestCost).count());
        state.counters["least_hub_requests"] = hubRequests;
        state.counters["least_string_requests"] = stringRequests;
        state.counters["least_bus_ms"] = least;
        state.counters["bus_over_least"] = least > 0 ? state.counters["modelled_bus_ms"].value / least : 0.0;
        state.counters["wall_over_least"] = least > 0 ? Microseconds(took) / 1000.0 / least : 0.0;
        std::int32_t total = 0;
        DW_UsbInfoList(nullptr, 0, &total);
        state.counters["records_listed"] = static_cast<double>(total);
        DW_Uninit();
        sim::ClearCosts();
        sim::Reset();
        state.ResumeTiming();
    }
    state.counters["world_devices"] = static_cast<double>(worldDevices);
    ReportLatency(state, samples);
}

// ---------------------------------------------------------------------------------------------
// Reading side by side: the goals, each a ratio measured within one benchmark
// ---------------------------------------------------------------------------------------------

// The worlds of the goals: hub depth 3, the request costs on and slept (on the bus).
constexpr int kGoalDepth = 3;

double Milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The least a start of n devices can take on the modelled bus with kRequestsInFlight requests
// in flight: the hub tree down to a device's hub (the root hub name, then per level above it
// the hub's node information, the port's connection and the name of the hub on it, and the
// last hub's node information), then one device's chain (its connection, language list and
// three strings) for every kRequestsInFlight devices.
double LeastStartMs(std::size_t devices) {
    const double hub = Milliseconds(bench_support::kHubRequestCost);
    const double string = Milliseconds(bench_support::kStringRequestCost);
    const double tree = (4.0 * kGoalDepth - 1.0) * hub;
    const double chain = hub + 4.0 * string;
    const double rounds =
        std::ceil(static_cast<double>(devices) / static_cast<double>(dw::discovery::kRequestsInFlight));
    return tree + rounds * chain;
}

// One DW_Init, timed on this thread, in a world of `devices` USB devices of which `dead`
// (spread over the world) answer no request at all.
double TimedStartMs(std::size_t devices, std::size_t dead) {
    bench_support::BuildWorld(devices, kGoalDepth);
    const std::vector<sim::InterfaceInfo> usb =
        sim::InterfacesOf(sim::RootNode(), dw::platform::GUID_DEVINTERFACE_USB_DEVICE);
    for (std::size_t i = 0; i < dead && i < usb.size(); ++i)
        sim::StallDevice(usb[i * usb.size() / dead].node, sim::FaultEffect::Hang);
    bench_support::ApplyRequestCosts(sim::CostMode::Sleep);
    const Clock::time_point start = Clock::now();
    DW_Init();
    const Clock::duration took = Clock::now() - start;
    DW_Uninit();
    sim::ClearCosts();
    sim::Reset();
    return std::chrono::duration<double, std::milli>(took).count();
}

// Each iteration: a start in a world of one device, then one in a world of `devices`; the
// medians of both, their ratio, and the least time the large start needs.
void BM_StartGoal(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<double> one, many;
    for (auto _ : state) {
        one.push_back(TimedStartMs(1, 0));
        many.push_back(TimedStartMs(devices, 0));
        state.SetIterationTime(many.back() / 1000.0);
    }
    const double oneMs = Quantile(one, 0.5), manyMs = Quantile(many, 0.5);
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["start_one_device_ms"] = oneMs;
    state.counters["start_ms"] = manyMs;
    state.counters["over_one_device"] = oneMs > 0 ? manyMs / oneMs : 0.0;
    state.counters["least_ms"] = LeastStartMs(devices);
    state.counters["over_least"] = manyMs / LeastStartMs(devices);
}

// Each iteration: a start in the world of `devices` with one dead device, then with `dead`.
void BM_DeadDevicesGoal(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    const auto dead = static_cast<std::size_t>(state.range(1));
    std::vector<double> one, many;
    for (auto _ : state) {
        one.push_back(TimedStartMs(devices, 1));
        many.push_back(TimedStartMs(devices, dead));
        state.SetIterationTime(many.back() / 1000.0);
    }
    const double oneMs = Quantile(one, 0.5), manyMs = Quantile(many, 0.5);
    state.counters["start_one_dead_ms"] = oneMs;
    state.counters["start_ms"] = manyMs;
    state.counters["over_one_dead"] = oneMs > 0 ? manyMs / oneMs : 0.0;
}

// The arrivals of a world: their median latency (sent message to the subscriber's first line)
// and the platform calls of one, after a few arrivals not counted (the first ones after a start
// meet a library and a machine that have not settled yet). false when one was not delivered.
bool ArrivalsOf(std::size_t worldDevices, int samples, double* medianUs, double* calls) {
    constexpr int kSettling = 5;
    Session session(worldDevices - 1, kGoalDepth);
    if (!session.Ready()) return false;
    bench_support::ApplyRequestCosts(sim::CostMode::Sleep);
    std::vector<double> latencies;
    for (int i = 0; i < kSettling + samples; ++i) {
        sim::ResetCounts();
        if (!session.PlugAndWait()) return false;
        if (i >= kSettling) latencies.push_back(Microseconds(FirstArrivalCall() - ArrivalSentAt()));
        *calls = static_cast<double>(sim::TotalCalls());
        if (!session.UnplugAndWait()) return false;
    }
    *medianUs = Quantile(latencies, 0.5);
    return true;
}

// Each iteration: arrivals in the world of one device, then in the world of `devices`.
void BM_LiveArrivalGoal(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    constexpr int kSamples = 40;
    std::vector<double> one, many;
    double oneCalls = 0, manyCalls = 0;
    for (auto _ : state) {
        double oneUs = 0, manyUs = 0;
        if (!ArrivalsOf(1, kSamples, &oneUs, &oneCalls) || !ArrivalsOf(devices, kSamples, &manyUs, &manyCalls)) {
            state.SkipWithError(Diagnosis("an arrival was not delivered").c_str());
            return;
        }
        one.push_back(oneUs);
        many.push_back(manyUs);
        state.SetIterationTime(manyUs / 1e6);
    }
    const double oneUs = Quantile(one, 0.5), manyUs = Quantile(many, 0.5);
    state.counters["latency_one_device_us"] = oneUs;
    state.counters["latency_us"] = manyUs;
    state.counters["latency_over_one_device"] = oneUs > 0 ? manyUs / oneUs : 0.0;
    state.counters["calls_one_device"] = oneCalls;
    state.counters["calls"] = manyCalls;
    state.counters["calls_over_one_device"] = oneCalls > 0 ? manyCalls / oneCalls : 0.0;
}

void LatencyWorlds(benchmark::internal::Benchmark* b) {
    b->ArgNames({"devices", "costs"});
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// Every world, with costs off or on, through one discovery. Iterations (below): enough for a
// median where one is cheap, a few where the reference's full walks with costs take seconds.
template <std::int64_t Costs, std::int64_t Reference>
void ChangeWorldsOf(benchmark::internal::Benchmark* b) {
    b->ArgNames({"devices", "depth", "costs", "reference"});
    b->UseManualTime()->Unit(benchmark::kMillisecond);
    for (std::int64_t depth : {1, 2, 3})
        for (std::int64_t devices : {1, 10, 50, 200}) b->Args({devices, depth, Costs, Reference});
}

// Sample counts: enough for a 99th percentile where an iteration is cheap. With the modelled
// costs on, an arrival in a world of 200 devices takes seconds (the USB-device class is listed
// again, with every device's hub walk), so there the 99th percentile is simply the largest of
// a few samples (see samples and max_us).
BENCHMARK(BM_WakeUpReference)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("hops")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK(BM_PlugToFirstCall)->Apply(LatencyWorlds)->Args({10, 0})->Iterations(1000);
BENCHMARK(BM_PlugToFirstCall)->Apply(LatencyWorlds)->Args({200, 0})->Iterations(100);
BENCHMARK(BM_PlugToFirstCall)->Apply(LatencyWorlds)->Args({10, 1})->Iterations(100);
BENCHMARK(BM_PlugToFirstCall)->Apply(LatencyWorlds)->Args({200, 1})->Iterations(5);
BENCHMARK(BM_RelistUsbClass)
    ->ArgName("devices")
    ->Arg(10)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelistUsbClass)
    ->ArgName("devices")
    ->Arg(200)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveArrival)->Apply(ChangeWorldsOf<0, 0>)->Iterations(20);
BENCHMARK(BM_LiveArrival)->Apply(ChangeWorldsOf<0, 1>)->Iterations(5);
BENCHMARK(BM_LiveArrival)->Apply(ChangeWorldsOf<1, 0>)->Iterations(20);
BENCHMARK(BM_LiveArrival)->Apply(ChangeWorldsOf<1, 1>)->Iterations(2);
BENCHMARK(BM_Start)->Apply(ChangeWorldsOf<0, 0>)->Iterations(5);
BENCHMARK(BM_Start)->Apply(ChangeWorldsOf<0, 1>)->Iterations(2);
BENCHMARK(BM_Start)->Apply(ChangeWorldsOf<1, 0>)->Iterations(5);
BENCHMARK(BM_Start)->Apply(ChangeWorldsOf<1, 1>)->Iterations(2);
BENCHMARK(BM_StartGoal)->ArgName("devices")->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartGoal)->ArgName("devices")->Arg(2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadDevicesGoal)
    ->ArgNames({"devices", "dead"})
    ->Args({200, 10})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveArrivalGoal)
    ->ArgName("devices")
    ->Arg(2000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The modelled costs are slept on the library's own threads. Linux lets a sleep end up to the
// thread's timer slack (50 microseconds by default) late, which would double a 50-microsecond
// request; the slack is set to its least here, before any thread exists, and every thread the
// library starts later inherits it.
int main(int argc, char** argv) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
