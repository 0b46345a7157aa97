// Memory the library holds: bytes per present device (the present list and the event queue),
// bytes per known device (the cache entry kept for a later removal), and the peak heap of a
// DW_Init that finds 1,000 devices on the simulated machine.
//
// Heap use is measured by counting every allocation of this executable: the global operator
// new and delete below keep the live and the peak number of bytes asked for (the allocator's
// own overhead per block, typically 8 to 16 bytes, is not included). Each measurement runs in
// a child process of its own, forked before it touches the library, so that nothing an earlier
// measurement left (the simulated machine of another world, say) is counted. The figures are
// byte counts, so they do not depend on machine noise; the benchmark times are meaningless and
// each runs once. The ratios divide bytes per device by the 1,936 bytes of its record.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "bench_support.h"
#include "devwatch.h"
#include "windows/discovery/device_entry.h"
#include "pipeline/device_lists.h"

// ---------------------------------------------------------------------------------------------
// Counting allocator
// ---------------------------------------------------------------------------------------------

namespace {

std::atomic<std::int64_t> g_liveBytes{0};
std::atomic<std::int64_t> g_peakBytes{0};
std::atomic<std::int64_t> g_allocations{0};

// Every block carries its size in front of it, in a header as large as the strictest
// fundamental alignment so that the block itself stays aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* CountedAllocate(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const std::int64_t live = g_liveBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    g_allocations.fetch_add(1);
    return static_cast<unsigned char*>(raw) + kHeader;
}

void CountedFree(void* block) noexcept {
    if (block == nullptr) return;
    void* raw = static_cast<unsigned char*>(block) - kHeader;
    g_liveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(raw)));
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete[](void* block) noexcept { CountedFree(block); }
void operator delete(void* block, std::size_t) noexcept { CountedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { CountedFree(block); }

namespace {

std::int64_t LiveBytes() { return g_liveBytes.load(); }

// Makes the current live count the new peak, so that a later PeakBytes() - LiveBytes() taken
// now is what happened in between.
void ResetPeak() { g_peakBytes.store(g_liveBytes.load()); }
std::int64_t PeakBytes() { return g_peakBytes.load(); }

// ---------------------------------------------------------------------------------------------
// One measurement in a child process
// ---------------------------------------------------------------------------------------------

using Figures = std::map<std::string, double>;

// Runs measure in a forked child and returns the figures it produced (empty when the child
// failed). The child writes them as "name value" lines to a pipe and leaves with _exit, so
// that nothing of the parent's state is torn down twice.
Figures MeasureInChild(const std::function<Figures()>& measure) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(ends[0]);
        std::string text;
        try {
            for (const auto& [name, value] : measure()) text += name + " " + std::to_string(value) + "\n";
        } catch (...) {
            _exit(2);
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(ends[1], text.data() + written, text.size() - written);
            if (n <= 0) _exit(3);
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Figures figures;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) figures[line.substr(0, space)] = std::stod(line.substr(space + 1));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return figures;
}

// Runs the measurement once and reports its figures as counters.
void Report(benchmark::State& state, const std::function<Figures()>& measure) {
    Figures figures;
    for (auto _ : state) figures = MeasureInChild(measure);
    if (figures.empty()) {
        state.SkipWithError("the measuring child process failed");
        return;
    }
    for (const auto& [name, value] : figures) state.counters[name] = value;
}

double PerDevice(std::int64_t bytes, std::size_t devices) {
    return static_cast<double>(bytes) / static_cast<double>(devices);
}

double ToRecord(double bytesPerDevice) { return bytesPerDevice / static_cast<double>(sizeof(UsbInfo)); }

// ---------------------------------------------------------------------------------------------
// Present devices
// ---------------------------------------------------------------------------------------------

// N arrivals that a running dispatcher keeps up with: the queue never holds more than one
// event. What stays is the present list.
void BM_PresentDevices_Delivered(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    Report(state, [devices] {
        const std::int64_t before = LiveBytes();
        for (std::size_t i = 0; i < devices; ++i) {
            dw::PostDeviceEvent(Arrived, bench_support::MakeRecord(i));
            bench_support::DrainQueue();
        }
        const std::int64_t held = LiveBytes() - before;
        dw::ClearDeviceLists();
        const std::int64_t afterClear = LiveBytes() - before;
        return Figures{{"bytes_per_device", PerDevice(held, devices)},
                       {"ratio_to_record", ToRecord(PerDevice(held, devices))},
                       {"record_bytes", static_cast<double>(sizeof(UsbInfo))},
                       {"held_after_clear_per_device", PerDevice(afterClear, devices)}};
    });
}

// N arrivals posted before any is delivered (DW_Init, or a burst while subscribers are slow),
// then all delivered.
void BM_PresentDevices_Burst(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    Report(state, [devices] {
        const std::int64_t before = LiveBytes();
        ResetPeak();
        for (std::size_t i = 0; i < devices; ++i) dw::PostDeviceEvent(Arrived, bench_support::MakeRecord(i));
        const std::int64_t waiting = LiveBytes() - before;
        bench_support::DrainQueue();
        const std::int64_t drained = LiveBytes() - before;
        const std::int64_t peak = PeakBytes() - before;
        dw::ClearDeviceLists();
        const std::int64_t afterClear = LiveBytes() - before;
        return Figures{{"bytes_per_device_waiting", PerDevice(waiting, devices)},
                       {"ratio_to_record_waiting", ToRecord(PerDevice(waiting, devices))},
                       {"bytes_per_device_delivered", PerDevice(drained, devices)},
                       {"ratio_to_record_delivered", ToRecord(PerDevice(drained, devices))},
                       {"peak_per_device", PerDevice(peak, devices)},
                       {"held_after_clear_per_device", PerDevice(afterClear, devices)}};
    });
}

// ---------------------------------------------------------------------------------------------
// Known devices
// ---------------------------------------------------------------------------------------------

// A cache entry as discovery fills it for a USB device with its three strings.
dw::discovery::DeviceEntry MakeEntry(std::size_t index) {
    dw::discovery::DeviceEntry entry;
    const std::string serial = "SN" + std::to_string(index);
    entry.className = "USB";
    entry.description = "USB Composite Device";
    entry.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\" + std::to_string(1000 + index);
    entry.instanceId = "USB\\VID_046D&PID_C52B\\" + serial;
    entry.classGuid = "{36fc9e60-c465-11cf-8056-444553540000}";
    entry.friendlyName = "";
    entry.service = "usbccgp";
    entry.hardwareId = "USB\\VID_046D&PID_C52B&REV_1203";
    entry.interfacePath = bench_support::DevicePath(index, bench_support::PathShape::Typical);
    entry.portPath = "1." + std::to_string(index % 4 + 1);
    entry.serialNumber = serial;
    entry.manufacturer = "Logitech";
    entry.product = "USB Receiver";
    entry.bcdDevice = 0x1203;
    entry.hubPath = "1";
    entry.vendorId = 0x046D;
    entry.productId = 0xC52B;
    return entry;
}

void BM_KnownDevices(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    Report(state, [devices] {
        std::vector<dw::discovery::DeviceEntry> entries;
        for (std::size_t i = 0; i < devices; ++i) entries.push_back(MakeEntry(i));
        const std::int64_t before = LiveBytes();
        const std::int64_t allocationsBefore = g_allocations.load();
        for (const dw::discovery::DeviceEntry& entry : entries)
            dw::RememberDevice(dw::MakeCacheKey(entry.interfacePath), entry);
        const std::int64_t held = LiveBytes() - before;
        const std::int64_t allocations = g_allocations.load() - allocationsBefore;
        dw::ClearKnownDevices();
        return Figures{{"bytes_per_device", PerDevice(held, devices)},
                       {"allocations_per_device", PerDevice(allocations, devices)},
                       {"sizeof_entry", static_cast<double>(sizeof(dw::discovery::DeviceEntry))}};
    });
}

// ---------------------------------------------------------------------------------------------
// DW_Init
// ---------------------------------------------------------------------------------------------

struct DeliveryCount {
    std::mutex lock;
    std::condition_variable changed;
    std::int64_t arrivals = 0;
};

DeliveryCount& Deliveries() {
    static DeliveryCount& count = *new DeliveryCount();
    return count;
}

void CountArrival(std::int32_t event, UsbInfo*) {
    DeliveryCount& count = Deliveries();
    std::lock_guard<std::mutex> hold(count.lock);
    if (event == Arrived) ++count.arrivals;
    count.changed.notify_all();
}

long MaxResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A DW_Init in a world of N USB devices on 7-port hubs under one root hub (hub depth 2; depth 3
// from 2,000 devices on, where a root hub's 255 ports no longer hold the hubs), with one
// subscriber: the peak of the heap while it lists and reports, what it holds once every
// arrival has been delivered, and what DW_Uninit leaves behind.
void BM_InitPeakMemory(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    Report(state, [devices] {
        const bench_support::World world = bench_support::BuildWorld(devices, devices < 2000 ? 2 : 3);
        DW_RegisterNotification(CountArrival);
        const long rssBefore = MaxResidentKilobytes();
        const std::int64_t before = LiveBytes();
        ResetPeak();
        DW_Init();
        const std::int64_t peakInInit = PeakBytes() - before;
        std::int32_t records = 0;
        DW_UsbInfoList(nullptr, 0, &records);
        {
            DeliveryCount& count = Deliveries();
            std::unique_lock<std::mutex> hold(count.lock);
            if (!count.changed.wait_for(hold, std::chrono::seconds(60), [&] { return count.arrivals >= records; }))
                throw std::runtime_error("the arrivals of DW_Init were not delivered");
        }
        const std::int64_t held = LiveBytes() - before;
        const std::int64_t peak = PeakBytes() - before;
        const long rssGrowth = MaxResidentKilobytes() - rssBefore;
        DW_Uninit();
        const std::int64_t afterUninit = LiveBytes() - before;
        return Figures{{"records", static_cast<double>(records)},
                       {"hubs", static_cast<double>(world.hubs)},
                       {"peak_bytes_in_init", static_cast<double>(peakInInit)},
                       {"peak_bytes", static_cast<double>(peak)},
                       {"peak_bytes_per_record", PerDevice(peak, static_cast<std::size_t>(records))},
                       {"held_bytes_after_delivery", static_cast<double>(held)},
                       {"held_bytes_per_record", PerDevice(held, static_cast<std::size_t>(records))},
                       {"held_ratio_to_record", ToRecord(PerDevice(held, static_cast<std::size_t>(records)))},
                       {"held_bytes_after_uninit", static_cast<double>(afterUninit)},
                       {"max_rss_growth_kib", static_cast<double>(rssGrowth)}};
    });
}

BENCHMARK(BM_PresentDevices_Delivered)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1);
BENCHMARK(BM_PresentDevices_Burst)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1);
BENCHMARK(BM_KnownDevices)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1);
BENCHMARK(BM_InitPeakMemory)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
