// The simulator's C interface (include/devwatch_sim.h): scenarios loaded from text or files,
// plugs and unplugs by scenario id, the timeline, resetting the machine, and the counts of the
// platform calls made. One process-wide
// scenario at a time, guarded by one lock; a wait step sleeps without it, on a gate that
// DWSIM_StopTimeline opens.
#include "devwatch_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/checked_mutex.h"
#include "platform/device_setup.h"
#include "platform/sim/scenario/scenario.h"
#include "platform/sim/scenario/c_interface.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"

namespace {

using dw::CheckedMutex;
using dw::sim::Scenario;
using dw::sim::ScenarioError;
using dw::sim::ScenarioPort;
using dw::sim::ScenarioRun;
using dw::sim::ScenarioStep;
using dw::sim::ScenarioStepKind;

// The scenario on the machine, if any.
struct State {
    CheckedMutex lock;
    std::unique_ptr<ScenarioRun> run;
};

// Never destroyed, like the machine: a host thread still plugging while the process exits must
// not find it gone.
State& TheState() {
    static State& state = *new State;
    return state;
}

// The gate on which wait steps sleep. Every DWSIM_StopTimeline moves the generation on; a wait
// ends when the generation differs from the one its call started with.
struct WaitGate {
    CheckedMutex lock;
    std::condition_variable_any opened;
    std::uint64_t generation = 0;
};

WaitGate& TheGate() {
    static WaitGate& gate = *new WaitGate;  // never destroyed, as the state above
    return gate;
}

std::uint64_t CurrentGeneration() {
    WaitGate& gate = TheGate();
    std::lock_guard<CheckedMutex> hold(gate.lock);
    return gate.generation;
}

// Sleeps for the wait; false when a stop ended it early.
bool Sleep(std::chrono::milliseconds wait, std::uint64_t generation) {
    WaitGate& gate = TheGate();
    std::unique_lock<CheckedMutex> hold(gate.lock);
    return !gate.opened.wait_for(hold, wait, [&] { return gate.generation != generation; });
}

std::atomic<std::int64_t> g_watcherWaitMs{dw::sim::kDefaultWatcherWait.count()};

std::string DurationText(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

// Makes a change of the machine that sends device-change messages (a plug, an unplug, a step,
// a rewind) and returns once the library's watcher has handled every one of them, that is its
// window has taken the message and the library has taken the change in (reported it). While
// the change runs, the messages wait for the watcher's thread for the C interface's own wait
// (which replaces the machine's device-change time-out for that time: the calls are
// serialized, so no other change of this interface sends meanwhile); the library's taking in
// is waited for within the same wait. A message the watcher has not handled when the wait is
// over makes the call fail, saying so: the change is made, but the library may have missed it.
// what: "plugging 'stick'", for the message.
template <typename Change>
auto Watched(const std::string& what, Change change) {
    const std::chrono::milliseconds wait{g_watcherWaitMs.load()};
    const dw::sim::WindowManagerStats before = dw::sim::GetWindowManagerStats();
    struct RestoreTimeout {
        std::chrono::milliseconds saved = dw::sim::GetDeviceChangeTimeout();
        ~RestoreTimeout() { dw::sim::SetDeviceChangeTimeout(saved); }
    } restore;
    dw::sim::SetDeviceChangeTimeout(wait);
    const auto start = std::chrono::steady_clock::now();
    auto result = change();
    dw::sim::WindowManagerStats after = dw::sim::GetWindowManagerStats();
    const std::size_t sent = after.deviceChangeSent - before.deviceChangeSent;
    std::size_t missed = after.deviceChangeTimedOut - before.deviceChangeTimedOut;
    // The library's window records a change and returns; the change is reported afterwards.
    // Every message it handled is waited for until the library has taken it in.
    const std::size_t handled = after.deviceChangeHandled - before.deviceChangeHandled;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(wait - (std::chrono::steady_clock::now() - start));
    if (handled > 0 && !dw::sim::WaitForDeviceChangesTakenIn(before.deviceChangeTakenIn + handled,
                                                             std::max(left, std::chrono::milliseconds::zero()))) {
        after = dw::sim::GetWindowManagerStats();
        const std::size_t takenIn = after.deviceChangeTakenIn - before.deviceChangeTakenIn;
        if (takenIn < handled) missed += handled - takenIn;
    }
    if (missed > 0)
        throw ScenarioError(what + ": the library's watcher did not handle " + std::to_string(missed) + " of " +
                            std::to_string(sent) + " device-change messages within " + DurationText(wait) +
                            "; the change is made, but the library may have missed it");
    return result;
}

std::string StepText(const ScenarioStep& step) {
    const char* kind = step.kind == ScenarioStepKind::Plug ? "plug" : "unplug";
    return "step " + step.pointer + " (" + kind + " '" + step.device + "')";
}

// Writes message (UTF-8) into the caller's buffer, cut at a character boundary to fit.
void WriteMessage(char* buffer, std::int32_t size, const std::string& message) {
    if (buffer == nullptr || size <= 0) return;
    std::size_t length = std::min(message.size(), static_cast<std::size_t>(size) - 1);
    while (length > 0 && length < message.size() && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, message.data(), length);
    buffer[length] = '\0';
}

// Runs body, turning every exception into DWSIM_FAILED with its message.
template <typename Body>
std::int32_t Guarded(char* error, std::int32_t errorSize, Body body) {
    WriteMessage(error, errorSize, std::string());
    try {
        return body();
    } catch (const std::exception& e) {
        WriteMessage(error, errorSize, e.what());
    } catch (...) {
        WriteMessage(error, errorSize, "unknown failure");
    }
    return DWSIM_FAILED;
}

std::int32_t Load(Scenario scenario) {
    State& state = TheState();
    std::lock_guard<CheckedMutex> hold(state.lock);
    state.run.reset();
    state.run = std::make_unique<ScenarioRun>(std::move(scenario));
    return DWSIM_OK;
}

ScenarioRun& RunOrThrow(State& state) {
    if (!state.run) throw ScenarioError("no scenario is loaded");
    return *state.run;
}

// One step: the plug or unplug under the lock, a wait after it is released.
std::int32_t StepOnce(std::uint64_t generation) {
    std::optional<ScenarioStep> step;
    {
        State& state = TheState();
        std::lock_guard<CheckedMutex> hold(state.lock);
        if (!state.run) return 0;
        ScenarioRun& run = *state.run;
        const std::size_t at = run.Position();
        const std::vector<ScenarioStep>& timeline = run.Definition().timeline;
        if (at < timeline.size() && timeline[at].kind != ScenarioStepKind::Wait)
            step = Watched(StepText(timeline[at]), [&] { return run.Advance(); });
        else
            step = run.Advance();
    }
    if (!step) return 0;
    if (step->kind == ScenarioStepKind::Wait) Sleep(step->wait, generation);
    return 1;
}

// The calls of one kind of DWSIM_CallCount. Every operation the machine counts falls under its
// kind by the family of its name, so that operations added to the machine are counted too.
std::uint64_t CallsOfKind(std::int32_t kind) {
    const dw::platform::DWORD descriptorRequest = dw::platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
    std::uint64_t total = 0;
    std::uint64_t setup = 0;
    std::uint64_t configManager = 0;
    std::uint64_t requests = 0;
    std::uint64_t opens = 0;
    for (const auto& [name, count] : dw::sim::CallCounts()) {
        total += count;
        if (name.rfind("SetupDi", 0) == 0)
            setup += count;
        else if (name.rfind("CM_", 0) == 0)
            configManager += count;
        else if (name == "DeviceIoControl")
            requests += count;
        else if (name.rfind("CreateFile", 0) == 0)
            opens += count;
    }
    const std::uint64_t strings = std::min(requests, dw::sim::IoctlCount(descriptorRequest));
    switch (kind) {
        case DWSIM_CALLS_ALL: return total;
        case DWSIM_CALLS_SETUP: return setup;
        case DWSIM_CALLS_CONFIG_MANAGER: return configManager;
        case DWSIM_CALLS_HUB_REQUESTS: return requests - strings;
        case DWSIM_CALLS_STRING_REQUESTS: return strings;
        case DWSIM_CALLS_OPENS: return opens;
        default: return 0;
    }
}

}  // namespace

extern "C" {

DWSIM_API std::int32_t DWSIM_LoadScenarioText(const char* text, const char* sourceName, char* error,
                                              std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        const std::string source = sourceName != nullptr ? sourceName : "<text>";
        if (text == nullptr) throw ScenarioError(source + ": no scenario text");
        // Everything is checked before the machine is touched.
        return Load(dw::sim::ParseScenario(text, source));
    });
}

DWSIM_API std::int32_t DWSIM_LoadScenarioFile(const char* path, char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        if (path == nullptr || *path == '\0') throw ScenarioError("no scenario file name");
        return Load(dw::sim::ReadScenarioFile(path));
    });
}

DWSIM_API std::int32_t DWSIM_Plug(const char* deviceId, const char* port, char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        if (deviceId == nullptr) throw ScenarioError("no device id");
        std::optional<ScenarioPort> at;
        if (port != nullptr && *port != '\0') {
            ScenarioPort parsed;
            if (!dw::sim::ParsePortText(port, &parsed))
                throw ScenarioError(std::string("bad port \"") + port + "\" (expected \"<hub id>:<port number>\")");
            at = parsed;
        }
        State& state = TheState();
        std::lock_guard<CheckedMutex> hold(state.lock);
        ScenarioRun& run = RunOrThrow(state);
        return Watched(std::string("plugging '") + deviceId + "'", [&] {
            run.Plug(deviceId, at);
            return DWSIM_OK;
        });
    });
}

DWSIM_API std::int32_t DWSIM_Unplug(const char* deviceId, char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        if (deviceId == nullptr) throw ScenarioError("no device id");
        State& state = TheState();
        std::lock_guard<CheckedMutex> hold(state.lock);
        ScenarioRun& run = RunOrThrow(state);
        return Watched(std::string("unplugging '") + deviceId + "'", [&] {
            run.Unplug(deviceId);
            return DWSIM_OK;
        });
    });
}

DWSIM_API std::int32_t DWSIM_Step(char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] { return StepOnce(CurrentGeneration()); });
}

DWSIM_API std::int32_t DWSIM_RunTimeline(char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        const std::uint64_t generation = CurrentGeneration();
        std::int32_t steps = 0;
        while (CurrentGeneration() == generation && StepOnce(generation) == 1) ++steps;
        return steps;
    });
}

DWSIM_API void DWSIM_StopTimeline(void) {
    WaitGate& gate = TheGate();
    {
        std::lock_guard<CheckedMutex> hold(gate.lock);
        ++gate.generation;
    }
    gate.opened.notify_all();
}

DWSIM_API std::int32_t DWSIM_RewindTimeline(char* error, std::int32_t errorSize) {
    return Guarded(error, errorSize, [&] {
        State& state = TheState();
        std::lock_guard<CheckedMutex> hold(state.lock);
        ScenarioRun& run = RunOrThrow(state);
        return Watched("rewinding the timeline", [&] {
            run.Rewind();
            return DWSIM_OK;
        });
    });
}

DWSIM_API std::int32_t DWSIM_TimelineLength(void) {
    State& state = TheState();
    std::lock_guard<CheckedMutex> hold(state.lock);
    return state.run ? static_cast<std::int32_t>(state.run->Definition().timeline.size()) : 0;
}

DWSIM_API std::int32_t DWSIM_TimelinePosition(void) {
    State& state = TheState();
    std::lock_guard<CheckedMutex> hold(state.lock);
    return state.run ? static_cast<std::int32_t>(state.run->Position()) : 0;
}

DWSIM_API void DWSIM_Reset(void) {
    State& state = TheState();
    std::lock_guard<CheckedMutex> hold(state.lock);
    state.run.reset();
    dw::sim::Reset();
}

DWSIM_API std::uint32_t DWSIM_AnsiCodePage(void) { return dw::sim::AnsiCodePage(); }

DWSIM_API std::uint64_t DWSIM_CallCount(std::int32_t kind) {
    try {
        return CallsOfKind(kind);
    } catch (...) {
        return 0;  // no memory for the counts' names
    }
}

DWSIM_API void DWSIM_ResetCallCounts(void) { dw::sim::ResetCounts(); }

}  // extern "C"

namespace dw::sim {

void SetWatcherWait(std::chrono::milliseconds wait) { g_watcherWaitMs.store(wait.count()); }

}  // namespace dw::sim
