/*
 * devwatch_api.h: the handle interface of devwatch, the one to use in a new host.
 *
 * The same library and the same device record (UsbInfo, from devwatch.h) as the eight DW_
 * exports, in the shape C libraries usually have:
 *
 *   devwatch_open / devwatch_close        counted references: the first open starts watching,
 *                                         the last close stops it
 *   devwatch_subscribe / _unsubscribe     a callback with a context pointer and a filter; a
 *                                         handle ends it, also from inside any callback
 *   devwatch_list                         the present devices that match a filter
 *   devwatch_get_details                  what the record has no room for (see below)
 *   devwatch_status_name                  the name of a status
 *
 * No exception ever leaves a devwatch_ function: each returns a status (DEVWATCH_OK or one of
 * the DEVWATCH_ERROR_ codes below). The interface is plain C with fixed-width types and is safe
 * to call from C, from C++, and from any foreign-function interface (Python's ctypes and the
 * like). The header compiles as C99, C11 and C++.
 *
 * Threads. Every function may be called from any thread at any time after the library is
 * loaded. Callbacks are called on the library's one dispatcher thread, one call at a time, and
 * never while the library holds a lock of its own: a callback may call any devwatch_ function
 * but devwatch_close of the last reference (see there). docs/api.md has the rules in full.
 *
 * The eight DW_ exports of devwatch.h stay as they are, as the compatible interface. DW_Init
 * and DW_Uninit hold one reference of their own beside the opens; their subscribers are told of
 * each event before the subscriptions made here.
 */
#ifndef DEVWATCH_API_H
#define DEVWATCH_API_H

#include <stddef.h>
#include <stdint.h>

#include "devwatch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ------------------------------------------------------------------------------ */

#define DEVWATCH_OK 0
/* A pointer that must not be null is null, a structure's size is wrong, a bit or value is
 * outside its range. Nothing was done. */
#define DEVWATCH_ERROR_INVALID_ARGUMENT (-1)
/* Memory could not be had. Nothing was done (an open holds no reference). */
#define DEVWATCH_ERROR_NO_MEMORY (-2)
/* The call needs the library started (an open, or DW_Init, held) and it is not. */
#define DEVWATCH_ERROR_NOT_STARTED (-3)
/* The system refused what the library needed (a thread, a device-notification source, ...).
 * The library is left stopped; the next open tries again. The diagnostic channel
 * (DEVWATCH_LOG=error) says what failed. */
#define DEVWATCH_ERROR_SYSTEM (-4)
/* Not allowed inside a callback: closing the last reference would wait for the callback that
 * is calling it. Nothing was done. */
#define DEVWATCH_ERROR_IN_CALLBACK (-5)
/* The library does not offer this (yet), or a structure is of a newer version whose new
 * fields ask for something it does not know. Nothing was done. */
#define DEVWATCH_ERROR_NOT_SUPPORTED (-6)
/* The array was too short: it holds the first records, and the count says how many there are. */
#define DEVWATCH_ERROR_BUFFER_TOO_SMALL (-7)
/* No subscription has that handle (never made, or ended already), or no present device has
 * that interface path. */
#define DEVWATCH_ERROR_NOT_FOUND (-8)

/* The name of a status: "ok", "invalid argument", "out of memory", "not started", "system
 * error", "not allowed inside a callback", "not supported", "buffer too small", "not found";
 * "unknown status" for any other value. A static string, never null. */
DW_API const char* devwatch_status_name(int32_t status);

/* The library's version, DEVWATCH_VERSION of the build (1000000 * major + 1000 * minor +
 * patch): a host loaded against another build can compare it with the header's. */
DW_API int32_t devwatch_version(void);

/* ---- Starting and stopping ----------------------------------------------------------------- */

/*
 * Takes a reference to the running library. The first reference (of every open and DW_Init
 * together) starts it: every present device is reported as an arrival to the subscriptions,
 * then live changes, as DW_Init does. Returns once it is started. Returns DEVWATCH_ERROR_SYSTEM
 * or DEVWATCH_ERROR_NO_MEMORY when the start failed, and then holds no reference. Inside a
 * callback it never waits: the library runs already (or, if the last reference is being
 * closed on another thread, that thread starts it again once its stop is done).
 */
DW_API int32_t devwatch_open(void);

/*
 * Gives back one reference taken by devwatch_open. The last reference (DW_Init's counts too)
 * stops the library: no callback runs once it has returned, the events not delivered yet are
 * dropped and the present list is emptied; subscriptions are kept, and hear the next start.
 * DEVWATCH_ERROR_NOT_STARTED when no open holds a reference. Inside a callback, closing the
 * last reference is refused with DEVWATCH_ERROR_IN_CALLBACK (a stop waits for the callbacks);
 * any other close works there.
 */
DW_API int32_t devwatch_close(void);

/* ---- Subscriptions ------------------------------------------------------------------------- */

/* The event codes of a callback. Arrived and removed are those of NotifyEvent. */
#define DEVWATCH_EVENT_REMOVED 0
#define DEVWATCH_EVENT_ARRIVED 1
/* The devices present when the subscription was made (DEVWATCH_SUBSCRIBE_ENUMERATE), or those
 * a start listed, have all been delivered to this subscription. Comes with a null record. */
#define DEVWATCH_EVENT_ENUMERATED 2

/* The kinds of a device, the values of UsbInfo.type. */
#define DEVWATCH_KIND_USB 1     /* UsbDevice */
#define DEVWATCH_KIND_HID 2     /* HidDevice */
#define DEVWATCH_KIND_CAPTURE 3 /* CaptureDevice */
#define DEVWATCH_KIND_COM 4     /* ComPort */

/* The bit of a kind or of an event code in a filter's masks. */
#define DEVWATCH_BIT(value) (1u << (value))

/* A vendor or product identifier that matches any. */
#define DEVWATCH_ANY_ID (-1)

/*
 * Which devices a subscription hears, or devwatch_list copies: all of the fields must match.
 * Versioned by its first field: set size to sizeof(devwatch_filter). A larger size (from a
 * newer header) is accepted while the bytes the library does not know are zero.
 */
typedef struct devwatch_filter {
    uint32_t size;      /* sizeof(devwatch_filter) */
    uint32_t kinds;     /* DEVWATCH_BIT(DEVWATCH_KIND_...) | ...; 0: every kind */
    uint32_t events;    /* DEVWATCH_BIT(DEVWATCH_EVENT_ARRIVED) | ..._REMOVED; 0: both. Not
                           used by devwatch_list. The enumerated event is asked for by its flag. */
    int32_t vendor_id;  /* 0 to 0xFFFF, or DEVWATCH_ANY_ID */
    int32_t product_id; /* 0 to 0xFFFF, or DEVWATCH_ANY_ID */
} devwatch_filter;

/* A filter that matches everything, to start from:
 *     devwatch_filter filter = DEVWATCH_FILTER_INIT;  filter.vendor_id = 0x046D; */
#define DEVWATCH_FILTER_INIT \
    { sizeof(devwatch_filter), 0u, 0u, DEVWATCH_ANY_ID, DEVWATCH_ANY_ID }

/* Flags of devwatch_subscribe. */
/* Deliver the devices present now (that match the filter) to this subscription first, as
 * arrivals, in order of arrival; then the events that come after. No device is heard twice
 * or missed against a change made meanwhile. */
#define DEVWATCH_SUBSCRIBE_ENUMERATE 0x1u
/* Send one DEVWATCH_EVENT_ENUMERATED once those, or the arrivals of the start that is running
 * (or of the next one, when the library is stopped), have been delivered; and once after the
 * arrivals of every later start. */
#define DEVWATCH_SUBSCRIBE_ENUMERATED 0x2u

/*
 * A callback: event is a DEVWATCH_EVENT_ code; device points to a copy of the record made for
 * this one call (valid until the call returns; null with DEVWATCH_EVENT_ENUMERATED);
 * user_data is the pointer given to devwatch_subscribe.
 */
typedef void (*devwatch_callback)(int32_t event, const UsbInfo* device, void* user_data);

/* A subscription's handle: never 0, never given twice in one process. */
typedef uint64_t devwatch_subscription;

/*
 * Subscribes callback, which is called with user_data for every device event that filter
 * accepts (null: every event), from now on; flags are DEVWATCH_SUBSCRIBE_ bits. Stores the
 * handle through subscription (0 on failure) before the callback can first be called, so that
 * the callback may end its own subscription through it (the one-shot pattern). Works before the library is started (the
 * subscription then hears the start's arrivals) and inside a callback (it hears the events after
 * the one being delivered). Subscriptions survive the library's stops.
 * DEVWATCH_ERROR_INVALID_ARGUMENT for a null callback or subscription, an unknown flag, or a
 * bad filter; DEVWATCH_ERROR_NOT_SUPPORTED for a newer filter whose unknown bytes are not zero.
 */
DW_API int32_t devwatch_subscribe(const devwatch_filter* filter, uint32_t flags, devwatch_callback callback,
                                  void* user_data, devwatch_subscription* subscription);

/*
 * Ends a subscription. Outside a callback it waits for a call of its callback that is running,
 * then returns: from then on the callback is not called and user_data is the host's again.
 * Inside any callback (its own included) it never waits and never fails: the running call
 * ends as it will, and no other follows. DEVWATCH_ERROR_NOT_FOUND for a handle that names no
 * subscription (never made, or ended already).
 */
DW_API int32_t devwatch_unsubscribe(devwatch_subscription subscription);

/* ---- Present devices and their details ----------------------------------------------------- */

/* The bus speed of a device's details. */
#define DEVWATCH_SPEED_UNKNOWN 0
#define DEVWATCH_SPEED_LOW 1        /* 1.5 Mbit/s */
#define DEVWATCH_SPEED_FULL 2       /* 12 Mbit/s */
#define DEVWATCH_SPEED_HIGH 3       /* 480 Mbit/s */
#define DEVWATCH_SPEED_SUPER 4      /* 5 Gbit/s */
#define DEVWATCH_SPEED_SUPER_PLUS 5 /* 10 Gbit/s or more */

/*
 * What a device's record has no room for. Versioned by its first field: set size to
 * sizeof(devwatch_details) before the call; the library fills what it knows of the fields that
 * fit in size and leaves the rest zero. Parts that cannot be read are empty (text) or as said.
 * The details are read with the record (at the start or the arrival) and kept while the device
 * is present.
 */
typedef struct devwatch_details {
    uint32_t size;                /* sizeof(devwatch_details) */
    int32_t interface_number;     /* the function of a composite device, -1 when none */
    int32_t bus_speed;            /* a DEVWATCH_SPEED_ value */
    int32_t bus_number;           /* the USB bus (Linux: its number); 0 where the platform numbers none */
    char location[512];           /* unique on the machine, the host controller included */
    char friendly_name[256];      /* the device's friendly name or description */
    char parent_instance_id[256]; /* the instance id of the USB device it belongs to */
} devwatch_details;

/*
 * Copies the present devices that filter accepts (null: all), in order of arrival, into
 * records[0..capacity), and stores their number through count. DEVWATCH_ERROR_BUFFER_TOO_SMALL
 * when there are more than capacity: the first capacity are copied. Call with capacity 0 (and
 * records null) to learn the number. details, when not null, is an array of capacity
 * devwatch_details whose first element's size gives the size of each; it is filled beside the
 * records: details[i] belongs to records[i].
 * DEVWATCH_ERROR_NOT_STARTED (count 0) when no reference is held;
 * DEVWATCH_ERROR_INVALID_ARGUMENT for a null count, a negative capacity, a null records with a
 * capacity, or a bad filter. May be called inside a callback: the list already holds the
 * device being delivered.
 */
DW_API int32_t devwatch_list(const devwatch_filter* filter, UsbInfo* records, devwatch_details* details,
                             int32_t capacity, int32_t* count);

/*
 * Fills details for the present device whose record has this interface path (compared byte
 * for byte, as the record holds it). DEVWATCH_ERROR_NOT_FOUND when no present device has it,
 * DEVWATCH_ERROR_NOT_STARTED when no reference is held, DEVWATCH_ERROR_INVALID_ARGUMENT for a
 * null path or details, or a size below the first version's. May be called inside a callback.
 */
DW_API int32_t devwatch_get_details(const char* interface_path, devwatch_details* details);

/* The layouts are fixed: checked at compile time in C and C++ alike. */
#define DEVWATCH_LAYOUT_CHECK(name, cond) typedef char devwatch_layout_check_##name[(cond) ? 1 : -1]
DEVWATCH_LAYOUT_CHECK(filter_size, sizeof(devwatch_filter) == 20);
DEVWATCH_LAYOUT_CHECK(filter_product_id, offsetof(devwatch_filter, product_id) == 16);
DEVWATCH_LAYOUT_CHECK(details_size, sizeof(devwatch_details) == 1040);
DEVWATCH_LAYOUT_CHECK(details_location, offsetof(devwatch_details, location) == 16);
DEVWATCH_LAYOUT_CHECK(details_parent, offsetof(devwatch_details, parent_instance_id) == 784);
#undef DEVWATCH_LAYOUT_CHECK

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DEVWATCH_API_H */
