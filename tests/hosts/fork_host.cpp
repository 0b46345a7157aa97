// A host that forks while the library runs, as POSIX hosts do (a worker process, a helper run
// through fork and exec). Run by exit_case.cmake, which checks the exit status, that stderr
// stays empty and that the host reached its last step ("done" on stdout). The child of fork()
// has only the thread that forked: it must find the library stopped, never wait for a thread
// that stayed behind in the parent, and be able to start it afresh.
//
//   uninit-atexit   DW_Uninit in an atexit handler; the child exits at once (the handler runs)
//   restart         the child sees no device, starts the library afresh, hears its devices and
//                   a live change, and stops it; the parent goes on hearing changes
//   during-start    the child is forked while another thread of the parent is inside DW_Init
//                   (reading a device that does not answer); the child stops and exits
//
// With "linux" after the mode, the host runs on this machine's devices (libdevwatch.so) instead
// of the simulated machine's, and makes no live change.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "devwatch.h"

#if defined(FORK_HOST_SIM)
#include "devwatch_sim.h"
#include "host_world.h"
#endif

namespace {

std::atomic<long> g_arrivals{0};
std::atomic<long> g_removals{0};

void CountEvent(int32_t event, UsbInfo*) { (event == Arrived ? g_arrivals : g_removals).fetch_add(1); }

void Fail(const char* what) {
    std::fprintf(stderr, "%s (pid %d)\n", what, static_cast<int>(getpid()));
    std::fflush(stderr);
    std::_Exit(4);
}

// Waits (at most 30 s) until counter reaches count; fails the process otherwise.
void WaitFor(const std::atomic<long>& counter, long count, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) Fail(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::int32_t PresentCount() {
    std::int32_t total = -1;
    DW_UsbInfoList(nullptr, 0, &total);
    return total;
}

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Waits (at most 30 s) for the child and fails unless it exited with status 0.
void ExpectChildExitsCleanly(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0) Fail("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            Fail("the forked child hung");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "the forked child ended with status %d", status);
        Fail(text);
    }
}

#if defined(FORK_HOST_SIM)
const char kDeadDeviceWorld[] =
    "{ \"name\": \"dead\", \"controllers\": [ { \"id\": \"xhci\", \"ports\": 8 } ],\n"
    "  \"devices\": [\n"
    "    { \"id\": \"mouse\", \"port\": \"xhci:1\", \"function\": \"hid\", \"vendorId\": \"0x046D\",\n"
    "      \"productId\": \"0xC077\", \"product\": \"Mouse\" },\n"
    "    { \"id\": \"dead\", \"port\": \"xhci:2\", \"vendorId\": \"0x1A86\", \"productId\": \"0x7523\" }\n"
    "  ],\n"
    "  \"faults\": [ { \"kind\": \"operation\", \"op\": \"DeviceIoControl\", \"device\": \"xhci\", \"rootHub\": true,\n"
    "                \"port\": 2, \"effect\": \"hang\" } ] }\n";

void LoadWorld(const char* text) {
    char error[512];
    if (DWSIM_LoadScenarioText(text, "fork world", error, static_cast<int32_t>(sizeof error)) != DWSIM_OK) Fail(error);
}

void Unplug(const char* id) {
    char error[512];
    if (DWSIM_Unplug(id, error, static_cast<int32_t>(sizeof error)) != DWSIM_OK) Fail(error);
}
#endif

bool g_simulated = true;

void UninitAtExit() { DW_Uninit(); }

// The library started with the subscriber; returns how many devices it reported. On this
// machine's devices a start that finds no event source to open (a container without netlink)
// ends the host as skipped.
long StartLibrary() {
#if defined(FORK_HOST_SIM)
    if (g_simulated) LoadHostWorld();
#endif
    DW_RegisterNotification(CountEvent);
    try {
        DW_Init();
    } catch (const std::exception& error) {
        if (g_simulated) throw;
        std::printf("skipped: %s\n", error.what());
        std::exit(77);
    }
    const long present = PresentCount();
    if (present < 0) Fail("no present list");
    WaitFor(g_arrivals, present, "the start's arrivals were not heard");
    return present;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    g_simulated = !(argc > 2 && std::strcmp(argv[2], "linux") == 0);
    // The kernel's uevents need no udev daemon.
    if (!g_simulated) setenv("DEVWATCH_LINUX_SOURCE", "kernel", 1);

    if (mode == "uninit-atexit") {
        std::atexit(UninitAtExit);
        StartLibrary();
        const pid_t child = fork();
        if (child < 0) Fail("fork failed");
        if (child == 0) std::exit(0);  // the atexit handler stops the library in the child
        ExpectChildExitsCleanly(child);
        Say("done");
        return 0;
    }

    if (mode == "restart") {
        const long present = StartLibrary();
        const pid_t child = fork();
        if (child < 0) Fail("fork failed");
        if (child == 0) {
            if (PresentCount() != 0) Fail("the child sees devices of a library that does not run in it");
            g_arrivals.store(0);
            g_removals.store(0);
            DW_Init();
            WaitFor(g_arrivals, present, "the child's start did not report the devices");
            if (PresentCount() != present) Fail("the child's present list is not the machine's");
#if defined(FORK_HOST_SIM)
            if (g_simulated) {
                Unplug("mouse");
                WaitFor(g_removals, 2, "the child did not hear a removal");
            }
#endif
            DW_Uninit();
            if (PresentCount() != 0) Fail("the child's stop left devices");
            std::exit(0);
        }
        ExpectChildExitsCleanly(child);
#if defined(FORK_HOST_SIM)
        if (g_simulated) {
            // The parent's library was never disturbed.
            Unplug("mouse");
            WaitFor(g_removals, 2, "the parent did not hear a removal");
        }
#endif
        DW_Uninit();
        Say("done");
        return 0;
    }

#if defined(FORK_HOST_SIM)
    if (mode == "during-start") {
        LoadWorld(kDeadDeviceWorld);
        // DW_Init reads the dead device for a request deadline; the fork comes meanwhile.
        std::thread starter([] { DW_Init(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const pid_t child = fork();
        if (child < 0) Fail("fork failed");
        if (child == 0) {
            DW_Uninit();
            std::exit(0);
        }
        starter.join();
        ExpectChildExitsCleanly(child);
        DW_Uninit();
        Say("done");
        return 0;
    }
#endif

    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 2;
}
