// The opt-in diagnostic channel. With DEVWATCH_LOG set in the environment the library writes one
// line per notable event or failure (a class listed, a request that failed and what it was for,
// a time-out, a message that matched no entry, a start, a stop) to standard error, and wherever
// the platform adds a sink (the debugger's output on Windows). Off by default; when off, a
// DW_LOG costs one load and one compare and formats nothing.
//
//   DEVWATCH_LOG unset, empty, 0 or off   nothing
//   DEVWATCH_LOG=error                      errors only
//   DEVWATCH_LOG=warn                       also failures of single requests and reads
//   DEVWATCH_LOG=1, on or info              also starts, stops, listings, arrivals and removals
//   DEVWATCH_LOG=debug                      also every hub and string request and its answer
//
// A line reads "devwatch <level> <area>: <text>", docs/diagnostics.md lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace dw {

enum class LogLevel : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// The level DEVWATCH_LOG asks for: read from the environment once, on first use.
LogLevel DiagnosticLevel() noexcept;

// True when lines of this level are written.
inline bool LogEnabled(LogLevel level) noexcept {
    return static_cast<int>(level) <= static_cast<int>(DiagnosticLevel());
}

// Writes one line "devwatch <level> <area>: <text>". Never throws. The line is UTF-8 text that
// stays one line and cannot drive a terminal: control characters in the text are written as
// \xHH (C1 controls as \u00HH), and bytes that are not UTF-8 (text in a single-byte code page)
// as \xHH (OneLineText).
void WriteLogLine(LogLevel level, const char* area, const std::string& text) noexcept;

// A number shown in hexadecimal, as 0x1F.
struct Hex {
    std::uint64_t value;
};
std::ostream& operator<<(std::ostream& out, Hex hex);

// The text of a line: every part written one after the other.
template <typename... Parts>
std::string LogText(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

// The level's name as it appears in a line and in DEVWATCH_LOG: "error", "warn", "info", "debug".
const char* LogLevelName(LogLevel level) noexcept;

// Parses a DEVWATCH_LOG value (case-insensitive); an unknown word means info, so that any
// value but the ones that say off turns the channel on.
LogLevel ParseLogLevel(const char* value) noexcept;

// A second place every line goes besides standard error (the platform's debugger output).
// Set once, by the platform layer, before any line is written.
using LogSink = void (*)(const char* line) noexcept;
void SetPlatformLogSink(LogSink sink) noexcept;

// Test-only: sets the level as if DEVWATCH_LOG said so, and sends every line to capture
// instead of standard error (an empty function restores standard error).
void SetDiagnosticLevelForTesting(LogLevel level) noexcept;
void CaptureLogLinesForTesting(std::function<void(const std::string& line)> capture);

}  // namespace dw

// Builds and writes the line only when the level is on; the parts are written one after the
// other: DW_LOG(Warn, "discovery", "hub ", name, ": port ", port, " failed").
#define DW_LOG(level, area, ...)                                                             \
    do {                                                                                     \
        if (::dw::LogEnabled(::dw::LogLevel::level)) {                                       \
            try {                                                                            \
                ::dw::WriteLogLine(::dw::LogLevel::level, area, ::dw::LogText(__VA_ARGS__)); \
            } catch (...) {                                                                  \
            }                                                                                \
        }                                                                                    \
    } while (false)
