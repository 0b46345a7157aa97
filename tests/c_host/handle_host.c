/*
 * A host written in C against the handle interface (devwatch_api.h) and the simulator's C
 * interface, as a C program uses them: callbacks with a context pointer and no globals, a
 * one-shot callback that ends its own subscription, filters, the present devices and the
 * enumerated event, references beside DW_Init and DW_Uninit, and the statuses. Nothing here
 * can catch an exception, so none may come through. Run natively against libdevwatch_sim.so and
 * under Wine against devwatch_sim.dll, one case per process: handle_host <case>.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "devwatch.h"
#include "devwatch_api.h"
#include "devwatch_sim.h"
#include "host_cases.h"

/* A controller with a mouse (USB and HID) and a serial adapter (USB and COM7), and a stick
 * that is plugged later (USB). */
static const char kWorld[] =
    "{ \"name\": \"c host\", \"controllers\": [ { \"id\": \"xhci\", \"ports\": 4 } ],\n"
    "  \"devices\": [\n"
    "    { \"id\": \"mouse\", \"port\": \"xhci:1\", \"function\": \"hid\", \"vendorId\": \"0x046D\",\n"
    "      \"productId\": \"0xC077\", \"product\": \"Mouse\" },\n"
    "    { \"id\": \"serial\", \"port\": \"xhci:2\", \"function\": \"serial\", \"comName\": \"COM7\",\n"
    "      \"vendorId\": \"0x2341\", \"productId\": \"0x0043\", \"product\": \"Uno\" },\n"
    "    { \"id\": \"stick\", \"port\": \"xhci:3\", \"plugged\": false, \"vendorId\": \"0x0781\",\n"
    "      \"productId\": \"0x5581\", \"product\": \"Ultra\" }\n"
    "  ] }\n";
enum { kPresent = 4 };

static int Load(void) {
    char error[512];
    if (DWSIM_LoadScenarioText(kWorld, "c host", error, (int32_t)sizeof error) != DWSIM_OK) {
        printf("scenario: %s\n", error);
        return 0;
    }
    return 1;
}

static int Plug(const char* id) {
    char error[512];
    if (DWSIM_Plug(id, NULL, error, (int32_t)sizeof error) == DWSIM_OK) return 1;
    printf("plug %s: %s\n", id, error);
    return 0;
}

static int Unplug(const char* id) {
    char error[512];
    if (DWSIM_Unplug(id, error, (int32_t)sizeof error) == DWSIM_OK) return 1;
    printf("unplug %s: %s\n", id, error);
    return 0;
}

static void Pause(void) {
#if defined(_WIN32)
    Sleep(1);
#else
    const struct timespec tick = {0, 1000 * 1000};
    nanosleep(&tick, NULL);
#endif
}

/* Waits (at most about 30 s) until *counter is at least count. */
static int WaitForCount(atomic_int* counter, int count) {
    for (int i = 0; i < 30000; ++i) {
        if (atomic_load(counter) >= count) return 1;
        Pause();
    }
    printf("waited for %d, have %d\n", count, atomic_load(counter));
    return 0;
}

/* What one subscription heard: counts by event, the last arrival's vendor, and what a callback
 * did. Each callback finds its own in user_data. */
typedef struct Context {
    atomic_int arrivals;
    atomic_int removals;
    atomic_int enumerated;
    atomic_int strangers; /* a record where none belongs, or none where one does */
    atomic_int arrivalsAtEnumerated;
    atomic_int lastVendor;
    devwatch_subscription handle;
    atomic_int unsubscribeStatus; /* of the one-shot callback's own unsubscription */
    atomic_int closeStatus;       /* of a close made inside the callback */
} Context;

static void Count(int32_t event, const UsbInfo* device, void* user_data) {
    Context* c = (Context*)user_data;
    if (event == DEVWATCH_EVENT_ENUMERATED) {
        if (device != NULL) atomic_fetch_add(&c->strangers, 1);
        atomic_store(&c->arrivalsAtEnumerated, atomic_load(&c->arrivals));
        atomic_fetch_add(&c->enumerated, 1);
        return;
    }
    if (device == NULL || device->interfacePath[0] == '\0') {
        atomic_fetch_add(&c->strangers, 1);
        return;
    }
    atomic_store(&c->lastVendor, device->vendorId);
    atomic_fetch_add(event == DEVWATCH_EVENT_ARRIVED ? &c->arrivals : &c->removals, 1);
}

/* Ends its own subscription at its first call: the one-shot pattern. */
static void OneShot(int32_t event, const UsbInfo* device, void* user_data) {
    Context* c = (Context*)user_data;
    Count(event, device, user_data);
    if (atomic_load(&c->unsubscribeStatus) == 1) atomic_store(&c->unsubscribeStatus, devwatch_unsubscribe(c->handle));
}

/* Closes a reference at its first call. */
static void Closes(int32_t event, const UsbInfo* device, void* user_data) {
    Context* c = (Context*)user_data;
    Count(event, device, user_data);
    if (atomic_load(&c->closeStatus) == 1) atomic_store(&c->closeStatus, devwatch_close());
}

static void InitContext(Context* c) {
    memset(c, 0, sizeof *c);
    atomic_init(&c->arrivals, 0);
    atomic_init(&c->removals, 0);
    atomic_init(&c->enumerated, 0);
    atomic_init(&c->strangers, 0);
    atomic_init(&c->arrivalsAtEnumerated, -1);
    atomic_init(&c->lastVendor, 0);
    atomic_init(&c->unsubscribeStatus, 1);
    atomic_init(&c->closeStatus, 1);
}

/* Waits until every change so far has been delivered: a subscription made now asks for its
 * enumerated event, which comes after every event posted before it. */
static int Settled(void) {
    Context marker;
    InitContext(&marker);
    devwatch_subscription handle = 0;
    if (devwatch_subscribe(NULL, DEVWATCH_SUBSCRIBE_ENUMERATED, Count, &marker, &handle) != DEVWATCH_OK) return 0;
    const int done = WaitForCount(&marker.enumerated, 1);
    devwatch_unsubscribe(handle);
    return done;
}

static int ListCount(const devwatch_filter* filter) {
    int32_t count = -1;
    const int32_t status = devwatch_list(filter, NULL, NULL, 0, &count);
    return status == DEVWATCH_OK || status == DEVWATCH_ERROR_BUFFER_TOO_SMALL ? (int)count : -1;
}

/* A callback that ends its own subscription at its first call is called once, and the end
 * works there; later events go on to the others. */
static int OneShotEndsItself(void) {
    Context once, all;
    InitContext(&once);
    InitContext(&all);
    devwatch_subscription allHandle = 0;
    if (!Load()) return kHostFailed;
    HOST_CHECK(devwatch_subscribe(NULL, 0, OneShot, &once, &once.handle) == DEVWATCH_OK);
    HOST_CHECK(devwatch_subscribe(NULL, 0, Count, &all, &allHandle) == DEVWATCH_OK);
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    HOST_CHECK(WaitForCount(&all.arrivals, kPresent));
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(WaitForCount(&all.arrivals, kPresent + 1));
    HOST_CHECK(atomic_load(&once.arrivals) == 1);
    HOST_CHECK(atomic_load(&once.unsubscribeStatus) == DEVWATCH_OK);
    HOST_CHECK(devwatch_unsubscribe(once.handle) == DEVWATCH_ERROR_NOT_FOUND);
    HOST_CHECK(devwatch_unsubscribe(allHandle) == DEVWATCH_OK);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    HOST_CHECK(atomic_load(&once.strangers) == 0 && atomic_load(&all.strangers) == 0);
    return kHostPassed;
}

/* Two subscriptions, each with its own context and filter, hear only what theirs accepts. */
static int ContextsAndFilters(void) {
    Context com, stick, all;
    InitContext(&com);
    InitContext(&stick);
    InitContext(&all);
    devwatch_filter comOnly = DEVWATCH_FILTER_INIT;
    comOnly.kinds = DEVWATCH_BIT(DEVWATCH_KIND_COM);
    devwatch_filter stickRemovals = DEVWATCH_FILTER_INIT;
    stickRemovals.vendor_id = 0x0781;
    stickRemovals.product_id = 0x5581;
    stickRemovals.events = DEVWATCH_BIT(DEVWATCH_EVENT_REMOVED);
    devwatch_subscription a = 0, b = 0, c = 0;
    if (!Load()) return kHostFailed;
    HOST_CHECK(devwatch_subscribe(&comOnly, 0, Count, &com, &a) == DEVWATCH_OK);
    HOST_CHECK(devwatch_subscribe(&stickRemovals, 0, Count, &stick, &b) == DEVWATCH_OK);
    HOST_CHECK(devwatch_subscribe(NULL, 0, Count, &all, &c) == DEVWATCH_OK);
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    HOST_CHECK(ListCount(&comOnly) == 1);
    HOST_CHECK(Plug("stick"));
    /* An arrival still waiting when its removal comes cancels with it: the stick's removal is
     * an event of its own once its arrival has been delivered. */
    HOST_CHECK(WaitForCount(&all.arrivals, kPresent + 1));
    HOST_CHECK(Unplug("stick"));
    HOST_CHECK(WaitForCount(&stick.removals, 1));
    HOST_CHECK(Settled());
    HOST_CHECK(atomic_load(&com.arrivals) == 1 && atomic_load(&com.removals) == 0);
    HOST_CHECK(atomic_load(&com.lastVendor) == 0x2341);
    HOST_CHECK(atomic_load(&stick.arrivals) == 0 && atomic_load(&stick.removals) == 1);
    HOST_CHECK(atomic_load(&stick.lastVendor) == 0x0781);
    devwatch_unsubscribe(a);
    devwatch_unsubscribe(b);
    devwatch_unsubscribe(c);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    return kHostPassed;
}

/* A subscription made while the library runs hears the present devices first, then the
 * enumerated event with no record; closing right after it loses nothing. */
static int PresentDevicesThenEnumerated(void) {
    Context c;
    InitContext(&c);
    devwatch_subscription handle = 0;
    if (!Load()) return kHostFailed;
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    HOST_CHECK(devwatch_subscribe(NULL, DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED, Count, &c,
                                  &handle) == DEVWATCH_OK);
    HOST_CHECK(WaitForCount(&c.enumerated, 1));
    HOST_CHECK(atomic_load(&c.arrivalsAtEnumerated) == kPresent);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    HOST_CHECK(atomic_load(&c.strangers) == 0);
    /* Once more after every start's arrivals. */
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    HOST_CHECK(WaitForCount(&c.enumerated, 2));
    HOST_CHECK(atomic_load(&c.arrivalsAtEnumerated) == 2 * kPresent);
    devwatch_unsubscribe(handle);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    return kHostPassed;
}

/* DW_Init and DW_Uninit hold a reference of their own: a component that opened keeps hearing
 * after DW_Uninit, and the library stops with its close. */
static int ReferencesBesideInitAndUninit(void) {
    Context c;
    InitContext(&c);
    devwatch_subscription handle = 0;
    if (!Load()) return kHostFailed;
    HOST_CHECK(devwatch_subscribe(NULL, 0, Count, &c, &handle) == DEVWATCH_OK);
    DW_Init();
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    DW_Uninit();
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(WaitForCount(&c.arrivals, kPresent + 1));
    HOST_CHECK(ListCount(NULL) == kPresent + 1);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    HOST_CHECK(ListCount(NULL) == -1);
    HOST_CHECK(devwatch_close() == DEVWATCH_ERROR_NOT_STARTED);
    devwatch_unsubscribe(handle);
    return kHostPassed;
}

/* Inside a callback the last close is refused with its status and the library goes on; the
 * host's own close then stops it. */
static int LastCloseInsideACallbackIsRefused(void) {
    Context c;
    InitContext(&c);
    devwatch_subscription handle = 0;
    if (!Load()) return kHostFailed;
    HOST_CHECK(devwatch_subscribe(NULL, 0, Closes, &c, &handle) == DEVWATCH_OK);
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    HOST_CHECK(WaitForCount(&c.arrivals, kPresent));
    HOST_CHECK(atomic_load(&c.closeStatus) == DEVWATCH_ERROR_IN_CALLBACK);
    HOST_CHECK(ListCount(NULL) == kPresent);
    devwatch_unsubscribe(handle);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    return kHostPassed;
}

/* Bad arguments come back as statuses, with names. */
static int BadArgumentsAreStatuses(void) {
    devwatch_subscription handle = 5;
    devwatch_filter filter = DEVWATCH_FILTER_INIT;
    int32_t count = 0;
    HOST_CHECK(devwatch_subscribe(NULL, 0, NULL, NULL, &handle) == DEVWATCH_ERROR_INVALID_ARGUMENT && handle == 0);
    filter.size = 4;
    HOST_CHECK(devwatch_subscribe(&filter, 0, Count, NULL, &handle) == DEVWATCH_ERROR_INVALID_ARGUMENT);
    HOST_CHECK(devwatch_unsubscribe(12345) == DEVWATCH_ERROR_NOT_FOUND);
    HOST_CHECK(devwatch_list(NULL, NULL, NULL, 0, &count) == DEVWATCH_ERROR_NOT_STARTED);
    HOST_CHECK(devwatch_close() == DEVWATCH_ERROR_NOT_STARTED);
    HOST_CHECK(strcmp(devwatch_status_name(DEVWATCH_ERROR_IN_CALLBACK), "not allowed inside a callback") == 0);
    HOST_CHECK(strcmp(devwatch_status_name(42), "unknown status") == 0);
    HOST_CHECK(devwatch_version() == DEVWATCH_VERSION);
    return kHostPassed;
}

/* The details of each present device, by interface path and beside the records of the
 * listing: the mouse and the adapter on ports 1 and 2 of the first controller, high speed, no
 * composite function, each the USB device its interfaces belong to; a path no device has is
 * not found. */
static int DetailsByPathAndInTheListing(void) {
    UsbInfo records[8];
    devwatch_details listed[8];
    devwatch_details one;
    int32_t count = 0;
    int32_t i;
    HOST_CHECK(Load());
    HOST_CHECK(devwatch_open() == DEVWATCH_OK);
    memset(listed, 0, sizeof listed);
    listed[0].size = sizeof listed[0];
    HOST_CHECK(devwatch_list(NULL, records, listed, 8, &count) == DEVWATCH_OK);
    HOST_CHECK(count == kPresent);
    for (i = 0; i < count; ++i) {
        const char* port = records[i].vendorId == 0x046D ? "1" : "2";
        char location[64];
        snprintf(location, sizeof location, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(%s)", port);
        memset(&one, 0, sizeof one);
        one.size = sizeof one;
        HOST_CHECK(devwatch_get_details(records[i].interfacePath, &one) == DEVWATCH_OK);
        HOST_CHECK(memcmp(&one, &listed[i], sizeof one) == 0);
        HOST_CHECK(strcmp(one.location, location) == 0);
        HOST_CHECK(one.interface_number == -1 && one.bus_speed == DEVWATCH_SPEED_HIGH && one.bus_number == 0);
        HOST_CHECK(one.friendly_name[0] != '\0' && strncmp(one.parent_instance_id, "USB\\VID_", 8) == 0);
        if (records[i].type == UsbDevice) HOST_CHECK(strcmp(one.parent_instance_id, records[i].instanceId) == 0);
    }
    HOST_CHECK(devwatch_get_details("\\\\?\\USB#NO_SUCH_DEVICE", &one) == DEVWATCH_ERROR_NOT_FOUND);
    HOST_CHECK(devwatch_close() == DEVWATCH_OK);
    DWSIM_Reset();
    return kHostPassed;
}

static const HostCase kCases[] = {
    {"one_shot_ends_itself", OneShotEndsItself},
    {"contexts_and_filters", ContextsAndFilters},
    {"present_devices_then_enumerated", PresentDevicesThenEnumerated},
    {"references_beside_init_and_uninit", ReferencesBesideInitAndUninit},
    {"last_close_inside_a_callback_is_refused", LastCloseInsideACallbackIsRefused},
    {"bad_arguments_are_statuses", BadArgumentsAreStatuses},
    {"details_by_path_and_in_the_listing", DetailsByPathAndInTheListing},
};

int main(int argc, char** argv) {
    const int result = RunHostCase(kCases, sizeof kCases / sizeof kCases[0], argc, argv);
    DWSIM_Reset();
    return result;
}
