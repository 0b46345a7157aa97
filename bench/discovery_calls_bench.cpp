// The platform calls one enumeration of the USB device class makes, in worlds of 1, 10, 50
// and 200 devices on one host controller at hub depth 1 (root-hub ports), 2 (hubs on the root
// hub) and 3 (hubs on hubs). The simulator counts every call, so the counters are exact and do
// not depend on the machine; the time column is only the simulator's own work.
//
// Counters, per enumeration:
//   entries          entries returned (devices plus the hubs, which expose the class too)
//   calls            every platform call
//   calls_per_entry  calls / entries
//   setupdi          SetupDi* calls (sets, devices, interfaces, details, properties)
//   cm               CM_* calls (device tree: identifiers, parents, properties)
//   opens            CreateFileW + CreateFileA (controllers and hubs opened)
//   ioctls           DeviceIoControl calls, of which
//   conn_info        connection-information requests (EX and the older form)
//   descriptors      string-descriptor requests
//   conversions      WideCharToMultiByte calls
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "bench_support.h"
#include "windows/discovery/device_entry.h"
#include "windows/discovery/interface_enumeration.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;

std::uint64_t Calls(std::initializer_list<sim::Op> ops) {
    std::uint64_t total = 0;
    for (const sim::Op op : ops) total += sim::CallCount(op);
    return total;
}

void BM_EnumerateUsbDeviceClass(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    bench_support::BuildWorld(devices, depth);
    sim::ClearCosts();

    std::size_t entries = 0;
    sim::ResetCounts();
    for (auto _ : state) {
        const std::vector<dw::discovery::DeviceEntry> result =
            dw::discovery::EnumerateInterfaceClass(p::GUID_DEVINTERFACE_USB_DEVICE);
        entries = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    if (sim::OpenSetCount() != 0 || sim::OpenHandleCount() != 0) state.SkipWithError("a set or handle leaked");

    const double runs = static_cast<double>(state.iterations());
    const auto perRun = [runs](std::uint64_t count) { return static_cast<double>(count) / runs; };
    const double calls = perRun(sim::TotalCalls());
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["depth"] = depth;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["calls"] = calls;
    state.counters["calls_per_entry"] = entries == 0 ? 0.0 : calls / static_cast<double>(entries);
    state.counters["setupdi"] =
        perRun(Calls({sim::Op::SetupDiGetClassDevsA, sim::Op::SetupDiGetClassDevsW, sim::Op::SetupDiEnumDeviceInfo,
                      sim::Op::SetupDiEnumDeviceInterfaces, sim::Op::SetupDiGetDeviceInterfaceDetailA,
                      sim::Op::SetupDiGetDeviceInterfaceDetailW, sim::Op::SetupDiGetDeviceRegistryPropertyA,
                      sim::Op::SetupDiGetDeviceInstanceIdA, sim::Op::SetupDiDestroyDeviceInfoList}));
    state.counters["cm"] =
        perRun(Calls({sim::Op::CM_Get_Parent, sim::Op::CM_Get_Device_IDA, sim::Op::CM_Get_DevNode_Registry_PropertyA,
                      sim::Op::CM_Get_DevNode_Registry_PropertyW}));
    state.counters["opens"] = perRun(Calls({sim::Op::CreateFileW, sim::Op::CreateFileA}));
    state.counters["ioctls"] = perRun(sim::CallCount(sim::Op::DeviceIoControl));
    state.counters["conn_info"] = perRun(sim::IoctlCount(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX) +
                                         sim::IoctlCount(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION));
    state.counters["descriptors"] = perRun(sim::IoctlCount(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION));
    state.counters["conversions"] = perRun(sim::CallCount(sim::Op::WideCharToMultiByte));
    sim::Reset();
}

BENCHMARK(BM_EnumerateUsbDeviceClass)
    ->ArgNames({"devices", "depth"})
    ->ArgsProduct({{1, 10, 50, 200}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
