#include "console.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace dwmon {

namespace {

// Set from a signal handler: lock-free atomics are safe there, and so is a volatile
// sig_atomic_t; the atomic also orders the read on the main thread.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a stop flag set from a signal handler must be lock-free");

void OnStopSignal(int) { g_stopRequested.store(true); }

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: g_stopRequested.store(true); return TRUE;
        default: return FALSE;
    }
}
#endif

std::tm LocalTime(std::time_t t) {
    std::tm out{};
#if defined(_WIN32)
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::tm UtcTime(std::time_t t) {
    std::tm out{};
#if defined(_WIN32)
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
    return out;
}

long Milliseconds(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    return static_cast<long>(ms < 0 ? ms + 1000 : ms);
}

}  // namespace

std::size_t TerminalWidth() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return static_cast<std::size_t>(width);
    }
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value < 100000) return static_cast<std::size_t>(value);
    }
    return 0;
}

std::string TextTimeStamp(std::chrono::system_clock::time_point when) {
    const std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(when));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, Milliseconds(when));
    return buffer;
}

std::string JsonTimeStamp(std::chrono::system_clock::time_point when) {
    const std::tm tm = UtcTime(std::chrono::system_clock::to_time_t(when));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Milliseconds(when));
    return buffer;
}

void HandleStopRequests() {
#if defined(_WIN32)
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        // Lives as long as the process; every signal after the first only repeats the request.
        std::thread([stopSignals] {
            for (;;) {
                int received = 0;
                if (sigwait(&stopSignals, &received) == 0) g_stopRequested.store(true);
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the handlers take the signals where they come.
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    }
#endif
}

void PrepareConsole() {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool StopRequested() { return g_stopRequested.load(); }

void RequestStop() { g_stopRequested.store(true); }

}  // namespace dwmon
