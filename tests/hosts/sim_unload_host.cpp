// libdevwatch_sim.so loaded with dlopen, as a plugin host loads it: a dlclose while the library
// runs (between DW_Init and DW_Uninit) leaves it loaded with its threads working, the host can
// take it again and stop it, after which the last dlclose unloads it, and it can be loaded and
// started afresh. Arguments: the library's file, and "abandoned" for the case of a request the
// library gave up on: a device whose requests hang and whose cancellation takes 2 s leaves its
// request running on the simulated bus after DW_Uninit, and the library stays loaded for the
// bus thread that completes it, also after the last dlclose. Prints "done" when it behaved so;
// otherwise the reason on stderr and a status other than 0.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devwatch.h"

namespace {

const char kWorld[] =
    "{ \"controllers\": [ { \"id\": \"xhci\", \"ports\": 4 } ],\n"
    "  \"devices\": [\n"
    "    { \"id\": \"mouse\", \"port\": \"xhci:1\", \"function\": \"hid\", \"vendorId\": \"0x046D\",\n"
    "      \"productId\": \"0xC077\", \"product\": \"Mouse\" },\n"
    "    { \"id\": \"stick\", \"port\": \"xhci:2\", \"plugged\": false, \"vendorId\": \"0x0781\",\n"
    "      \"productId\": \"0x5581\", \"product\": \"Ultra\" }\n"
    "  ] }\n";

// The mouse's requests hang; a cancellation takes 2 s to complete.
const char kDeadMouse[] =
    "{ \"controllers\": [ { \"id\": \"xhci\", \"ports\": 4 } ],\n"
    "  \"devices\": [ { \"id\": \"mouse\", \"port\": \"xhci:1\", \"function\": \"hid\" } ],\n"
    "  \"faults\": [ { \"kind\": \"operation\", \"device\": \"xhci\", \"rootHub\": true, \"port\": 1,\n"
    "                \"effect\": \"hang\", \"cancelDelayMs\": 2000 } ] }\n";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sim_unload_host: %s\n", what);
    std::exit(1);
}

bool Loaded(const char* file) {
    void* const handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

std::atomic<int> g_arrivals{0};
std::atomic<int> g_removals{0};

void Count(std::int32_t event, UsbInfo*) { (event == Arrived ? g_arrivals : g_removals).fetch_add(1); }

// Waits (at most 60 s) until the subscriber has heard that many arrivals and removals.
void WaitForEvents(int arrivals, int removals) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_arrivals.load() < arrivals || g_removals.load() < removals) {
        if (std::chrono::steady_clock::now() > deadline) Fail("the subscriber did not hear the events");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The exports the host uses, resolved from one dlopen of the library.
struct Library {
    void* handle = nullptr;
    void (*init)() = nullptr;
    void (*uninit)() = nullptr;
    void (*subscribe)(NotificationCallback) = nullptr;
    void (*unsubscribe)(NotificationCallback) = nullptr;
    std::int32_t (*list)(UsbInfo*, std::int32_t, std::int32_t*) = nullptr;
    std::int32_t (*load)(const char*, const char*, char*, std::int32_t) = nullptr;
    std::int32_t (*plug)(const char*, const char*, char*, std::int32_t) = nullptr;
    std::int32_t (*unplug)(const char*, char*, std::int32_t) = nullptr;

    template <typename Function>
    void Resolve(Function*& to, const char* name) {
        to = reinterpret_cast<Function*>(dlsym(handle, name));
        if (to == nullptr) Fail(name);
    }

    explicit Library(const char* file) {
        handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) Fail(dlerror());
        Resolve(init, "DW_Init");
        Resolve(uninit, "DW_Uninit");
        Resolve(subscribe, "DW_RegisterNotification");
        Resolve(unsubscribe, "DW_UnregisterNotification");
        Resolve(list, "DW_UsbInfoList");
        Resolve(load, "DWSIM_LoadScenarioText");
        Resolve(plug, "DWSIM_Plug");
        Resolve(unplug, "DWSIM_Unplug");
    }

    std::int32_t Present() const {
        std::int32_t total = -1;
        list(nullptr, 0, &total);
        return total;
    }

    void Check(std::int32_t result, const char* error) const {
        if (result != 0) Fail(error);
    }
};

}  // namespace

int AbandonedRequest(const char* file) {
    char error[512];
    Library lib(file);
    lib.Check(lib.load(kDeadMouse, "dead mouse", error, sizeof error), error);
    lib.init();  // the mouse's request times out, is cancelled and abandoned
    lib.uninit();
    dlclose(lib.handle);
    if (!Loaded(file)) Fail("the library was unloaded with a request still running on its bus");
    // Time for the cancellation to complete on the bus thread, which must still find its code.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::printf("done\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "abandoned") return AbandonedRequest(argv[1]);
    if (argc != 2) Fail("usage: sim_unload_host <libdevwatch_sim.so> [abandoned]");
    const char* const file = argv[1];
    char error[512];

    {
        Library first(file);
        first.Check(first.load(kWorld, "unload world", error, sizeof error), error);
        first.subscribe(Count);
        first.init();
        first.Check(first.plug("stick", nullptr, error, sizeof error), error);
        WaitForEvents(3, 0);  // the mouse (usb, hid) and the stick
        dlclose(first.handle);
        if (!Loaded(file)) Fail("a dlclose while the library runs unloaded it");
    }

    {
        // Taken again: the same library, still running, its threads still at work.
        Library again(file);
        if (again.Present() != 3) Fail("the library taken again does not show the present devices");
        again.Check(again.unplug("stick", error, sizeof error), error);
        WaitForEvents(3, 1);
        if (again.Present() != 2) Fail("the unplug after the dlclose did not reach the present list");
        again.uninit();
        again.unsubscribe(Count);
        dlclose(again.handle);
        if (Loaded(file)) Fail("after DW_Uninit the last dlclose left the library loaded");
    }

    {
        // Loaded afresh, it starts from scratch.
        Library fresh(file);
        fresh.Check(fresh.load(kWorld, "unload world", error, sizeof error), error);
        fresh.init();
        if (fresh.Present() != 2) Fail("the library loaded afresh does not list the machine");
        fresh.uninit();
        dlclose(fresh.handle);
    }
    std::printf("done\n");
    return 0;
}
