/*
 * Records a machine as scenario text and writes it to a file or standard output, turning
 * exceptions and write errors into exit statuses. The simulator build first sets up a scenario
 * run, which has to outlive the recording. The text is complete in memory before WriteFile touches
 * the target, and messages go to standard error, so they never mix with a scenario sent to
 * standard output.
 */
#include "machine_recording.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "windows/recorder/recorder.h"

#if defined(DWMON_SIMULATOR)
#include "builtin_scenario.h"
#include "platform/sim/scenario/scenario.h"
#endif

namespace dwmon {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "dwmon: %s\n", message.c_str());
    return code;
}

// Writes the text whole: to a file beside the target first, renamed once complete, so that an
// interrupted run leaves no half a scenario under the name asked for.
std::string WriteFile(const std::string& path, const std::string& text) {
    if (path == "-") {
        // The flush is part of the test because fwrite may only fill the buffer, and a full disk
        // or closed pipe can show up first when it is emptied.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            return std::string("cannot write to standard output: ") + std::strerror(errno);
        return std::string();
    }
    const std::string partial = path + ".partial";
    // Binary mode keeps the text's line ends as they are; in text mode Windows would turn each \n
    // into \r\n.
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved before fclose, which may set errno itself and hide why the write fell short.
    const int error = errno;
    // fclose stands first in the condition so that the file is closed even after a short write;
    // its own failure counts too, as it flushes what is still buffered.
    if (std::fclose(file) != 0 || !written) {
        std::remove(partial.c_str());
        return "cannot write " + path + ": " + std::strerror(written ? errno : error);
    }
    std::remove(path.c_str());  // rename does not replace a file on every system
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        // Copied before the clean-up, since remove can change errno.
        const std::string why = std::strerror(errno);
        std::remove(partial.c_str());
        return "cannot write " + path + ": " + why;
    }
    return std::string();
}

std::string Counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RecordMachine(const Options& options) {
#if defined(DWMON_SIMULATOR)
    // Declared outside the try block so that the run stays alive until this function returns;
    // inside, it would be destroyed before the recorder starts.
    std::unique_ptr<dw::sim::ScenarioRun> run;
    try {
        run = std::make_unique<dw::sim::ScenarioRun>(
            options.scenario.empty() ? dw::sim::ParseScenario(kBuiltinDeskScenario, "built-in desk scenario")
                                     : dw::sim::ReadScenarioFile(options.scenario));
    } catch (const dw::sim::ScenarioError& e) {
        return Fail(kExitUsage, e.what());
    }
#endif
    dw::recorder::RecordOptions recordOptions;
    recordOptions.redact = options.redact;
    dw::recorder::RecordedMachine machine;
    try {
        machine = dw::recorder::RecordMachine(recordOptions);
    } catch (const std::exception& e) {
        return Fail(kExitFailure, std::string("the machine could not be recorded: ") + e.what());
    }
    const std::string error = WriteFile(options.record, machine.scenario.text);
    if (!error.empty()) return Fail(kExitFailure, error);
    const dw::recorder::WrittenScenario& s = machine.scenario;
    std::string summary = "recorded " + Counted(s.controllers, "host controller", "host controllers") + ", " +
                          Counted(s.devices, "hub or device on a port", "hubs and devices on ports") + ", " +
                          Counted(s.interfaces, "interface", "interfaces") + " to " +
                          (options.record == "-" ? std::string("standard output") : options.record);
    // The count appears even when it is zero, as "0 serial numbers replaced", so the summary shows
    // that redaction was on.
    if (options.redact) summary += " (" + Counted(machine.redacted, "serial number", "serial numbers") + " replaced)";
    std::fprintf(stderr, "dwmon: %s\n", summary.c_str());
    // Warnings are only reported: the file is already in place and the status stays 0.
    for (const std::string& warning : s.warnings) std::fprintf(stderr, "dwmon: note: %s\n", warning.c_str());
    return kExitOk;
}

}  // namespace dwmon
