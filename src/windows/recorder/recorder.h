// Records the machine behind the platform seam as a scenario file: what the library reads there
// (ReadMachine), its per-unit strings replaced when asked (Redact), written for the simulator
// to rebuild (WriteScenario). docs/recording.md tells how to use it.
#pragma once

#include "windows/recorder/scenario_writer.h"

namespace dw::recorder {

struct RecordOptions {
    bool redact = false;
};

struct RecordedMachine {
    WrittenScenario scenario;
    std::size_t redacted = 0;  // distinct per-unit strings replaced
};

RecordedMachine RecordMachine(const RecordOptions& options);

}  // namespace dw::recorder
