#include "base/diagnostics.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <utility>

#include "base/checked_mutex.h"
#include "base/one_line_text.h"
#include "base/never_destroyed.h"

namespace dw {
namespace {

constexpr int kNotRead = -1;
std::atomic<int> g_level{kNotRead};
std::atomic<LogSink> g_platformSink{nullptr};

// The test's capture, when one is set. Never destroyed: a library thread may write a line while
// the process exits.
struct Capture {
    CheckedMutex lock;
    std::function<void(const std::string&)> function DW_GUARDED_BY(lock);
};
Capture& TheCapture() {
    static NeverDestroyed<Capture> capture;
    return *capture;
}
std::atomic<bool> g_capturing{false};

bool SameWord(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == '\0' && *b == '\0';
}

}  // namespace

LogLevel ParseLogLevel(const char* value) noexcept {
    if (value == nullptr || *value == '\0' || SameWord(value, "0") || SameWord(value, "off") || SameWord(value, "no") ||
        SameWord(value, "false"))
        return LogLevel::Off;
    if (SameWord(value, "error")) return LogLevel::Error;
    if (SameWord(value, "warn") || SameWord(value, "warning")) return LogLevel::Warn;
    if (SameWord(value, "debug") || SameWord(value, "2")) return LogLevel::Debug;
    return LogLevel::Info;
}

LogLevel DiagnosticLevel() noexcept {
    int level = g_level.load(std::memory_order_relaxed);
    if (level == kNotRead) {
        level = static_cast<int>(ParseLogLevel(std::getenv("DEVWATCH_LOG")));
        int expected = kNotRead;
        if (!g_level.compare_exchange_strong(expected, level)) level = expected;
    }
    return static_cast<LogLevel>(level);
}

const char* LogLevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warn: return "warn";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
        case LogLevel::Off: break;
    }
    return "off";
}

std::ostream& operator<<(std::ostream& out, Hex hex) {
    const std::ios_base::fmtflags flags = out.flags();
    out << "0x" << std::uppercase << std::hex << hex.value;
    out.flags(flags);
    return out;
}

void WriteLogLine(LogLevel level, const char* area, const std::string& text) noexcept {
    try {
        std::string line = "devwatch ";
        line += LogLevelName(level);
        line += ' ';
        line += area;
        line += ": ";
        line += OneLineText(text);
        if (g_capturing.load()) {
            Capture& capture = TheCapture();
            CheckedLock hold(capture.lock);
            if (capture.function) {
                capture.function(line);
                return;
            }
        }
        if (const LogSink sink = g_platformSink.load()) sink(line.c_str());
        line += '\n';
        // One write per line, so that lines of two threads do not interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // A line that cannot be built (no memory) is dropped.
    }
}

void SetPlatformLogSink(LogSink sink) noexcept { g_platformSink.store(sink); }

void SetDiagnosticLevelForTesting(LogLevel level) noexcept { g_level.store(static_cast<int>(level)); }

void CaptureLogLinesForTesting(std::function<void(const std::string& line)> capture) {
    Capture& state = TheCapture();
    CheckedLock hold(state.lock);
    g_capturing.store(static_cast<bool>(capture));
    state.function = std::move(capture);
}

}  // namespace dw
