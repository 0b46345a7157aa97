/*
 * devwatch simulator: the C interface to the simulated Windows machine that the native
 * (non-Windows) build of the library runs on. A host program in any language (C, C++, Python
 * through ctypes, ...) loads a scenario file that describes the machine, then plugs and unplugs
 * devices, or runs the scenario's timeline, while it watches the results through the ordinary
 * DW_ exports of devwatch.h. The shared library of the native build exports these functions
 * beside the DW_ ones. The header compiles as C99, C11 and C++.
 *
 * Scenario files are JSON; docs/scenarios.md describes them.
 *
 * Results. Functions that can fail return DWSIM_OK (0) on success and DWSIM_FAILED (-1) on
 * failure. On failure they write a one-line message into the caller's error buffer: at most
 * errorSize - 1 bytes of UTF-8 text and a terminating NUL (nothing is written when error is
 * null or errorSize is 0 or less). On success the buffer holds an empty string.
 *
 * Threads. Every function may be called from any thread, also from inside a notification; the
 * calls are serialized with one another, except that DWSIM_StopTimeline may be called while
 * another thread waits in a timeline step, to end that wait.
 *
 * Plugging and unplugging at run time send the device-change messages a real machine sends.
 * Every call that plugs or unplugs (DWSIM_Plug, DWSIM_Unplug, the plug and unplug steps of
 * DWSIM_Step and DWSIM_RunTimeline, DWSIM_RewindTimeline) returns once the library's watcher has
 * handled each of them: the library's present list then shows the change, and its events are
 * queued for the subscribers (not necessarily delivered yet). The call waits as long as the
 * watcher takes, up to 10 minutes for each message (a world of thousands of devices, or a
 * sanitizer build, makes the watcher slow). A message the watcher has not handled by then makes
 * the call fail with a message that says so ("plugging 'stick': the library's watcher did not
 * handle 1 of 1 device-change messages within 600 s; ..."): the change is made all the same, but
 * the library may have missed it. While the library does not watch, nothing is waited for.
 */
#ifndef DEVWATCH_SIM_H
#define DEVWATCH_SIM_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(DEVWATCH_BUILDING_LIBRARY)
#define DWSIM_API __declspec(dllexport)
#elif defined(DEVWATCH_STATIC)
#define DWSIM_API
#else
#define DWSIM_API __declspec(dllimport)
#endif
#else
#if defined(DEVWATCH_BUILDING_LIBRARY)
#define DWSIM_API __attribute__((visibility("default")))
#else
#define DWSIM_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DWSIM_OK 0
#define DWSIM_FAILED (-1)

/*
 * Loads a scenario from JSON text (UTF-8, NUL-terminated). sourceName names the text in error
 * messages (null gives "<text>"). The whole scenario is checked first; if anything is wrong,
 * the message names the source, the JSON pointer of the bad element and what is wrong, and
 * nothing of the scenario is applied: the machine stays as it was. Otherwise the machine is
 * reset and built as the scenario describes, its faults are armed and its timeline is set to
 * the first step. Load before DW_Init (or between DW_Uninit and DW_Init): loading while the
 * library watches makes the devices of the old machine vanish without removal messages.
 */
DWSIM_API int32_t DWSIM_LoadScenarioText(const char* text, const char* sourceName, char* error, int32_t errorSize);

/* As DWSIM_LoadScenarioText, with the text read from the file at path (named in messages).
 * A file that cannot be read fails with a message that names it. */
DWSIM_API int32_t DWSIM_LoadScenarioFile(const char* path, char* error, int32_t errorSize);

/*
 * Plugs the scenario's device deviceId into a port: port is "<hub id>:<port number>", where
 * the hub id is the id of a controller (its root hub) or of a hub device; null or "" takes the
 * port the scenario gives the device ("port" of the device). Fails when the device is unknown,
 * already plugged, outside the USB tree, or the port is unknown, taken or beyond the hub's
 * count. A hub device takes the devices plugged below it along. Fails after the plug when the
 * library's watcher did not handle it in time (see above).
 */
DWSIM_API int32_t DWSIM_Plug(const char* deviceId, const char* port, char* error, int32_t errorSize);

/* Unplugs the scenario's device deviceId (and everything below it, for a hub). Fails when the
 * device is unknown or not plugged, and after the unplug when the library's watcher did not
 * handle it in time (see above). */
DWSIM_API int32_t DWSIM_Unplug(const char* deviceId, char* error, int32_t errorSize);

/*
 * Runs the next step of the timeline: a plug, an unplug, or a wait (which sleeps for its time
 * unless DWSIM_StopTimeline ends it early). Returns 1 when a step ran, 0 when the timeline was
 * already at its end, DWSIM_FAILED when the step failed (the timeline then moves past it).
 */
DWSIM_API int32_t DWSIM_Step(char* error, int32_t errorSize);

/* Runs the remaining steps of the timeline in order. Returns the number of steps run, or
 * DWSIM_FAILED at the first step that fails. DWSIM_StopTimeline ends it after the current step. */
DWSIM_API int32_t DWSIM_RunTimeline(char* error, int32_t errorSize);

/* Ends a wait in progress in DWSIM_Step or DWSIM_RunTimeline on another thread at once, and makes
 * a running DWSIM_RunTimeline return after its current step. Later calls run normally. */
DWSIM_API void DWSIM_StopTimeline(void);

/*
 * Returns the devices to the ports they held when the scenario was loaded (unplugging and
 * plugging as needed, which the library sees as removals and arrivals) and sets the timeline
 * to its first step, so that it can run again.
 */
DWSIM_API int32_t DWSIM_RewindTimeline(char* error, int32_t errorSize);

/* The number of steps of the timeline, and the index of the next step to run (equal to the
 * number of steps at the end). Both 0 without a scenario. */
DWSIM_API int32_t DWSIM_TimelineLength(void);
DWSIM_API int32_t DWSIM_TimelinePosition(void);

/* Empties the machine: no controller, no device, no fault, no scenario, no timeline. Like a
 * load, meant for a moment when the library does not watch. */
DWSIM_API void DWSIM_Reset(void);

/* The ANSI code page of the simulated machine (1252 unless the scenario sets another): the
 * code page of the text fields of every UsbInfo record. */
DWSIM_API uint32_t DWSIM_AnsiCodePage(void);

/*
 * Platform calls. The simulated machine counts every call the library makes to it, when the
 * call is entered, whether it succeeds or fails, on every thread: the host's during DW_Init, the
 * library's watcher for a live change. The counts start at 0 when a scenario is loaded (or the
 * machine reset) and when DWSIM_ResetCallCounts is called, so a host can see what a start or
 * an arrival cost:
 *
 *     DWSIM_ResetCallCounts();
 *     DW_Init();
 *     printf("%llu hub requests\n", (unsigned long long)DWSIM_CallCount(DWSIM_CALLS_HUB_REQUESTS));
 *
 * DWSIM_CallCount returns the count of one kind of call, or of all (DWSIM_CALLS_ALL); 0 for a
 * number that names no kind. Read the counts while the library is idle (after DW_Init, or after a
 * plug or unplug has returned and its events have been delivered): calls the watcher makes
 * meanwhile are counted as they come.
 */
#define DWSIM_CALLS_ALL \
    0 /* every call below, and the rest: closing handles, code-page
                                         conversions, the events and waits of overlapped requests */
#define DWSIM_CALLS_SETUP \
    1 /* the device-setup calls (SetupDi...): class sets, their
                                         devices and interfaces, interface details, registry
                                         properties, instance identifiers, sets destroyed */
#define DWSIM_CALLS_CONFIG_MANAGER \
    2 /* the configuration-manager calls (CM_...): parents, device
                                         identifiers, node properties */
#define DWSIM_CALLS_HUB_REQUESTS \
    3 /* requests to host controllers and hubs other than the
                                         descriptor requests: root hub names, node information,
                                         connection information, connection names */
#define DWSIM_CALLS_STRING_REQUESTS \
    4                       /* descriptor requests to the device on a hub port: its
                                         string descriptors, the language list included */
#define DWSIM_CALLS_OPENS 5 /* controllers and hubs opened (CreateFileW, CreateFileA) */
DWSIM_API uint64_t DWSIM_CallCount(int32_t kind);
DWSIM_API void DWSIM_ResetCallCounts(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DEVWATCH_SIM_H */
