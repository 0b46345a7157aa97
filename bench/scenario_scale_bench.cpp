// The simulated machine at the scale of a large scenario file: loading it (reading and checking
// the JSON, building the machine), the machine's own look-ups (one pass through the seam of
// what a listing asks about every device and hub), the heap the loaded scenario holds per
// device, and, for the whole picture, DW_Init on it with the platform calls it makes, by kind.
//
// The world: N USB devices (vendor, product and a product string each) on 7-port hubs, the hubs
// on 15-port root hubs, as a scenario file of about 120 bytes per device (32,000 devices: 3.8
// MB). BM_ScenarioAtScale runs each size and reports its figures as counters;
// BM_ScenarioScaling gives the ratios of 32,000 devices to 16,000 (2.0 is linear), the start's
// among them.
// Heap is counted by glibc (mallinfo2: the bytes in use, small and large blocks) before and
// after the load, so it includes the allocator's own headers.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_sim.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace p = dw::platform;
namespace sim = dw::sim;
using Clock = std::chrono::steady_clock;

constexpr int kHubPorts = 7;
constexpr int kRootPorts = 15;

// The scenario text of devices USB devices.
std::string ScenarioText(int devices) {
    const int hubs = (devices + kHubPorts - 1) / kHubPorts;
    const int controllers = (hubs + kRootPorts - 1) / kRootPorts;
    std::string text = "{\"name\": \"scale\", \"controllers\": [";
    for (int c = 0; c < controllers; ++c)
        text += std::string(c ? ",\n" : "") + "{\"id\": \"hc" + std::to_string(c) + "\", \"ports\": 15}";
    text += "], \"devices\": [\n";
    for (int h = 0; h < hubs; ++h)
        text += "{\"id\": \"h" + std::to_string(h) + "\", \"kind\": \"hub\", \"ports\": 7, \"port\": \"hc" +
                std::to_string(h / kRootPorts) + ":" + std::to_string(h % kRootPorts + 1) + "\"},\n";
    for (int d = 0; d < devices; ++d)
        text += std::string(d ? ",\n" : "") + "{\"id\": \"d" + std::to_string(d) + "\", \"port\": \"h" +
                std::to_string(d / kHubPorts) + ":" + std::to_string(d % kHubPorts + 1) +
                "\", \"vendorId\": \"0x046D\", \"productId\": \"0xC52B\", \"product\": \"Receiver " +
                std::to_string(d) + "\"}";
    text += "]}\n";
    return text;
}

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Load(const std::string& text, benchmark::State& state) {
    char error[1024];
    if (DWSIM_LoadScenarioText(text.c_str(), "scale.json", error, sizeof error) != DWSIM_OK) state.SkipWithError(error);
}

// The path of every interface of the class, read through the seam; for each device its record,
// two properties, its instance identifier, its parents up to the root and its address.
std::vector<std::string> ListClass(const p::GUID& interfaceClass, bool readDevices) {
    std::vector<std::string> paths;
    const p::HDEVINFO set =
        p::SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE);
    std::vector<char> buffer(1024);
    for (p::DWORD i = 0;; ++i) {
        p::SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!p::SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &iface)) break;
        p::DWORD required = 0;
        p::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
        buffer.resize(std::max<std::size_t>(buffer.size(), required));
        auto* detail = reinterpret_cast<p::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = p::kInterfaceDetailFixedSize;
        p::SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!p::SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, &device)) continue;
        paths.emplace_back(detail->DevicePath);
        if (!readDevices) continue;
        p::BYTE property[512];
        p::SetupDiGetDeviceRegistryPropertyA(set, &device, p::SPDRP_DEVICEDESC, nullptr, property, sizeof property,
                                             nullptr);
        p::SetupDiGetDeviceRegistryPropertyA(set, &device, p::SPDRP_HARDWAREID, nullptr, property, sizeof property,
                                             nullptr);
        char id[256];
        p::SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
        for (p::DEVINST node = device.DevInst, parent = 0; p::CM_Get_Parent(&parent, node, 0) == p::CR_SUCCESS;)
            node = parent;
        p::DWORD address = 0;
        p::ULONG length = sizeof address;
        p::CM_Get_DevNode_Registry_PropertyW(device.DevInst, p::CM_DRP_ADDRESS, nullptr, &address, &length, 0);
    }
    p::SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// One pass of the look-ups: every USB device read, every hub opened by its path and asked about
// its first port. Returns the number of devices and hubs seen.
std::size_t LookUpEverything() {
    const std::size_t devices = ListClass(p::GUID_DEVINTERFACE_USB_DEVICE, true).size();
    std::size_t hubs = 0;
    for (const std::string& path : ListClass(sim::kUsbHubInterface, false)) {
        const p::HANDLE hub =
            p::CreateFileA(path.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr, p::OPEN_EXISTING, 0, nullptr);
        if (hub == p::INVALID_HANDLE_VALUE) continue;
        unsigned char connection[512] = {1};  // port 1
        p::DWORD returned = 0;
        p::DeviceIoControl(hub, p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, connection, sizeof connection,
                           connection, sizeof connection, &returned, nullptr);
        p::CloseHandle(hub);
        ++hubs;
    }
    return devices + hubs;
}

struct Figures {
    double loadSeconds = 1e9;
    double lookUpSeconds = 1e9;
    double startSeconds = 1e9;
    double heldBytes = 0;
    double textBytes = 0;
    // The platform calls of the start, by kind.
    double setupCalls = 0;
    double configManagerCalls = 0;
    double hubRequests = 0;
    double stringRequests = 0;
    double opens = 0;
};

// One load of the text on an empty machine and one pass of look-ups, kept where they are the
// fastest so far.
void LoadAndLookUp(const std::string& text, int devices, Figures& f, benchmark::State& state) {
    DWSIM_Reset();
    const std::size_t before = HeapInUse();
    auto start = Clock::now();
    Load(text, state);
    f.loadSeconds = std::min(f.loadSeconds, Seconds(Clock::now() - start));
    f.heldBytes = static_cast<double>(HeapInUse() - before);
    f.textBytes = static_cast<double>(text.size());
    start = Clock::now();
    const std::size_t seen = LookUpEverything();
    f.lookUpSeconds = std::min(f.lookUpSeconds, Seconds(Clock::now() - start));
    if (seen < static_cast<std::size_t>(devices)) state.SkipWithError("the look-ups missed devices");
}

// One start on the loaded machine, kept where it is the fastest so far, with the platform calls
// it made (every start of a machine makes the same), then the stop.
void StartAndStop(int devices, Figures& f, benchmark::State& state) {
    DWSIM_ResetCallCounts();
    const auto start = Clock::now();
    DW_Init();
    f.startSeconds = std::min(f.startSeconds, Seconds(Clock::now() - start));
    f.setupCalls = static_cast<double>(DWSIM_CallCount(DWSIM_CALLS_SETUP));
    f.configManagerCalls = static_cast<double>(DWSIM_CallCount(DWSIM_CALLS_CONFIG_MANAGER));
    f.hubRequests = static_cast<double>(DWSIM_CallCount(DWSIM_CALLS_HUB_REQUESTS));
    f.stringRequests = static_cast<double>(DWSIM_CallCount(DWSIM_CALLS_STRING_REQUESTS));
    f.opens = static_cast<double>(DWSIM_CallCount(DWSIM_CALLS_OPENS));
    std::int32_t total = 0;
    DW_UsbInfoList(nullptr, 0, &total);
    DW_Uninit();
    if (total != devices) state.SkipWithError("DW_Init did not list every device");
}

void BM_ScenarioAtScale(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const std::string text = ScenarioText(devices);
    Figures f;
    for (auto _ : state) {
        // The fastest of three loads and passes of look-ups, then of three starts.
        for (int run = 0; run < 3; ++run) LoadAndLookUp(text, devices, f, state);
        for (int run = 0; run < 3; ++run) StartAndStop(devices, f, state);
        state.SetIterationTime(f.loadSeconds);
    }
    DWSIM_Reset();
    state.counters["load_ms"] = f.loadSeconds * 1e3;
    state.counters["load_us_per_device"] = f.loadSeconds * 1e6 / devices;
    state.counters["lookups_ms"] = f.lookUpSeconds * 1e3;
    state.counters["lookups_us_per_device"] = f.lookUpSeconds * 1e6 / devices;
    state.counters["held_bytes_per_device"] = f.heldBytes / devices;
    state.counters["text_bytes"] = f.textBytes;
    state.counters["start_ms"] = f.startSeconds * 1e3;
    state.counters["start_setup_calls"] = f.setupCalls;
    state.counters["start_cm_calls"] = f.configManagerCalls;
    state.counters["start_cm_calls_per_device"] = f.configManagerCalls / devices;
    state.counters["start_hub_requests"] = f.hubRequests;
    state.counters["start_string_requests"] = f.stringRequests;
    state.counters["start_opens"] = f.opens;
}
BENCHMARK(BM_ScenarioAtScale)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 32,000 devices against 16,000: each ratio is that of the two totals, so 2.0 is linear. The
// two sizes take turns, five rounds, and the fastest of each counts, so that both meet the same
// machine (the loads and the starts are bound by memory, which other work on the machine
// shares): each round loads and starts one size, then the other.
void BM_ScenarioScaling(benchmark::State& state) {
    const std::string smallText = ScenarioText(16000);
    const std::string largeText = ScenarioText(32000);
    Figures small, large;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            LoadAndLookUp(smallText, 16000, small, state);
            StartAndStop(16000, small, state);
            LoadAndLookUp(largeText, 32000, large, state);
            StartAndStop(32000, large, state);
        }
    }
    DWSIM_Reset();
    state.counters["load_ratio"] = large.loadSeconds / small.loadSeconds;
    state.counters["lookups_ratio"] = large.lookUpSeconds / small.lookUpSeconds;
    state.counters["held_bytes_ratio"] = large.heldBytes / small.heldBytes;
    state.counters["start_ratio"] = large.startSeconds / small.startSeconds;
    state.counters["start_cm_calls_ratio"] = large.configManagerCalls / small.configManagerCalls;
    state.counters["start_setup_calls_ratio"] = large.setupCalls / small.setupCalls;
}
BENCHMARK(BM_ScenarioScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
