// What the two query exports cost a host: DW_UsbInfos and DW_UsbInfoList copying 10, 100 and
// 1,000 present records, beside a plain memcpy of the same bytes from one array to another.
// The difference is the lock, the size bookkeeping and the call itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"

namespace {

using bench_support::MakeRecord;
using bench_support::PreparePipeline;

void SetCopyCounters(benchmark::State& state, std::size_t records) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records * sizeof(UsbInfo)));
    state.counters["records"] = static_cast<double>(records);
}

void BM_DW_UsbInfos(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    PreparePipeline(devices, 0);
    std::vector<UsbInfo> out(devices);
    std::int32_t count = 0;
    for (auto _ : state) {
        DW_UsbInfos(out.data(), &count);
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    if (static_cast<std::size_t>(count) != devices) state.SkipWithError("wrong number of records copied");
    SetCopyCounters(state, devices);
    dw::ClearDeviceLists();
}

void BM_DW_UsbInfoList(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    PreparePipeline(devices, 0);
    std::vector<UsbInfo> out(devices);
    std::int32_t total = 0;
    std::int32_t copied = 0;
    for (auto _ : state) {
        copied = DW_UsbInfoList(out.data(), static_cast<std::int32_t>(devices), &total);
        benchmark::DoNotOptimize(copied);
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    if (static_cast<std::size_t>(copied) != devices) state.SkipWithError("wrong number of records copied");
    SetCopyCounters(state, devices);
    dw::ClearDeviceLists();
}

// The reference: the same bytes from one array of records to another.
void BM_MemcpyReference(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    std::vector<UsbInfo> source;
    source.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) source.push_back(MakeRecord(i));
    std::vector<UsbInfo> out(devices);
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), devices * sizeof(UsbInfo));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCopyCounters(state, devices);
}

// Five short repetitions each, reported by their median: a burst of other work on the machine
// then spoils one repetition rather than the figure.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10)->Arg(100)->Arg(1000)->Repetitions(5)->MinTime(0.1)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_DW_UsbInfos)->Apply(Sizes);
BENCHMARK(BM_DW_UsbInfoList)->Apply(Sizes);
BENCHMARK(BM_MemcpyReference)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
