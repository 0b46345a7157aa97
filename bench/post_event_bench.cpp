// What PostDeviceEvent costs with 10 to 10,000 devices present and as many events waiting (a
// dispatcher that has fallen behind, or a DW_Init whose arrivals are not delivered yet),
// beside the path comparisons that the plain algorithm (a walk of the present list and of the
// queue) would make for the same posts: what a post would cost if it walked the lists.
//
// Every iteration posts a pair of events that leaves the lists as they were, so the lists keep
// their size without untimed set-up work:
//   NewDevice     an arrival of a device not present, then its removal: the arrival adds a
//                 present record and a waiting arrival, the removal takes both out again (the
//                 two events cancel). A walk would make 3N + 2 comparisons.
//   OldestDevice  the removal of the device that arrived first, then its arrival again: the
//                 removal takes its present record and its waiting arrival (the oldest) out,
//                 the arrival adds both again. A walk would make 3N - 1 comparisons.
// The reference compares a 512-byte path field with as many records as the walks would, by
// memcmp over the whole field, in records laid out in an array.
//
// Two path shapes: Typical paths (about 90 characters, differing from the vendor identifier on)
// and Full paths (511 characters, differing only at the end): each post hashes its path and
// compares it with the record its index finds, so the longer path costs more.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"

namespace {

using bench_support::MakeRecord;
using bench_support::PathShape;
using bench_support::PreparePipeline;

PathShape ShapeOf(const benchmark::State& state) { return state.range(1) == 0 ? PathShape::Typical : PathShape::Full; }

void SetPairCounters(benchmark::State& state, std::size_t comparisons) {
    state.SetItemsProcessed(state.iterations() * 2);  // items: posts
    state.counters["devices"] = static_cast<double>(state.range(0));
    state.counters["comparisons_per_pair"] = static_cast<double>(comparisons);
}

void BM_PostDeviceEvent_NewDevice(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    PreparePipeline(devices, devices, ShapeOf(state));
    const UsbInfo fresh = MakeRecord(devices, ShapeOf(state));
    for (auto _ : state) {
        dw::PostDeviceEvent(Arrived, fresh);
        dw::PostDeviceEvent(Removed, fresh);
    }
    if (dw::PendingEventsSnapshotForTesting().size() != devices) state.SkipWithError("the queue changed size");
    SetPairCounters(state, 3 * devices + 2);
    dw::ClearDeviceLists();
}

void BM_PostDeviceEvent_OldestDevice(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    PreparePipeline(devices, devices, ShapeOf(state));
    std::vector<UsbInfo> records;
    records.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) records.push_back(MakeRecord(i, ShapeOf(state)));
    std::size_t oldest = 0;
    for (auto _ : state) {
        // After the pair the device is the newest, and the next one is the oldest.
        dw::PostDeviceEvent(Removed, records[oldest]);
        dw::PostDeviceEvent(Arrived, records[oldest]);
        if (++oldest == devices) oldest = 0;
    }
    if (dw::PendingEventsSnapshotForTesting().size() != devices) state.SkipWithError("the queue changed size");
    SetPairCounters(state, 3 * devices - 1);
    dw::ClearDeviceLists();
}

// A waiting event as the plain algorithm keeps it, in a contiguous queue: an event code and a
// record.
struct PlainPendingEvent {
    NotifyEvent event;
    UsbInfo info;
};

// The reference: `comparisons` memcmp calls over whole 512-byte path fields, against N
// present-like and N queue-like records, as many per iteration as one pair makes.
void PathComparisons(benchmark::State& state, std::size_t comparisons) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<UsbInfo> present;
    std::vector<PlainPendingEvent> waiting;
    for (std::size_t i = 0; i < devices; ++i) {
        present.push_back(MakeRecord(i, ShapeOf(state)));
        waiting.push_back(PlainPendingEvent{Arrived, MakeRecord(i, ShapeOf(state))});
    }
    const UsbInfo probe = MakeRecord(devices, ShapeOf(state));
    for (auto _ : state) {
        int differences = 0;
        std::size_t done = 0;
        while (done < comparisons) {
            for (std::size_t i = 0; i < devices && done < comparisons; ++i, ++done)
                differences +=
                    std::memcmp(probe.interfacePath, present[i].interfacePath, sizeof probe.interfacePath) != 0;
            for (std::size_t i = 0; i < devices && done < comparisons; ++i, ++done)
                differences +=
                    std::memcmp(probe.interfacePath, waiting[i].info.interfacePath, sizeof probe.interfacePath) != 0;
        }
        benchmark::DoNotOptimize(differences);
    }
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["comparisons_per_pair"] = static_cast<double>(comparisons);
}

void BM_PathComparisons_NewDevice(benchmark::State& state) {
    PathComparisons(state, 3 * static_cast<std::size_t>(state.range(0)) + 2);
}

void BM_PathComparisons_OldestDevice(benchmark::State& state) {
    PathComparisons(state, 3 * static_cast<std::size_t>(state.range(0)) - 1);
}

// The dispatcher's side of the queue: taking the oldest of N waiting events, then posting the
// same device's arrival again (it is present, so only the queue changes) to keep N waiting.
// Shows what the queue's layout costs per delivered event when the dispatcher is behind.
void BM_TakeOldestThenRepost(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    PreparePipeline(devices, devices, ShapeOf(state));
    for (auto _ : state) {
        std::optional<dw::PendingEvent> oldest = dw::TakeOldestEvent();
        if (!oldest) {
            state.SkipWithError("the queue ran empty");
            break;
        }
        dw::PostDeviceEvent(oldest->event, oldest->info);
    }
    if (dw::PendingEventsSnapshotForTesting().size() != devices) state.SkipWithError("the queue changed size");
    state.SetItemsProcessed(state.iterations());
    state.counters["devices"] = static_cast<double>(devices);
    dw::ClearDeviceLists();
}

// The reference of the take: moving N - 1 waiting events one place forward, the memmove that
// erasing the oldest element of a contiguous queue (as the plain algorithm keeps it) costs at
// the least.
void BM_QueueShiftReference(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<PlainPendingEvent> waiting;
    for (std::size_t i = 0; i < devices; ++i)
        waiting.push_back(PlainPendingEvent{Arrived, MakeRecord(i, ShapeOf(state))});
    for (auto _ : state) {
        std::memmove(waiting.data(), waiting.data() + 1, (devices - 1) * sizeof(PlainPendingEvent));
        benchmark::DoNotOptimize(waiting.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["devices"] = static_cast<double>(devices);
}

// Arguments: devices present (and events waiting), path shape (0 typical, 1 full). Five short
// repetitions each, reported by their median: a burst of other work on the machine then
// spoils one repetition rather than the figure.
void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"devices", "full_paths"})->Repetitions(5)->MinTime(0.1)->DisplayAggregatesOnly(true);
    for (std::int64_t shape : {0, 1})
        for (std::int64_t devices : {10, 100, 1000, 10000}) b->Args({devices, shape});
}

BENCHMARK(BM_PostDeviceEvent_NewDevice)->Apply(Sizes);
BENCHMARK(BM_PathComparisons_NewDevice)->Apply(Sizes);
BENCHMARK(BM_PostDeviceEvent_OldestDevice)->Apply(Sizes);
BENCHMARK(BM_PathComparisons_OldestDevice)->Apply(Sizes);
BENCHMARK(BM_TakeOldestThenRepost)->Apply(Sizes);
BENCHMARK(BM_QueueShiftReference)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
