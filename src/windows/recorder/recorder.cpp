#include "windows/recorder/recorder.h"

#include "windows/recorder/machine_reader.h"
#include "windows/recorder/redaction.h"

namespace dw::recorder {

RecordedMachine RecordMachine(const RecordOptions& options) {
    Recording recording = ReadMachine();
    RecordedMachine machine;
    if (options.redact) machine.redacted = Redact(recording);
    machine.scenario = WriteScenario(recording);
    return machine;
}

}  // namespace dw::recorder
