/*
 * devwatch_sim.dll loaded with LoadLibraryW, as a plugin host loads it: a FreeLibrary while the
 * library runs (between DW_Init and DW_Uninit) leaves it loaded with its threads working, the
 * host can take it again and stop it, after which its last FreeLibrary unloads it, and it can
 * be loaded and started afresh.
 */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include "host_cases.h"

typedef void (*VoidFn)(void);
typedef int32_t (*ListFn)(void*, int32_t, int32_t*);
typedef int32_t (*LoadTextFn)(const char*, const char*, char*, int32_t);
typedef int32_t (*PlugFn)(const char*, const char*, char*, int32_t);

/* Function pointers of different types convert through the generic one. */
#define DW_AS(type, proc) ((type)(void (*)(void))(proc))

static const char kWorld[] =
    "{ \"controllers\": [ { \"id\": \"xhci\", \"ports\": 4 } ],\n"
    "  \"devices\": [\n"
    "    { \"id\": \"mouse\", \"port\": \"xhci:1\", \"function\": \"hid\" },\n"
    "    { \"id\": \"stick\", \"port\": \"xhci:2\", \"plugged\": false } ] }\n";

typedef struct SimLibrary {
    HMODULE module;
    VoidFn Init;
    VoidFn Uninit;
    ListFn UsbInfoList;
    LoadTextFn LoadScenarioText;
    PlugFn Plug;
} SimLibrary;

static int LoadSim(SimLibrary* lib) {
    lib->module = LoadLibraryW(L"devwatch_sim.dll");
    if (!lib->module) return 0;
    lib->Init = DW_AS(VoidFn, GetProcAddress(lib->module, "DW_Init"));
    lib->Uninit = DW_AS(VoidFn, GetProcAddress(lib->module, "DW_Uninit"));
    lib->UsbInfoList = DW_AS(ListFn, GetProcAddress(lib->module, "DW_UsbInfoList"));
    lib->LoadScenarioText = DW_AS(LoadTextFn, GetProcAddress(lib->module, "DWSIM_LoadScenarioText"));
    lib->Plug = DW_AS(PlugFn, GetProcAddress(lib->module, "DWSIM_Plug"));
    return lib->Init && lib->Uninit && lib->UsbInfoList && lib->LoadScenarioText && lib->Plug;
}

static int32_t Present(const SimLibrary* lib) {
    int32_t total = -1;
    lib->UsbInfoList(NULL, 0, &total);
    return total;
}

static int UnloadWhileRunningKeepsTheSimLibraryLoaded(void) {
    SimLibrary first, again, fresh;
    char error[512];
    HOST_CHECK(LoadSim(&first));
    HOST_CHECK(first.LoadScenarioText(kWorld, "unload world", error, sizeof error) == 0);
    first.Init();
    HOST_CHECK(Present(&first) == 2); /* the mouse: its usb and hid interfaces */
    HOST_CHECK(FreeLibrary(first.module));
    /* Still mapped, with the watcher and the dispatcher running in it. */
    HOST_CHECK(GetModuleHandleW(L"devwatch_sim.dll") != NULL);

    HOST_CHECK(LoadSim(&again));
    HOST_CHECK(again.module == first.module);
    HOST_CHECK(again.Plug("stick", NULL, error, sizeof error) == 0);
    HOST_CHECK(Present(&again) == 3);
    again.Uninit();
    HOST_CHECK(FreeLibrary(again.module));
    HOST_CHECK(GetModuleHandleW(L"devwatch_sim.dll") == NULL);

    HOST_CHECK(LoadSim(&fresh));
    HOST_CHECK(fresh.LoadScenarioText(kWorld, "unload world", error, sizeof error) == 0);
    fresh.Init();
    HOST_CHECK(Present(&fresh) == 2);
    fresh.Uninit();
    HOST_CHECK(FreeLibrary(fresh.module));
    return kHostPassed;
}

int main(int argc, char** argv) {
    static const HostCase cases[] = {
        {"unload_while_running_keeps_the_sim_library_loaded", UnloadWhileRunningKeepsTheSimLibraryLoaded},
    };
    return RunHostCase(cases, sizeof cases / sizeof cases[0], argc, argv);
}
