/*
 * A host written in C that loads the DLL at run time (LoadLibraryW, GetProcAddress), as a host
 * built against the exported functions alone would: the exports resolve by their plain names,
 * the queries and subscriptions behave as documented before DW_Init, and the records the
 * library writes have the layout the C header declares.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "devwatch.h"
#include "devwatch_api.h"
#include "host_support.h"

typedef void (*InitFn)(void);
typedef void (*UsbInfosFn)(UsbInfo*, int32_t*);
typedef int32_t (*UsbInfoListFn)(UsbInfo*, int32_t, int32_t*);
typedef void (*CallbackFn)(NotificationCallback);
typedef void (*ObjectFn)(NotificationObject*);

typedef struct Library {
    HMODULE module;
    InitFn Init;
    InitFn Uninit;
    UsbInfosFn UsbInfos;
    UsbInfoListFn UsbInfoList;
    CallbackFn RegisterNotification;
    CallbackFn UnregisterNotification;
    ObjectFn RegisterNotificationObject;
    ObjectFn UnregisterNotificationObject;
} Library;

static FARPROC Resolve(HMODULE module, const char* name) { return GetProcAddress(module, name); }

/* Function pointers of different types convert through the generic one. */
#define DW_AS(type, proc) ((type)(void (*)(void))(proc))

static int LoadLibraryExports(Library* lib) {
    memset(lib, 0, sizeof *lib);
    lib->module = LoadLibraryW(L"devwatch.dll");
    if (!lib->module) {
        printf("LoadLibraryW(devwatch.dll) failed: %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    lib->Init = DW_AS(InitFn, Resolve(lib->module, "DW_Init"));
    lib->Uninit = DW_AS(InitFn, Resolve(lib->module, "DW_Uninit"));
    lib->UsbInfos = DW_AS(UsbInfosFn, Resolve(lib->module, "DW_UsbInfos"));
    lib->UsbInfoList = DW_AS(UsbInfoListFn, Resolve(lib->module, "DW_UsbInfoList"));
    lib->RegisterNotification = DW_AS(CallbackFn, Resolve(lib->module, "DW_RegisterNotification"));
    lib->UnregisterNotification = DW_AS(CallbackFn, Resolve(lib->module, "DW_UnregisterNotification"));
    lib->RegisterNotificationObject = DW_AS(ObjectFn, Resolve(lib->module, "DW_RegisterNotificationObject"));
    lib->UnregisterNotificationObject = DW_AS(ObjectFn, Resolve(lib->module, "DW_UnregisterNotificationObject"));
    return lib->Init && lib->Uninit && lib->UsbInfos && lib->UsbInfoList && lib->RegisterNotification &&
           lib->UnregisterNotification && lib->RegisterNotificationObject && lib->UnregisterNotificationObject;
}

/* ---- What subscribers are told, counted under a lock the waiting thread shares. ---- */

typedef struct Tally {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    int arrivals;
    int removals;
    int hidArrivals;
} Tally;

static Tally g_callbackTally;
static Tally g_objectTally;
static Tally g_neverTally;

static void TallyInit(Tally* tally) {
    memset(tally, 0, sizeof *tally);
    InitializeCriticalSection(&tally->lock);
    InitializeConditionVariable(&tally->changed);
}

static void TallyAdd(Tally* tally, int32_t event, const UsbInfo* info) {
    EnterCriticalSection(&tally->lock);
    if (event == Arrived) {
        ++tally->arrivals;
        if (info->type == HidDevice) ++tally->hidArrivals;
    } else {
        ++tally->removals;
    }
    LeaveCriticalSection(&tally->lock);
    WakeAllConditionVariable(&tally->changed);
}

/* Waits until the tally has seen at least hidArrivals HID arrivals. */
static int TallyWaitHid(Tally* tally, int hidArrivals) {
    int reached;
    ULONGLONG deadline = GetTickCount64() + kHostWaitMs;
    EnterCriticalSection(&tally->lock);
    while (tally->hidArrivals < hidArrivals) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableCS(&tally->changed, &tally->lock, (DWORD)(deadline - now));
    }
    reached = tally->hidArrivals >= hidArrivals;
    LeaveCriticalSection(&tally->lock);
    return reached;
}

static int TallyRead(Tally* tally, int* arrivals, int* removals) {
    int hid;
    EnterCriticalSection(&tally->lock);
    *arrivals = tally->arrivals;
    *removals = tally->removals;
    hid = tally->hidArrivals;
    LeaveCriticalSection(&tally->lock);
    return hid;
}

static void CountingCallback(int32_t event, UsbInfo* info) { TallyAdd(&g_callbackTally, event, info); }
static void NeverCallback(int32_t event, UsbInfo* info) { TallyAdd(&g_neverTally, event, info); }

/* A subscriber object as C writes one: its first member points to a table whose first entry is
 * Notify, called with the object itself first. */
typedef struct CountingObject {
    NotificationObject base;
    Tally* tally;
} CountingObject;

static void CountingObjectNotify(NotificationObject* self, int32_t event, UsbInfo* info) {
    CountingObject* object = (CountingObject*)self;
    TallyAdd(object->tally, event, info);
}
static const NotificationObjectVtbl kCountingObjectVtbl = {CountingObjectNotify};

/* ---- Cases ---- */

static int ExportsResolveByPlainName(void) {
    static const char* const exported[] = {"DW_Init",
                                           "DW_Uninit",
                                           "DW_UsbInfos",
                                           "DW_UsbInfoList",
                                           "DW_RegisterNotification",
                                           "DW_UnregisterNotification",
                                           "DW_RegisterNotificationObject",
                                           "DW_UnregisterNotificationObject"};
    /* Decorated spellings a compiler could have left: none of them may be what resolves. */
    static const char* const absent[] = {"_DW_Init", "DW_Init@0", "_Z7DW_Initv", "DW_UsbInfos@16", "dw_init"};
    Library lib;
    size_t i;
    HOST_CHECK(LoadLibraryExports(&lib));
    for (i = 0; i < sizeof exported / sizeof exported[0]; ++i) {
        if (!Resolve(lib.module, exported[i])) printf("%s does not resolve\n", exported[i]);
        HOST_CHECK(Resolve(lib.module, exported[i]) != NULL);
    }
    for (i = 0; i < sizeof absent / sizeof absent[0]; ++i) {
        if (Resolve(lib.module, absent[i])) printf("%s resolves\n", absent[i]);
        HOST_CHECK(Resolve(lib.module, absent[i]) == NULL);
    }
    HOST_CHECK(FreeLibrary(lib.module));
    return kHostPassed;
}

/* The queries before DW_Init: what each call may write, and what it must leave alone. */
typedef struct QueryCase {
    const char* name;
    int useArray;       /* pass the array (else null) */
    int useCount;       /* pass the count or total (else null) */
    int bounded;        /* DW_UsbInfoList with capacity 4 (else DW_UsbInfos) */
    int32_t countAfter; /* the value expected through the count pointer */
    int32_t result;     /* DW_UsbInfoList's result */
} QueryCase;

static int QueriesBeforeInit(void) {
    static const QueryCase cases[] = {
        {"infos, null array keeps the count", 0, 1, 0, 12345, 0},
        {"infos, null count writes no record", 1, 0, 0, 12345, 0},
        {"infos stores 0 and writes no record", 1, 1, 0, 0, 0},
        {"list stores total 0 and copies none", 1, 1, 1, 0, 0},
        {"list with a null array stores total 0", 0, 1, 1, 0, 0},
        {"list with a null total copies none", 1, 0, 1, 12345, 0},
    };
    static UsbInfo records[4];
    static unsigned char canary[sizeof records];
    Library lib;
    size_t i;
    HOST_CHECK(LoadLibraryExports(&lib));
    memset(canary, 0xA5, sizeof canary);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const QueryCase* c = &cases[i];
        int32_t count = 12345;
        int32_t result = 0;
        memcpy(records, canary, sizeof records);
        if (c->bounded)
            result = lib.UsbInfoList(c->useArray ? records : NULL, 4, c->useCount ? &count : NULL);
        else
            lib.UsbInfos(c->useArray ? records : NULL, c->useCount ? &count : NULL);
        if (count != c->countAfter || result != c->result || memcmp(records, canary, sizeof records) != 0)
            printf("case \"%s\": count %d result %d\n", c->name, (int)count, (int)result);
        HOST_CHECK(count == c->countAfter);
        HOST_CHECK(result == c->result);
        HOST_CHECK(memcmp(records, canary, sizeof records) == 0);
    }
    /* DW_Uninit without DW_Init finds nothing to do and leaves nothing behind. */
    lib.Uninit();
    lib.Uninit();
    HOST_CHECK(FindLibraryWindow() == NULL);
    HOST_CHECK(!LibraryClassRegistered());
    HOST_CHECK(FreeLibrary(lib.module));
    return kHostPassed;
}

/* Subscriptions made before DW_Init: null addresses are ignored, a second registration changes
 * nothing, an unregistered subscriber is not called, and the ones that stay hear every initial
 * arrival. The record each is handed has the layout the C header declares. */
static int SubscriptionsBeforeInitHearInitialArrivals(void) {
    HostDevice devices[kMaxHostDevices];
    size_t deviceCount = ListHidInterfaces(devices, kMaxHostDevices);
    CountingObject object;
    Library lib;
    int callbackArrivals, callbackRemovals, objectArrivals, objectRemovals, neverArrivals, neverRemovals;
    int callbackHid, objectHid;
    if (deviceCount == 0) {
        printf("skipped: the system lists no HID interface\n");
        return kHostSkipped;
    }
    TallyInit(&g_callbackTally);
    TallyInit(&g_objectTally);
    TallyInit(&g_neverTally);
    object.base.vtbl = &kCountingObjectVtbl;
    object.tally = &g_objectTally;

    HOST_CHECK(LoadLibraryExports(&lib));
    lib.RegisterNotification(NULL);
    lib.RegisterNotificationObject(NULL);
    lib.UnregisterNotification(NULL);
    lib.UnregisterNotificationObject(NULL);
    lib.UnregisterNotification(NeverCallback); /* never registered */
    lib.RegisterNotification(CountingCallback);
    lib.RegisterNotification(CountingCallback); /* twice: still one subscription */
    lib.RegisterNotificationObject(&object.base);
    lib.RegisterNotification(NeverCallback);
    lib.UnregisterNotification(NeverCallback);

    lib.Init();
    HOST_CHECK(TallyWaitHid(&g_callbackTally, (int)deviceCount));
    HOST_CHECK(TallyWaitHid(&g_objectTally, (int)deviceCount));
    /* Once DW_Uninit has stopped the dispatcher, nobody is told anything more. */
    lib.Uninit();
    lib.UnregisterNotification(CountingCallback);
    lib.UnregisterNotificationObject(&object.base);
    callbackHid = TallyRead(&g_callbackTally, &callbackArrivals, &callbackRemovals);
    objectHid = TallyRead(&g_objectTally, &objectArrivals, &objectRemovals);
    TallyRead(&g_neverTally, &neverArrivals, &neverRemovals);

    /* Both subscribers were told of the same events: the callback registered twice once each. */
    HOST_CHECK(callbackArrivals == objectArrivals && callbackRemovals == objectRemovals);
    HOST_CHECK(callbackHid == objectHid);
    HOST_CHECK(neverArrivals == 0 && neverRemovals == 0);
    HOST_CHECK(FreeLibrary(lib.module));
    return kHostPassed;
}

/* Reads a little-endian field at a fixed offset of a record, as a host without the header's
 * struct would. */
static unsigned ReadField(const UsbInfo* record, size_t offset, size_t width) {
    const unsigned char* bytes = (const unsigned char*)record;
    unsigned value = 0;
    while (width-- > 0) value = (value << 8) | bytes[offset + width];
    return value;
}

static int RecordsHaveTheHeaderLayout(void) {
    static UsbInfo records[64];
    HostDevice devices[kMaxHostDevices];
    size_t deviceCount = ListHidInterfaces(devices, kMaxHostDevices);
    Library lib;
    int32_t total = 0;
    int32_t copied;
    size_t d;
    if (deviceCount == 0) {
        printf("skipped: the system lists no HID interface\n");
        return kHostSkipped;
    }
    HOST_CHECK(sizeof(UsbInfo) == 1936);
    HOST_CHECK(LoadLibraryExports(&lib));
    lib.Init();
    copied = lib.UsbInfoList(records, 64, &total);
    lib.Uninit();
    HOST_CHECK(copied == total && copied >= (int32_t)deviceCount);

    for (d = 0; d < deviceCount; ++d) {
        const UsbInfo* match = NULL;
        int32_t r;
        for (r = 0; r < copied; ++r)
            if (strcmp((const char*)records + 782 + (size_t)r * 1936, devices[d].path) == 0) match = &records[r];
        if (!match) printf("no record for %s\n", devices[d].path);
        HOST_CHECK(match != NULL);
        /* The raw offsets and the header's members name the same bytes. */
        HOST_CHECK(ReadField(match, 0, 4) == HidDevice && match->type == HidDevice);
        HOST_CHECK(ReadField(match, 4, 2) == ParseIdAfterTag(devices[d].path, "vid_"));
        HOST_CHECK(ReadField(match, 6, 2) == ParseIdAfterTag(devices[d].path, "pid_"));
        HOST_CHECK(match->vendorId == ReadField(match, 4, 2) && match->productId == ReadField(match, 6, 2));
        HOST_CHECK(ReadField(match, 8, 4) == 0);
        HOST_CHECK(strcmp(match->interfacePath, devices[d].path) == 0);
        HOST_CHECK(strcmp((const char*)match + 1678, devices[d].instanceId) == 0);
        HOST_CHECK(strcmp(match->instanceId, devices[d].instanceId) == 0);
        HOST_CHECK(match->comPortName[0] == '\0');
    }
    HOST_CHECK(FreeLibrary(lib.module));
    return kHostPassed;
}

/* The details of every device the machine offers, by path and beside the listing: each present
 * device has them (whatever parts the machine leaves empty), the two agree, and a path no
 * device has is not found. */
typedef int32_t (*OpenFn)(void);
typedef int32_t (*ListFn)(const devwatch_filter*, UsbInfo*, devwatch_details*, int32_t, int32_t*);
typedef int32_t (*GetDetailsFn)(const char*, devwatch_details*);

static int DetailsOfWhatTheMachineOffers(void) {
    static UsbInfo records[64];
    static devwatch_details listed[64];
    devwatch_details one;
    HMODULE module = LoadLibraryW(L"devwatch.dll");
    OpenFn open;
    OpenFn close;
    ListFn list;
    GetDetailsFn get;
    int32_t count = 0;
    int32_t i;
    HOST_CHECK(module != NULL);
    open = DW_AS(OpenFn, Resolve(module, "devwatch_open"));
    close = DW_AS(OpenFn, Resolve(module, "devwatch_close"));
    list = DW_AS(ListFn, Resolve(module, "devwatch_list"));
    get = DW_AS(GetDetailsFn, Resolve(module, "devwatch_get_details"));
    HOST_CHECK(open && close && list && get);
    HOST_CHECK(open() == DEVWATCH_OK);
    memset(listed, 0, sizeof listed);
    listed[0].size = sizeof listed[0];
    HOST_CHECK(list(NULL, records, listed, 64, &count) == DEVWATCH_OK);
    printf("%d devices\n", (int)count);
    for (i = 0; i < count; ++i) {
        memset(&one, 0, sizeof one);
        one.size = sizeof one;
        HOST_CHECK(get(records[i].interfacePath, &one) == DEVWATCH_OK);
        HOST_CHECK(memcmp(&one, &listed[i], sizeof one) == 0);
        HOST_CHECK(one.interface_number >= -1 && one.bus_speed >= DEVWATCH_SPEED_UNKNOWN &&
                   one.bus_speed <= DEVWATCH_SPEED_SUPER_PLUS && one.bus_number == 0);
        printf("%s: location '%s', interface %d, speed %d, name '%s', parent '%s'\n", records[i].interfacePath,
               one.location, (int)one.interface_number, (int)one.bus_speed, one.friendly_name, one.parent_instance_id);
    }
    memset(&one, 0, sizeof one);
    one.size = sizeof one;
    HOST_CHECK(get("\\\\?\\USB#NO_SUCH_DEVICE", &one) == DEVWATCH_ERROR_NOT_FOUND);
    HOST_CHECK(close() == DEVWATCH_OK);
    HOST_CHECK(get("\\\\?\\USB#NO_SUCH_DEVICE", &one) == DEVWATCH_ERROR_NOT_STARTED);
    HOST_CHECK(FreeLibrary(module));
    return kHostPassed;
}

/* A host that unloads the library while it runs (no DW_Uninit first): the library holds its own
 * module while its threads run, so it stays loaded and its threads go on; a host that takes the
 * library again can stop it, and once stopped and freed it is gone. */
static int UnloadWhileRunningKeepsTheLibraryLoaded(void) {
    Library lib;
    HMODULE again;
    InitFn uninit;
    int32_t total = -1;
    HOST_CHECK(LoadLibraryExports(&lib));
    lib.Init();
    HOST_CHECK(FreeLibrary(lib.module));
    /* Still mapped, with the watcher and the dispatcher running in it. */
    HOST_CHECK(GetModuleHandleW(L"devwatch.dll") != NULL);
    HOST_CHECK(lib.UsbInfoList(NULL, 0, &total) == 0 && total >= 0);

    again = LoadLibraryW(L"devwatch.dll");
    HOST_CHECK(again == lib.module);
    uninit = DW_AS(InitFn, Resolve(again, "DW_Uninit"));
    HOST_CHECK(uninit != NULL);
    uninit();
    HOST_CHECK(FreeLibrary(again));
    HOST_CHECK(GetModuleHandleW(L"devwatch.dll") == NULL);
    return kHostPassed;
}

int main(int argc, char** argv) {
    static const HostCase cases[] = {
        {"unload_while_running_keeps_the_library_loaded", UnloadWhileRunningKeepsTheLibraryLoaded},
        {"exports_resolve_by_plain_name", ExportsResolveByPlainName},
        {"queries_before_init", QueriesBeforeInit},
        {"subscriptions_before_init_hear_initial_arrivals", SubscriptionsBeforeInitHearInitialArrivals},
        {"records_have_the_header_layout", RecordsHaveTheHeaderLayout},
        {"details_of_what_the_machine_offers", DetailsOfWhatTheMachineOffers},
    };
    return RunHostCase(cases, sizeof cases / sizeof cases[0], argc, argv);
}
