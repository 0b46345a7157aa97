// The library's discovery against the reference algorithms (the full listing of a class for
// every arrival, the full walk of every hub for every device) and against the serial reading
// (one request at a time, the class listed by paths for every arrival), on thousands of random
// worlds: what a start and a series of plugs and unplugs give must be the same, record for
// record and event for event. Each world is run three times from its seed, once each way,
// through the start's listing and reporting and through the window procedure for every plug
// and unplug, on the test thread. The library's run puts a random cost on every request, so
// that its requests really are in flight together and complete in an order of the bus's
// making.
//
// DEVWATCH_DIFF_SEED=<n> replays from world seed n (the failure message prints it);
// DEVWATCH_DIFF_WORLDS=<n> sets how many worlds run on each form of interface path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "windows/assembly/device_changes.h"
#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "differential/random_worlds.h"
#include "windows/discovery/interface_enumeration.h"
#include "windows/discovery/watched_classes.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/interface_change.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/watcher.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;
using differential::FreePort;
using differential::WorldBuilder;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultWorlds = 120;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kDefaultWorlds = 120;
#else
constexpr int kDefaultWorlds = 1200;
#endif
#else
constexpr int kDefaultWorlds = 1200;
#endif
constexpr int kMaxSteps = 8;
// The worlds are dealt round-robin to this many tests, which CTest runs side by side.
constexpr std::uint32_t kShards = 6;

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// What one run of a world reported.
struct Outcome {
    std::vector<dw::PendingEvent> events;  // every event, in the order it was posted
    std::vector<UsbInfo> present;          // the present list at the end
    std::vector<std::string> steps;        // what was done, for the failure message
};

void TakeEvents(Outcome& outcome) {
    while (std::optional<dw::PendingEvent> event = dw::TakeOldestEvent()) outcome.events.push_back(*event);
}

void Report(const std::vector<dw::discovery::DeviceEntry>& entries, const p::GUID& interfaceClass) {
    for (const dw::discovery::DeviceEntry& entry : entries) dw::ReportListedDevice(entry, interfaceClass);
}

// Hands every interface change to the window procedure on the plugging thread, as the
// watcher would get it.
void HandleChangesHere() {
    sim::ResetWindowManager();  // brings the window manager up first, so its listener is not installed over this one
    sim::SetInterfaceChangeListener([](const sim::InterfaceChange& change) {
        const std::vector<p::BYTE> header = sim::MakeDeviceInterfaceHeader(change.interfaceClass, change.path);
        dw::MessageWindowProc(nullptr, p::WM_DEVICECHANGE,
                              change.arrival ? p::DBT_DEVICEARRIVAL : p::DBT_DEVICEREMOVECOMPLETE,
                              reinterpret_cast<p::LPARAM>(header.data()));
        dw::TheWatcher().Worker().ReportRecordedForTesting();  // read and reported here, at once
    });
}

// The three ways of reading a world.
enum class Reading { SideBySide, Serial, Reference };

// Costs on the bus for the side-by-side run, drawn from the world's seed: every request to a
// hub 0 to 60 us, a string request 0 to 300 us more.
void ApplyRandomCosts(std::uint32_t seed) {
    std::mt19937 random(seed ^ 0x9E3779B9u);
    const auto us = [&](int most) {
        return std::chrono::microseconds(std::uniform_int_distribution<int>(0, most)(random));
    };
    sim::SetOpCost(sim::Op::DeviceIoControl, us(60));
    sim::SetIoctlCost(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, us(300));
    sim::SetCostMode(sim::CostMode::Sleep);
}

Outcome RunWorld(std::uint32_t seed, sim::InterfacePathForm form, Reading reading) {
    sim::Reset();
    sim::SetInterfacePathForm(form);
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    dw::discovery::UseReadingForTesting(reading == Reading::Reference ? dw::discovery::Reading::FullWalk
                                        : reading == Reading::Serial  ? dw::discovery::Reading::OneAtATime
                                                                      : dw::discovery::Reading::SideBySide);
    WorldBuilder world(seed);
    world.Build();
    if (reading == Reading::SideBySide) ApplyRandomCosts(seed);

    Outcome outcome;
    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    Report(listed.usbDevices, p::GUID_DEVINTERFACE_USB_DEVICE);
    Report(listed.comPorts, p::GUID_DEVINTERFACE_COMPORT);
    Report(listed.hidDevices, p::GUID_DEVINTERFACE_HID);
    Report(listed.captureDevices, p::KSCATEGORY_CAPTURE);
    TakeEvents(outcome);
    outcome.steps.push_back("start: " + std::to_string(outcome.events.size()) + " events");

    HandleChangesHere();
    const int steps = world.Below(kMaxSteps + 1);
    for (int step = 0; step < steps; ++step) {
        const std::vector<FreePort> free = world.FreePorts();
        const std::vector<sim::NodeId> plugged = world.PluggedNodes();
        if (!free.empty() && (plugged.empty() || world.Chance(60))) {
            const FreePort& at = free[static_cast<std::size_t>(world.Below(static_cast<int>(free.size())))];
            const sim::NodeId node = world.PlugRandom(at);
            outcome.steps.push_back("plug " + sim::DeviceIdOf(node));
        } else if (!plugged.empty()) {
            const sim::NodeId node = plugged[static_cast<std::size_t>(world.Below(static_cast<int>(plugged.size())))];
            outcome.steps.push_back("unplug " + sim::DeviceIdOf(node));
            sim::Unplug(node);
        }
        TakeEvents(outcome);
        outcome.steps.back() += " -> " + std::to_string(outcome.events.size()) + " events";
    }
    sim::InstallInterfaceChangeListener();
    outcome.present = dw::PresentDevicesSnapshot();
    dw::discovery::UseReadingForTesting(dw::discovery::Reading::SideBySide);
    sim::ClearCosts();
    return outcome;
}

std::string Describe(const UsbInfo& info) {
    std::ostringstream text;
    text << "type " << info.type << " " << std::hex << info.vendorId << ":" << info.productId << " bcd "
         << info.bcdDevice << std::dec << " port '" << info.portPath << "' hub '" << info.hubPath << "' '"
         << info.manufacturer << "' '" << info.product << "' '" << info.serialNumber << "' com '" << info.comPortName
         << "' " << info.interfacePath << " " << info.instanceId;
    return text.str();
}

bool SameRecord(const UsbInfo& a, const UsbInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Empty when the two runs agree; otherwise where they part.
std::string Compare(const Outcome& fast, const Outcome& reference, const char* other) {
    std::ostringstream diff;
    const std::size_t events = std::min(fast.events.size(), reference.events.size());
    for (std::size_t i = 0; i < events; ++i) {
        const dw::PendingEvent& a = fast.events[i];
        const dw::PendingEvent& b = reference.events[i];
        if (a.event != b.event || !SameRecord(a.info, b.info)) {
            diff << "event " << i << ":\n  library: " << a.event << " " << Describe(a.info) << "\n  " << other << ": "
                 << b.event << " " << Describe(b.info) << "\n";
            return diff.str();
        }
    }
    if (fast.events.size() != reference.events.size())
        return "the library reported " + std::to_string(fast.events.size()) + " events, the " + other + " " +
               std::to_string(reference.events.size()) + "\n";
    if (fast.present.size() != reference.present.size()) return "present lists differ in length\n";
    for (std::size_t i = 0; i < fast.present.size(); ++i)
        if (!SameRecord(fast.present[i], reference.present[i]))
            return "present record " + std::to_string(i) + " differs:\n  library: " + Describe(fast.present[i]) +
                   "\n  " + other + ": " + Describe(reference.present[i]) + "\n";
    return std::string();
}

// One seed for the whole run, the same in every shard: drawn once from the time of day (shards
// run as separate processes) unless DEVWATCH_DIFF_SEED gives it.
std::uint32_t FirstSeed() {
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch());
    return EnvNumber("DEVWATCH_DIFF_SEED", static_cast<std::uint32_t>(minutes.count() * 7919));
}

// Every shard runs on both forms of interface path (as current Windows reports them, and all
// lower case), each form with its half of the worlds.
using Shard = std::tuple<std::uint32_t, sim::InterfacePathForm>;
class DiscoveryDifferentialTest : public ::testing::TestWithParam<Shard> {};

TEST_P(DiscoveryDifferentialTest, RandomWorldsGiveTheReferenceRecordsAndEvents) {
    const std::uint32_t first = FirstSeed();
    const std::uint32_t worlds = EnvNumber("DEVWATCH_DIFF_WORLDS", kDefaultWorlds);
    const std::uint32_t shard = std::get<0>(GetParam());
    const sim::InterfacePathForm form = std::get<1>(GetParam());
    std::printf("differential worlds: %u from seed %u (replay: DEVWATCH_DIFF_SEED=%u), shard %u of %u, %s paths\n",
                worlds, first, first, shard, kShards, sim::InterfacePathFormName(form));
    std::size_t events = 0;
    for (std::uint32_t i = shard; i < worlds; i += kShards) {
        const std::uint32_t seed = first + i;
        const Outcome fast = RunWorld(seed, form, Reading::SideBySide);
        const Outcome serial = RunWorld(seed, form, Reading::Serial);
        const Outcome reference = RunWorld(seed, form, Reading::Reference);
        std::string diff = Compare(fast, serial, "serial");
        const Outcome* other = &serial;
        if (diff.empty()) {
            diff = Compare(fast, reference, "reference");
            other = &reference;
        }
        if (!diff.empty()) {
            std::string steps;
            for (const std::string& step : fast.steps) steps += "\n  " + step;
            steps += other == &serial ? "\nserial:" : "\nreference:";
            for (const std::string& step : other->steps) steps += "\n  " + step;
            RunWorld(seed, form, Reading::SideBySide);  // the world again, to show it
            FAIL() << "world seed " << seed << " (replay: DEVWATCH_DIFF_SEED=" << seed << " DEVWATCH_DIFF_WORLDS=1)\n"
                   << diff << "steps:" << steps << "\nworld at the end:\n"
                   << sim::DumpTree();
        }
        events += fast.events.size();
    }
    std::printf("%zu events compared\n", events);
    sim::Reset();
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
}

INSTANTIATE_TEST_SUITE_P(Shards, DiscoveryDifferentialTest,
                         ::testing::Combine(::testing::Range<std::uint32_t>(0, kShards),
                                            ::testing::ValuesIn(sim::kInterfacePathForms)),
                         [](const ::testing::TestParamInfo<Shard>& shard) {
                             return std::to_string(std::get<0>(shard.param)) + "_" +
                                    sim::InterfacePathFormName(std::get<1>(shard.param));
                         });

}  // namespace
