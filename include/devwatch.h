/*
 * devwatch: lists the USB devices, HID devices, COM ports and capture devices that are
 * present, and tells subscribers, one event at a time and in order, when one arrives or is
 * removed.
 *
 * The interface is plain C: eight exported functions, one fixed 1936-byte record (UsbInfo),
 * subscriber functions passed as bare function pointers and subscriber objects called through
 * their first virtual function. The header compiles as C99, C11 and C++. It is the compatible
 * interface; new hosts use the handle interface of devwatch_api.h (statuses instead of
 * exceptions, subscriptions with a context pointer, a filter and a handle, references), over
 * the same library and record.
 *
 * Threads. Every export may be called from any host thread, also before DW_Init and after
 * DW_Uninit. Subscribers are called on the library's one dispatcher thread, one at a time,
 * never on a host thread. While a subscriber runs, the library holds its subscriber lock; so
 * inside a notification a subscriber must not call DW_RegisterNotification,
 * DW_UnregisterNotification, DW_RegisterNotificationObject, DW_UnregisterNotificationObject or
 * DW_Uninit: each of them throws std::system_error with the condition
 * std::errc::resource_deadlock_would_occur ("resource deadlock would occur") and changes
 * nothing. DW_UsbInfos and DW_UsbInfoList may be called inside a notification. An exception
 * that escapes a subscriber (that one included) ends only that call: the library catches it,
 * logs it (DEVWATCH_LOG=error) and goes on with the other subscribers and the later events.
 */
#ifndef DEVWATCH_H
#define DEVWATCH_H

#include <stddef.h>
#include <stdint.h>

/* DEVWATCH_VERSION_MAJOR, _MINOR, _PATCH, DEVWATCH_VERSION and DEVWATCH_VERSION_STRING. */
#include "devwatch_version.h"

#if defined(_WIN32)
#if defined(DEVWATCH_BUILDING_LIBRARY)
#define DW_API __declspec(dllexport)
#elif defined(DEVWATCH_STATIC)
#define DW_API
#else
#define DW_API __declspec(dllimport)
#endif
#else
#if defined(DEVWATCH_BUILDING_LIBRARY)
#define DW_API __attribute__((visibility("default")))
#else
#define DW_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of a device interface: the value of UsbInfo.type. */
typedef enum UsbInfoType {
    UsbDevice = 1,     /* GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED} */
    HidDevice = 2,     /* GUID_DEVINTERFACE_HID        {4D1E55B2-F16F-11CF-88CB-001111000030} */
    CaptureDevice = 3, /* KSCATEGORY_CAPTURE           {65E8773D-8F56-11D0-A3B9-00A0C9223196} */
    ComPort = 4        /* GUID_DEVINTERFACE_COMPORT    {86E0D1E0-8089-11D0-9CE4-08003E301F73} */
} UsbInfoType;

/* The event code that comes with a record. */
typedef enum NotifyEvent {
    Removed = 0, /* the interface has been removed; the record holds what was known at arrival */
    Arrived = 1  /* the interface is present: listed at DW_Init, or just arrived */
} NotifyEvent;

/*
 * One device interface. Plain data, little-endian, 4-byte alignment, 1936 bytes. Text fields
 * are NUL-terminated narrow strings in the process's ANSI code page, zero-padded to the end of
 * their field; a field whose source does not fit is left empty. interfacePath is the device's
 * identity: a removal carries the same interfacePath as the arrival it ends.
 */
typedef struct UsbInfo {
    int32_t type;            /*    0: a UsbInfoType */
    uint16_t vendorId;       /*    4: USB vendor identifier, 0 when unknown */
    uint16_t productId;      /*    6: USB product identifier, 0 when unknown */
    uint32_t reserved;       /*    8: always 0 */
    uint16_t bcdDevice;      /*   12: device release number (binary-coded decimal) */
    char product[256];       /*   14: iProduct string of the device */
    char manufacturer[256];  /*  270: iManufacturer string */
    char serialNumber[256];  /*  526: iSerialNumber string */
    char interfacePath[512]; /*  782: device interface path */
    char portPath[128];      /* 1294: dotted port path from the root hub, such as 2.3 */
    char hubPath[128];       /* 1422: port path of the hub the device hangs on */
    char comPortName[128];   /* 1550: COM port name such as COM3, ComPort records only */
    char instanceId[256];    /* 1678: device instance identifier */
    /* 1934: two bytes of padding without meaning */
} UsbInfo;

/* The layout is fixed: checked at compile time in C and C++ alike. */
#define DW_LAYOUT_CHECK(name, cond) typedef char DW_LayoutCheck_##name[(cond) ? 1 : -1]
DW_LAYOUT_CHECK(size, sizeof(UsbInfo) == 1936);
DW_LAYOUT_CHECK(type, offsetof(UsbInfo, type) == 0);
DW_LAYOUT_CHECK(vendorId, offsetof(UsbInfo, vendorId) == 4);
DW_LAYOUT_CHECK(productId, offsetof(UsbInfo, productId) == 6);
DW_LAYOUT_CHECK(reserved, offsetof(UsbInfo, reserved) == 8);
DW_LAYOUT_CHECK(bcdDevice, offsetof(UsbInfo, bcdDevice) == 12);
DW_LAYOUT_CHECK(product, offsetof(UsbInfo, product) == 14);
DW_LAYOUT_CHECK(manufacturer, offsetof(UsbInfo, manufacturer) == 270);
DW_LAYOUT_CHECK(serialNumber, offsetof(UsbInfo, serialNumber) == 526);
DW_LAYOUT_CHECK(interfacePath, offsetof(UsbInfo, interfacePath) == 782);
DW_LAYOUT_CHECK(portPath, offsetof(UsbInfo, portPath) == 1294);
DW_LAYOUT_CHECK(hubPath, offsetof(UsbInfo, hubPath) == 1422);
DW_LAYOUT_CHECK(comPortName, offsetof(UsbInfo, comPortName) == 1550);
DW_LAYOUT_CHECK(instanceId, offsetof(UsbInfo, instanceId) == 1678);
#undef DW_LAYOUT_CHECK

/* A subscriber function: event is a NotifyEvent, info points to a copy of the record made for
 * this one call, which the subscriber may read and change and which is valid until it returns. */
typedef void (*NotificationCallback)(int32_t event, UsbInfo* info);

#ifdef __cplusplus
} /* extern "C" */

/*
 * A subscriber object. The library calls Notify, and nothing else: it never copies or destroys
 * the object. Notify is the first entry of the virtual table; the destructor is protected and
 * not virtual so that it takes no entry before Notify. The library calls it through that
 * layout (the object's first member points at the table, whose first entry is called with the
 * object first), the same layout a C host builds by hand, so the object may come from any
 * compiler and from a host built without run-time type information.
 */
struct NotificationObject {
    virtual void Notify(int32_t event, UsbInfo* info) = 0;

protected:
    NotificationObject() = default;
    NotificationObject(const NotificationObject&) = default;
    NotificationObject& operator=(const NotificationObject&) = default;
    ~NotificationObject() = default;
};

extern "C" {
#else
/*
 * In C a subscriber object is a struct whose first member points to a table whose first entry
 * is the Notify function, called with the object itself first.
 */
typedef struct NotificationObject NotificationObject;
typedef struct NotificationObjectVtbl {
    void (*Notify)(NotificationObject* self, int32_t event, UsbInfo* info);
} NotificationObjectVtbl;
struct NotificationObject {
    const NotificationObjectVtbl* vtbl;
};
#endif

/*
 * DW_Init and DW_Uninit hold one reference to the running library, beside those of
 * devwatch_open (devwatch_api.h): the library runs while any is held. A second DW_Init takes no
 * second reference, and a DW_Uninit while an open's reference is held leaves the library
 * running for it. Without opens they behave as described below.
 *
 * Starts watching: starts the watcher thread, which registers for device changes first;
 * reports every present device of the four kinds as an arrival (USB devices first, then COM
 * ports, HID devices and capture devices); starts the dispatcher; then has the changes that
 * came while the devices were listed reported, after the initial arrivals and in order (a
 * listed device is not reported twice, one that left meanwhile is reported removed, one that
 * came and went is not reported), and returns once the watcher is listening. When a thread
 * cannot be created it throws std::system_error and leaves the library stopped, so that a
 * later DW_Init starts afresh. A second DW_Init while started returns at once (after a start
 * whose device-notification registration failed, a DW_Init on a host thread lists again and
 * registers again); so does a DW_Init from inside a notification, also during the start's own
 * initial arrivals (from inside a notification while DW_Uninit takes the library down it throws
 * the deadlock error and changes nothing). Two calls at the same time on two threads run one
 * after the other, except that a DW_Uninit made while another thread's DW_Init is still reading
 * devices cancels that start's requests to the devices: that DW_Init returns soon, having
 * reported nothing, and the DW_Uninit then stops the library. DW_Uninit may be called at
 * process exit (from an atexit handler or a global destructor), and a process may also exit
 * with the library running. On POSIX systems the child of fork() finds the library stopped (no
 * device present, nothing delivered): DW_Uninit there returns at once and DW_Init starts it
 * afresh in the child; the parent goes on as it was.
 */
DW_API void DW_Init(void);

/*
 * Gives back DW_Init's reference and, when it was the last, stops watching: ends the device
 * notifications, removes the window, stops the dispatcher (events not yet delivered are
 * dropped), empties the present list and forgets the known devices. Subscriptions are kept.
 * Without a preceding DW_Init it does nothing. Must not be called from inside a notification
 * (it throws the deadlock error there).
 */
DW_API void DW_Uninit(void);

/*
 * Copies every present device's record into infos, in order of arrival, and stores their
 * number through count. Nothing happens if either pointer is null. infos must have room for
 * every device present at the moment of the call: prefer DW_UsbInfoList, which is bounded.
 */
DW_API void DW_UsbInfos(UsbInfo* infos, int32_t* count);

/*
 * Bounded copy of the present devices, the call hosts should prefer. In one consistent
 * snapshot it stores the number of present devices through total (when not null), copies at
 * most capacity records in order of arrival into infos (none when infos is null or capacity is
 * 0 or less) and returns how many it copied. A result below *total means the array was short.
 */
DW_API int32_t DW_UsbInfoList(UsbInfo* infos, int32_t capacity, int32_t* total);

/* Adds a subscriber function (null is ignored; a second registration changes nothing). */
DW_API void DW_RegisterNotification(NotificationCallback callback);

/* Removes a subscriber function (null or unknown is ignored). Waits for a delivery in
 * progress; once it returns, the function is not called again. */
DW_API void DW_UnregisterNotification(NotificationCallback callback);

/* Adds a subscriber object (null is ignored; a second registration changes nothing). Objects
 * are told of each event before functions are. */
DW_API void DW_RegisterNotificationObject(NotificationObject* object);

/* Removes a subscriber object (null or unknown is ignored). Waits for a delivery in progress;
 * once it returns, the object is not called again and may be destroyed. */
DW_API void DW_UnregisterNotificationObject(NotificationObject* object);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DEVWATCH_H */
