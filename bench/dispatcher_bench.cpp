// How fast the dispatcher hands an event to its subscribers.
//
//   DispatchLatency        one event posted with PostDeviceEvent to the first subscriber's
//                          call, one event at a time (median and 99th percentile counters).
//   CondVarPingPong        the reference: one thread notifies a condition variable, another
//                          wakes on it; the same one-way hop, with nothing else in it.
//   BurstRate/<n>          10,000 events posted back to back, until the last one has reached
//                          each of n subscribers (events per second).
//   InitialDelivery/<n>    n arrivals queued before the dispatcher starts, as DW_Init queues
//                          the devices present, from the start until the last one has reached
//                          the subscriber.
//   DequeDelivery/<n>      its reference: n records queued in a std::deque under a std::mutex,
//                          taken one at a time by a thread started for them and copied for a
//                          call, as the dispatcher does.
//
// Both latency benchmarks measure the same hop the same way: a timestamp taken right before
// the wake-up is started, and one taken by the woken code; the woken side then reports back
// through a plain condition variable, outside the measured time, so that the next round
// starts from a sleeping waiter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"
#include "pipeline/subscriber_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The woken side's report back to the measuring thread.
struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t rounds = 0;
    Clock::time_point wokeAt;

    void Send(Clock::time_point at) {
        std::lock_guard<std::mutex> hold(mutex);
        wokeAt = at;
        ++rounds;
        changed.notify_one();
    }
    Clock::time_point AwaitRound(std::uint64_t round) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return rounds >= round; });
        return wokeAt;
    }
};

Reply* g_reply = nullptr;

void FirstSubscriber(std::int32_t, UsbInfo*) { g_reply->Send(Clock::now()); }

void SetPercentiles(benchmark::State& state, std::vector<double>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}

UsbInfo MakeInfo(const std::string& path) {
    UsbInfo info{};
    info.type = UsbDevice;
    std::memcpy(info.interfacePath, path.data(), std::min(path.size(), sizeof info.interfacePath - 1));
    return info;
}

void StartDispatcher() { dw::TheDispatcher().Start(); }

void DispatchLatency(benchmark::State& state) {
    Reply reply;
    g_reply = &reply;
    DW_RegisterNotification(&FirstSubscriber);
    StartDispatcher();

    // One device that arrives and leaves in turn: each event is delivered before the next is
    // posted, so none coalesces and the lists stay at one element or none.
    const UsbInfo device =
        MakeInfo("\\\\?\\usb#vid_046d&pid_c52b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(state.max_iterations));
    std::uint64_t round = 0;
    for (auto _ : state) {
        const Clock::time_point postedAt = Clock::now();
        dw::PostDeviceEvent(round % 2 == 0 ? Arrived : Removed, device);
        const Clock::time_point wokeAt = reply.AwaitRound(++round);
        const std::chrono::duration<double> hop = wokeAt - postedAt;
        state.SetIterationTime(hop.count());
        ns.push_back(hop.count() * 1e9);
    }

    dw::TheDispatcher().Stop();
    DW_UnregisterNotification(&FirstSubscriber);
    g_reply = nullptr;
    SetPercentiles(state, ns);
}

void CondVarPingPong(benchmark::State& state) {
    Reply reply;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t sent = 0;
    bool done = false;

    std::thread partner([&] {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> hold(mutex);
            wake.wait(hold, [&] { return sent > seen || done; });
            if (done) return;
            seen = sent;
            hold.unlock();
            reply.Send(Clock::now());
        }
    });

    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(state.max_iterations));
    std::uint64_t round = 0;
    for (auto _ : state) {
        const Clock::time_point postedAt = Clock::now();
        {
            std::lock_guard<std::mutex> hold(mutex);
            ++sent;
            wake.notify_one();
        }
        const Clock::time_point wokeAt = reply.AwaitRound(++round);
        const std::chrono::duration<double> hop = wokeAt - postedAt;
        state.SetIterationTime(hop.count());
        ns.push_back(hop.count() * 1e9);
    }

    {
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
        wake.notify_one();
    }
    partner.join();
    SetPercentiles(state, ns);
}

// The burst: removals of 10,000 distinct devices, so that no event coalesces with another
// whatever the dispatcher has taken meanwhile, and the present list stays empty. Every
// subscriber counts its calls; the last one of the last event ends the round.
constexpr int kBurst = 10000;
constexpr int kMaxSubscribers = 8;

std::atomic<int> g_callsLeft{0};
Reply* g_burstDone = nullptr;

template <int N>
void CountingSubscriber(std::int32_t, UsbInfo*) {
    if (g_callsLeft.fetch_sub(1, std::memory_order_relaxed) == 1) g_burstDone->Send(Clock::now());
}

constexpr NotificationCallback kCounting[kMaxSubscribers] = {
    &CountingSubscriber<0>, &CountingSubscriber<1>, &CountingSubscriber<2>, &CountingSubscriber<3>,
    &CountingSubscriber<4>, &CountingSubscriber<5>, &CountingSubscriber<6>, &CountingSubscriber<7>,
};

void BurstRate(benchmark::State& state) {
    const int subscribers = static_cast<int>(state.range(0));
    Reply done;
    g_burstDone = &done;
    for (int i = 0; i < subscribers; ++i) DW_RegisterNotification(kCounting[i]);
    StartDispatcher();

    std::vector<UsbInfo> devices;
    devices.reserve(kBurst);
    // The distinguishing digits come first, so that most path comparisons end at once.
    for (int i = 0; i < kBurst; ++i) devices.push_back(MakeInfo(std::to_string(i) + "#\\\\?\\usb#vid_046d&pid_c52b"));

    std::uint64_t round = 0;
    for (auto _ : state) {
        g_callsLeft.store(kBurst * subscribers);
        const Clock::time_point start = Clock::now();
        for (const UsbInfo& device : devices) dw::PostDeviceEvent(Removed, device);
        const Clock::time_point end = done.AwaitRound(++round);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }

    dw::TheDispatcher().Stop();
    for (int i = 0; i < subscribers; ++i) DW_UnregisterNotification(kCounting[i]);
    g_burstDone = nullptr;
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// The initial arrivals: n distinct devices with every text field filled, queued before the
// dispatcher starts; timed from the start to the last arrival's call.
std::atomic<std::int64_t> g_arrivalsLeft{0};
Reply* g_initialDone = nullptr;

void LastArrivalSubscriber(std::int32_t, UsbInfo*) {
    if (g_arrivalsLeft.fetch_sub(1, std::memory_order_relaxed) == 1) g_initialDone->Send(Clock::now());
}

void InitialDelivery(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<UsbInfo> records;
    records.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) records.push_back(bench_support::MakeRecord(i));
    Reply done;
    g_initialDone = &done;
    DW_RegisterNotification(&LastArrivalSubscriber);
    std::uint64_t round = 0;
    for (auto _ : state) {
        for (const UsbInfo& record : records) dw::PostDeviceEvent(Arrived, record);
        g_arrivalsLeft.store(static_cast<std::int64_t>(devices));
        const Clock::time_point start = Clock::now();
        StartDispatcher();
        const Clock::time_point end = done.AwaitRound(++round);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        dw::TheDispatcher().Stop();  // empties the present list for the next round
    }
    DW_UnregisterNotification(&LastArrivalSubscriber);
    g_initialDone = nullptr;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(devices));
}

// The reference: the same records as events in a std::deque under a std::mutex, handed to a
// thread started for them that takes one at a time and copies its record for the call.
void DequeDelivery(benchmark::State& state) {
    struct Event {
        std::int32_t event;
        UsbInfo info;
    };
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<UsbInfo> records;
    records.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) records.push_back(bench_support::MakeRecord(i));
    for (auto _ : state) {
        std::mutex mutex;
        std::deque<Event> queue;
        for (const UsbInfo& record : records) {
            std::lock_guard<std::mutex> hold(mutex);
            queue.push_back(Event{Arrived, record});
        }
        std::atomic<std::uint64_t> sink{0};
        const Clock::time_point start = Clock::now();
        Clock::time_point end;
        std::thread consumer([&] {
            UsbInfo scratch;
            for (;;) {
                Event taken;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    if (queue.empty()) break;
                    taken = queue.front();
                    queue.pop_front();
                }
                scratch = taken.info;
                sink.fetch_add(static_cast<std::uint64_t>(scratch.vendorId), std::memory_order_relaxed);
            }
            end = Clock::now();
        });
        consumer.join();
        benchmark::DoNotOptimize(sink.load());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(devices));
}

BENCHMARK(CondVarPingPong)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DispatchLatency)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BurstRate)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(InitialDelivery)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DequeDelivery)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
