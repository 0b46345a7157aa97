// What the recorder's tests share: the library's start on the simulated machine as it is (the
// records and the events it reports), recording the machine, and loading a recording.
#pragma once

#include <string>
#include <vector>

#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/scenario/scenario.h"
#include "windows/recorder/recorder.h"

namespace recorder_test {

// What one start reported: every event in the order it was posted, and the present list.
struct Outcome {
    std::vector<dw::PendingEvent> events;
    std::vector<UsbInfo> present;
    std::vector<dw::DeviceDetails> details;  // of each present record
};

// Starts the library's discovery and assembly on the machine as a DW_Init does (every class
// listed, then the arrivals reported in the start's order) and takes what it posted.
Outcome StartOnMachine();

// On the machine of run, after a start: every device on a port (not the hubs) unplugged and
// plugged back, one at a time, its changes handled as the watcher handles them. Empty when each
// device's removals carry the records it had at the start and its arrivals give them again, in
// the same order; else what differs.
std::string UnplugAndPlugBackEach(dw::sim::ScenarioRun& run);

// Empty when both reported the same, record for record and byte for byte; else where they part.
std::string Compare(const Outcome& original, const Outcome& replayed);

// Records the machine; the file's text.
std::string Record(bool redact = false);

// Every request the recording sent to a controller or hub, with its answer, one line each in the
// order sent: what "the hub requests give the same answers" compares.
std::vector<std::string> Answers(const dw::recorder::Recording& recording);

// Builds the machine of the scenario text (ScenarioRun), which stays built while the run lives.
dw::sim::ScenarioRun Load(const std::string& text, const std::string& source,
                          std::optional<dw::sim::InterfacePathForm> form = std::nullopt);

}  // namespace recorder_test
