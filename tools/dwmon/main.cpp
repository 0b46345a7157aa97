// dwmon: shows what the library sees. Prints the present devices as a table (or JSON Lines),
// then every arrival and removal as it happens, until Ctrl-C or, on the simulated machine, the
// end of the scenario's timeline. Uses only the library's public C interface, and on the
// simulator its C interface for scenarios.
//
// Built twice: dwmon over the real machine's library (libdevwatch.so, devwatch.dll) watches the
// real machine, and dwmon-sim over the simulator library (libdevwatch_sim.so, devwatch_sim.dll;
// DWMON_SIMULATOR) runs a scenario. dwmon hands a command line that asks for the simulator
// (--sim, --scenario, --loop) to the dwmon-sim beside it, so that one command does both.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "device_table.h"
#include "device_tree.h"
#include "devwatch.h"
#include "event_feed.h"
#include "options.h"
#include "record_text.h"

// The builds that record a machine (--record): the simulated machine's dwmon, and dwmon on
// Windows. On Linux the real machine is recorded with umockdev-record.
#if defined(DWMON_SIMULATOR) || defined(_WIN32)
#define DWMON_RECORDS 1
#include "machine_recording.h"
#endif

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#if defined(DWMON_SIMULATOR)
#include "builtin_scenario.h"
#include "devwatch_sim.h"
#elif !defined(_WIN32)
#include <limits.h>
#include <unistd.h>
#endif

#ifndef DWMON_VERSION
#define DWMON_VERSION "unknown"
#endif

namespace {

using namespace std::chrono_literals;
using dwmon::FeedEvent;
using dwmon::Options;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr bool kOffersSimulator = true;  // dwmon-sim itself, or dwmon handing over to it

// How long dwmon waits for the library to deliver what it has queued before it goes on anyway
// (the initial arrivals before the table, a step's events before the next step).
constexpr auto kSettleCeiling = 10s;

dwmon::EventFeed* g_feed = nullptr;

void OnDevice(std::int32_t event, UsbInfo* info) {
    if (info != nullptr && g_feed != nullptr) g_feed->Push(event, *info);
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "dwmon: %s\n", message.c_str());
    return code;
}

// The error of the first write to standard output that failed (a pipe whose reader has gone
// while SIGPIPE is ignored, a full disk), or 0. Only the main thread writes. After a failure
// nothing more is written: dwmon stops and ends with status 1.
int g_outputError = 0;

void WriteLine(const std::string& line) {
    if (g_outputError != 0) return;
    errno = 0;
    if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
        g_outputError = errno != 0 ? errno : EIO;
        dwmon::RequestStop();
    }
}

// Runs a start-up step that cannot be interrupted (reading the scenario, starting the library:
// both can take long in a large world) on a thread of its own while this thread watches for a
// stop request. A stop during the step ends dwmon at once with status 0: nothing has been
// printed yet, and the end of the process reclaims whatever the step had begun. Exceptions of
// the step are thrown here.
template <typename Step>
void RunStartupStep(Step step) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, 50ms, [&] { return done; })) {
            if (dwmon::StopRequested()) {
                std::fflush(stdout);
                std::_Exit(kExitOk);
            }
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

#if defined(_WIN32) && !defined(DWMON_SIMULATOR)
// The process's ANSI code page to UTF-8, through the platform's own tables.
std::string DecodeAnsi(std::string_view bytes) {
    if (bytes.empty()) return std::string();
    const int length = static_cast<int>(bytes.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (wide <= 0) return std::string();
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, &text[0], wide);
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return std::string();
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &out[0], narrow, nullptr, nullptr);
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int wide = static_cast<int>(text.size());
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return std::string();
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &out[0], narrow, nullptr, nullptr);
    return out;
}

// Runs dwmon-sim.exe from dwmon's own folder with the same arguments and waits for it: its exit
// status is dwmon's. Both share the console, so Ctrl-C reaches dwmon-sim itself; dwmon's own
// handler only notes it, and dwmon goes on waiting until dwmon-sim has ended.
int RunSimulatorBuild() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
        if (length == 0)
            return Fail(kExitFailure, "cannot find dwmon's own folder: error " + std::to_string(GetLastError()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::wstring path = self.substr(0, self.find_last_of(L"\\/") + 1) + L"dwmon-sim.exe";
    // The command line as given, with the program's name replaced: the name runs to its closing
    // quote when it starts with one, else to the first blank (how Windows reads argv[0]).
    const std::wstring line = GetCommandLineW();
    std::size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring::npos) end = line.size();
    }
    std::wstring command = L"\"" + path + L"\"" + line.substr(end);
    // The same standard input, output and error, also where they are pipes or files.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return Fail(kExitFailure, "cannot run " + Utf8(path) + " (the simulated machine's dwmon): error " +
                                      std::to_string(GetLastError()));
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kExitFailure;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = kExitFailure;
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
#endif

#if !defined(_WIN32) && !defined(DWMON_SIMULATOR)
// Runs dwmon-sim from dwmon's own folder with the same arguments, in place of this process.
// Returns only when it cannot be run, with the message.
std::string RunSimulatorBuild(char** argv) {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::string("cannot find dwmon's own folder: ") + std::strerror(errno);
    std::string path(self, static_cast<std::size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + "dwmon-sim";
    argv[0] = &path[0];
    execv(path.c_str(), argv);
    return "cannot run " + path + " (the simulated machine's dwmon): " + std::strerror(errno);
}
#endif

// Prints records and events in the chosen form, with the filters applied.
class Printer {
public:
    Printer(const Options& options, dwmon::TextDecoder decode) : options_(options), decode_(std::move(decode)) {}

    void PrintPresent(const std::vector<UsbInfo>& records) {
        std::vector<const UsbInfo*> shown;
        for (const UsbInfo& info : records)
            if (Passes(info)) shown.push_back(&info);
        const auto now = std::chrono::system_clock::now();
        if (options_.json) {
            for (const UsbInfo* info : shown)
                WriteLine(dwmon::JsonRecord("present", dwmon::JsonTimeStamp(now), *info, decode_));
            return;
        }
        std::vector<std::vector<std::string>> rows;
        for (const UsbInfo* info : shown) rows.push_back(dwmon::RecordCells(*info, decode_));
        // Every line starts with a time stamp and a sign column ('+'/'-' for events, blank for
        // the devices present at the start), so that the table and the events line up.
        const std::string stamp = dwmon::TextTimeStamp(now);
        const std::size_t prefix = stamp.size() + 3;
        const std::size_t terminal = dwmon::TerminalWidth();
        const std::size_t width = terminal == 0 ? 0 : (terminal > prefix + 20 ? terminal - prefix : 20);
        layout_ = dwmon::TableLayout::Fit(rows, width, options_.wide);
        WriteLine("TIME" + std::string(prefix - 4, ' ') + layout_.Line(dwmon::ColumnHeaders()));
        for (const auto& row : rows) WriteLine(stamp + "   " + layout_.Line(row));
        if (rows.empty()) WriteLine("(no devices)");
    }

    void PrintEvent(const FeedEvent& event) {
        if (!Passes(event.info)) return;
        const char* name = event.event == Arrived ? "arrived" : "removed";
        if (options_.json) {
            WriteLine(dwmon::JsonRecord(name, dwmon::JsonTimeStamp(event.when), event.info, decode_));
            return;
        }
        const char sign = event.event == Arrived ? '+' : '-';
        WriteLine(dwmon::TextTimeStamp(event.when) + " " + sign + " " +
                  layout_.Line(dwmon::RecordCells(event.info, decode_)));
    }

private:
    bool Passes(const UsbInfo& info) const { return dwmon::Passes(options_, info.type, info.vendorId, info.productId); }

    const Options& options_;
    dwmon::TextDecoder decode_;
    dwmon::TableLayout layout_ = dwmon::TableLayout::Fit({}, 0, true);
};

// Takes the arrivals of the devices present at start-up out of the feed, so that they show in
// the table and not as events. Returns the present devices.
std::vector<UsbInfo> AbsorbInitialArrivals(dwmon::EventFeed& feed) {
    const std::vector<UsbInfo> present = dwmon::PresentRecords();
    std::vector<std::string> paths;
    for (const UsbInfo& info : present) paths.emplace_back(dwmon::FieldText(info.interfacePath));
    // The queued arrivals are taken first and the (long) list is compared only when none is
    // waiting; the ceiling counts from the last arrival taken, so that a large world whose
    // arrivals take a while to deliver still shows in the table.
    auto deadline = std::chrono::steady_clock::now() + kSettleCeiling;
    while (!dwmon::StopRequested() && std::chrono::steady_clock::now() < deadline) {
        FeedEvent event;
        if (feed.Pop(&event, 0ms)) {
            feed.MarkHandled(event);
            deadline = std::chrono::steady_clock::now() + kSettleCeiling;
            continue;
        }
        if (feed.ViewHolds(paths)) break;
        if (feed.Pop(&event, 50ms)) {
            feed.MarkHandled(event);
            deadline = std::chrono::steady_clock::now() + kSettleCeiling;
        }
    }
    return present;
}

#if defined(DWMON_SIMULATOR)
// Runs the scenario's timeline on a thread of its own, one step at a time, each once the events
// of the step before have been printed (so that no two steps' events are coalesced).
class TimelineRunner {
public:
    TimelineRunner(dwmon::EventFeed& feed, bool loop) : feed_(feed), loop_(loop) {}

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

    void Stop() {
        DWSIM_StopTimeline();
        if (thread_.joinable()) thread_.join();
    }

    bool Done() const { return done_.load(); }
    const std::string& Error() const { return error_; }  // read after Stop

private:
    void Settle() {
        feed_.WaitSettled(dwmon::PresentPaths, std::chrono::steady_clock::now() + kSettleCeiling,
                          [] { return dwmon::StopRequested(); });
    }

    void Run() {
        char error[1024] = {};
        while (!dwmon::StopRequested()) {
            Settle();
            if (dwmon::StopRequested()) break;
            const std::int32_t ran = DWSIM_Step(error, static_cast<std::int32_t>(sizeof error));
            if (ran == DWSIM_FAILED) {
                error_ = error;
                break;
            }
            if (ran == 0) {
                if (!loop_) break;
                Settle();
                if (DWSIM_RewindTimeline(error, static_cast<std::int32_t>(sizeof error)) != DWSIM_OK) {
                    error_ = error;
                    break;
                }
            }
        }
        Settle();
        done_.store(true);
        feed_.WakeAll();
    }

    dwmon::EventFeed& feed_;
    bool loop_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::string error_;
};
#endif

#if defined(DWMON_RECORDS)
// Records the machine to the file of --record, on a thread of its own so that Ctrl-C ends dwmon
// at once (the file is written under its name only once complete).
int RecordNow(const Options& options) {
    int status = kExitFailure;
    RunStartupStep([&] { status = dwmon::RecordMachine(options); });
    return status;
}
#endif

void SetLogEnvironment(const std::string& level) {
#if defined(_WIN32)
    static std::string assignment;  // _putenv keeps the text it is given
    assignment = "DEVWATCH_LOG=" + level;
    _putenv(assignment.c_str());
#else
    setenv("DEVWATCH_LOG", level.c_str(), 1);
#endif
}

// The machine dwmon watches made ready: on the simulated machine its scenario loaded; the decoder
// of its records' text in *decode. The exit status when dwmon ends here instead (an error, a stop
// as the scenario loaded, the machine recorded with --record, or the simulator's build run in
// this one's place).
std::optional<int> PrepareMachine(const Options& options, char** argv, dwmon::TextDecoder* decode) {
#if defined(DWMON_SIMULATOR)
    (void)argv;
    if (options.real)
        return Fail(kExitUsage, "this program runs on the simulated machine only; dwmon --real watches this machine");
    if (!options.record.empty()) return RecordNow(options);
    char error[2048] = {};
    std::int32_t loaded = DWSIM_FAILED;
    RunStartupStep([&] {
        loaded = options.scenario.empty()
                     ? DWSIM_LoadScenarioText(dwmon::kBuiltinDeskScenario, "built-in desk scenario", error,
                                              static_cast<std::int32_t>(sizeof error))
                     : DWSIM_LoadScenarioFile(options.scenario.c_str(), error, static_cast<std::int32_t>(sizeof error));
    });
    if (dwmon::StopRequested()) return kExitOk;  // asked for as the load ended
    if (loaded != DWSIM_OK) return Fail(kExitUsage, error);
    *decode = dwmon::DecoderForCodePage(DWSIM_AnsiCodePage());
#elif defined(_WIN32)
    (void)argv;
    if (options.sim || !options.scenario.empty() || options.loop) return RunSimulatorBuild();
    if (!options.record.empty()) return RecordNow(options);
    *decode = DecodeAnsi;
#else
    if (options.sim || !options.scenario.empty() || options.loop) return Fail(kExitFailure, RunSimulatorBuild(argv));
    if (!options.record.empty())
        return Fail(kExitUsage,
                    "this Linux machine is recorded with umockdev-record and replayed with umockdev-run "
                    "(docs/linux.md); --record records Windows machines, and simulated ones with --sim "
                    "or --scenario");
    // The Linux backend's texts are UTF-8.
    *decode = dwmon::DecoderForCodePage(65001);
#endif
    return std::nullopt;
}

// The devices present at the start: as a tree (--tree) or one line each, as the options filter
// them.
void ShowPresent(const Options& options, dwmon::EventFeed& feed, Printer& printer, const dwmon::TextDecoder& decode) {
    const std::vector<UsbInfo> present = AbsorbInitialArrivals(feed);
    if (!options.tree) {
        printer.PrintPresent(present);
        return;
    }
    // The tree groups by host controller, which the records' details name: the records are
    // listed again with them (the present list as it is now), or shown without where the
    // library lists none.
    std::vector<UsbInfo> listed;
    std::vector<devwatch_details> listedDetails;
    if (!dwmon::PresentRecordsWithDetails(&listed, &listedDetails)) listed = present;
    std::vector<UsbInfo> shown;
    std::vector<devwatch_details> shownDetails;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const UsbInfo& info = listed[i];
        if (!dwmon::Passes(options, info.type, info.vendorId, info.productId)) continue;
        shown.push_back(info);
        if (i < listedDetails.size()) shownDetails.push_back(listedDetails[i]);
    }
    const dwmon::DeviceTree tree = dwmon::BuildDeviceTree(shown, shownDetails);
    std::string text = options.json ? dwmon::TreeJson(tree, decode) : dwmon::TreeText(tree, decode);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    WriteLine(text);  // a write error ends dwmon like any other
}

// The changes, printed as they come until Ctrl-C (on the simulated machine: until the scenario's
// timeline has ended and everything it caused is printed, unless --loop). The exit status.
int WatchChanges(const Options& options, dwmon::EventFeed& feed, Printer& printer) {
    int status = kExitOk;
#if defined(DWMON_SIMULATOR)
    // With --loop and nothing to repeat, just watch until Ctrl-C.
    const bool runTimeline = !(options.loop && DWSIM_TimelineLength() == 0);
    TimelineRunner runner(feed, options.loop);
    if (runTimeline) runner.Start();
    const auto finished = [&] { return runTimeline && runner.Done(); };
#else
    (void)options;
    const auto finished = [] { return false; };
#endif
    while (!dwmon::StopRequested()) {
        const bool wasFinished = finished();
        FeedEvent event;
        if (feed.Pop(&event, 100ms)) {
            printer.PrintEvent(event);
            feed.MarkHandled(event);
        } else if (wasFinished) {
            break;  // the timeline has ended and everything it caused is printed
        }
    }
#if defined(DWMON_SIMULATOR)
    runner.Stop();
    if (!runner.Error().empty()) status = Fail(kExitFailure, runner.Error());
#endif
    return status;
}

int Run(int argc, char** argv) {
    const dwmon::ParseResult parsed = dwmon::ParseOptions(argc, argv);
    if (!parsed.error.empty()) return Fail(kExitUsage, parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(dwmon::UsageText(kOffersSimulator).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("dwmon %s\n", DWMON_VERSION);
        return kExitOk;
    }
    // The library reads DEVWATCH_LOG once, when it first writes a line: set before its first use.
    if (!options.log.empty()) SetLogEnvironment(options.log);

    dwmon::TextDecoder decode;
    if (const std::optional<int> ended = PrepareMachine(options, argv, &decode)) return *ended;

    dwmon::PrepareConsole();
    dwmon::EventFeed feed;
    g_feed = &feed;
    Printer printer(options, decode);
    int status = kExitOk;

    DW_RegisterNotification(OnDevice);
    try {
        RunStartupStep([] { DW_Init(); });
    } catch (const std::exception& e) {
        DW_UnregisterNotification(OnDevice);
        return Fail(kExitFailure, std::string("the library could not start: ") + e.what());
    }

    // A stop that came as the start ended shows nothing: straight to the shutdown.
    if (!dwmon::StopRequested()) ShowPresent(options, feed, printer, decode);
    if (!options.list && !options.tree && !dwmon::StopRequested()) status = WatchChanges(options, feed, printer);

    try {
        DW_Uninit();
    } catch (const std::exception& e) {
        status = Fail(kExitFailure, std::string("the library could not stop: ") + e.what());
    }
    DW_UnregisterNotification(OnDevice);
    g_feed = nullptr;
    if (g_outputError != 0)
        status = Fail(kExitFailure, std::string("cannot write to standard output: ") + std::strerror(g_outputError));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    dwmon::HandleStopRequests();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return Fail(kExitFailure, e.what());
    }
}
