// The seam between device discovery and the platform's device-setup, configuration-manager,
// file and hub I/O and code-page services. The functions carry the Windows names, argument
// order and meaning; one implementation is linked per build (the simulator natively, the real
// API in the Windows build). Only what discovery calls is declared.
#pragma once

#include "platform/win_types.h"

namespace dw::platform {

// SetupDiGetClassDevs flags.
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

// SP_DEVICE_INTERFACE_DATA::Flags: the interface is active (its device is present and started).
constexpr DWORD SPINT_ACTIVE = 0x01;

// SetupDi device registry properties (SPDRP_*).
constexpr DWORD SPDRP_DEVICEDESC = 0;
constexpr DWORD SPDRP_HARDWAREID = 1;
constexpr DWORD SPDRP_COMPATIBLEIDS = 2;
constexpr DWORD SPDRP_SERVICE = 4;
constexpr DWORD SPDRP_CLASS = 7;
constexpr DWORD SPDRP_CLASSGUID = 8;
constexpr DWORD SPDRP_DRIVER = 9;
constexpr DWORD SPDRP_FRIENDLYNAME = 12;
constexpr DWORD SPDRP_DEVTYPE = 25;
// The device's location paths: a multi-string, the first such as
// PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4), unique on the machine.
constexpr DWORD SPDRP_LOCATION_PATHS = 35;

// Configuration-manager registry properties (CM_DRP_*, one more than the SPDRP_ codes).
constexpr ULONG CM_DRP_COMPATIBLEIDS = 3;
constexpr ULONG CM_DRP_ADDRESS = 29;
constexpr ULONG CM_DRP_LOCATION_PATHS = 36;

// Registry value types reported by property reads.
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// CONFIGRET values.
constexpr CONFIGRET CR_SUCCESS = 0;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;

// CreateFile arguments.
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;  // requests on the handle may complete later

// WaitForSingleObject's and WaitForMultipleObjects' time-out and results; the most handles one
// WaitForMultipleObjects may wait on.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The state of an overlapped request: Internal holds its status (STATUS_PENDING, 0x103, while
// it runs), InternalHigh the bytes it returned once it has completed; hEvent is signalled on
// completion. The position fields (a union with a pointer in the system's record) are unused
// by device requests and must be zero. 32 bytes on 64-bit Windows.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// USB hub requests sent with DeviceIoControl. The request and response layouts are the
// published USB structures; each side of the seam spells them out in its own code.
constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;     // to a host controller
constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION = 0x220408;  // to a hub (same code)
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = 0x220448;

// Code pages and WideCharToMultiByte flags.
constexpr UINT CP_ACP = 0;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// SP_DEVINFO_DATA: 32 bytes on 64-bit Windows; cbSize must be 32.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    std::uintptr_t Reserved;
};

// SP_DEVICE_INTERFACE_DATA: 32 bytes on 64-bit Windows; cbSize must be 32.
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    std::uintptr_t Reserved;
};

// SP_DEVICE_INTERFACE_DETAIL_DATA_A / _W: a size field followed by the zero-terminated path.
// The fixed part is 8 bytes on 64-bit Windows, and cbSize must be exactly that.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    char DevicePath[1];
};
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};
constexpr DWORD kInterfaceDetailFixedSize = 8;

// Opens the set of devices that expose an interface of the class. With DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE (0x12) only present devices are in it. enumerator (may be null) keeps
// only the devices of that enumerator ("USB"), or, with DIGCF_DEVICEINTERFACE, the one device
// whose instance identifier it is. Returns INVALID_HANDLE_VALUE on
// failure (last error set); an unusable set makes every later query on it fail.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, void* parent, DWORD flags);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, void* parent, DWORD flags);

// An empty device information set, to which SetupDiOpenDeviceInterfaceW adds what it opens.
// classGuid (may be null) restricts the set to devices of that setup class. Returns
// INVALID_HANDLE_VALUE on failure (last error set).
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* parent);

// Opens the device interface whose path is devicePath (compared without regard to case, as the
// system's object names are) and adds it, with its device, to the set. openFlags 0. data (may
// be null; its cbSize must then be 32) receives the interface record: Flags holds SPINT_ACTIVE
// only when the interface is active, since an interface whose device has gone can still be
// opened. Fails with ERROR_NO_SUCH_DEVICE_INTERFACE when there is no such interface.
BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, const WCHAR* devicePath, DWORD openFlags,
                                 SP_DEVICE_INTERFACE_DATA* data);

// Fills the device record of device number index of the set (data->cbSize must be 32). Fails
// with ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);

// Fills interface number memberIndex of the class, among the interfaces of device (or of the
// whole set when device is null). Fails with ERROR_NO_MORE_ITEMS when there is none.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interfaceClass, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* data);

// Without a buffer (detail null, size 0): fails with ERROR_INSUFFICIENT_BUFFER and stores the
// required size. With a buffer whose cbSize is 8 and whose size is large enough: fills the
// zero-terminated DevicePath. A wrong cbSize fails with ERROR_INVALID_USER_BUFFER, a short
// buffer with ERROR_INSUFFICIENT_BUFFER. device, when not null, receives the device record.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device);

// Reads a device registry property. True with the raw value in buffer (regType, when not
// null, gets its REG_ type; requiredSize, when not null, its size in bytes). False with
// ERROR_INVALID_DATA when the property is absent, ERROR_INSUFFICIENT_BUFFER when the value is
// larger than size (requiredSize still set).
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD size, DWORD* requiredSize);

// Copies the device instance identifier, zero-terminated, into buffer (size in characters).
// False with ERROR_INSUFFICIENT_BUFFER when it does not fit with its terminator.
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* device, char* buffer, DWORD size, DWORD* requiredSize);

// Releases a set.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Stores the parent of node in *parent. CR_SUCCESS, or non-zero when node has no parent or is
// not valid.
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags);

// Copies the device identifier (such as USB\VID_046D&PID_C52B\5&1A2B3C4D&0&2), zero-terminated,
// into buffer of length characters. CR_BUFFER_SMALL when it does not fit with its terminator.
CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, ULONG length, ULONG flags);

// Reads a node's registry property (CM_DRP_ code). *length is the buffer size in, the value's
// size out. CR_SUCCESS with the raw value; CR_NO_SUCH_VALUE when absent; CR_BUFFER_SMALL when
// it does not fit (*length then holds the size needed). The A form gives narrow strings, the
// W form UTF-16 ones; numbers are the same in both.
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST node, ULONG property, ULONG* regType, void* buffer, ULONG* length,
                                            ULONG flags);
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* regType, void* buffer, ULONG* length,
                                            ULONG flags);

// Opens a controller interface path (W) or a "\\.\" + hub name (A). Returns a handle, or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);

// Sends a control request. True on success with the response in out and its byte count in
// *returned. Layouts and size rules are those of the USB hub requests.
//
// On a handle opened with FILE_FLAG_OVERLAPPED and with overlapped given (its hEvent an event
// from CreateEventW, the other fields zero), a request that cannot complete at once returns
// FALSE with ERROR_IO_PENDING: it runs on, writes in and out up to the moment it completes,
// then sets overlapped->Internal and InternalHigh and signals the event. in, out and
// *overlapped must stay valid until then, even after the request has been cancelled.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     OVERLAPPED* overlapped);

// The result of an overlapped request on file: with wait true, waits for it to complete. True
// with the byte count in *transferred when it succeeded; FALSE with ERROR_IO_INCOMPLETE while
// it is still running (wait false), ERROR_OPERATION_ABORTED when it was cancelled, or the
// request's own error.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);

// Asks the requests on file to end (only the one of overlapped when it is not null). True when
// a request was found: it then completes, with ERROR_OPERATION_ABORTED unless it finished
// first, possibly some time later; FALSE with ERROR_NOT_FOUND when there was none.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

// An unnamed event (name null, security null): manual-reset or auto-reset, initially signalled
// or not. Null on failure, with the last error set.
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name);

// Waits until the event is signalled (WAIT_OBJECT_0) or milliseconds have passed
// (WAIT_TIMEOUT); WAIT_FAILED with the last error for a handle that is not an event. An
// auto-reset event is reset by the wait that sees it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until one of the count events (1 to MAXIMUM_WAIT_OBJECTS) is signalled, or with waitAll
// every one: WAIT_OBJECT_0 + the index of the lowest signalled one (an auto-reset event is reset
// by the wait that sees it), WAIT_TIMEOUT once milliseconds have passed, WAIT_FAILED with the
// last error for a handle that is not an event or a count out of range.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Signals an event from CreateEventW. FALSE with the last error for another handle.
BOOL SetEvent(HANDLE event);

// Closes a handle from CreateFileW, CreateFileA or CreateEventW.
BOOL CloseHandle(HANDLE handle);

// Converts UTF-16 to the narrow code page. With a zero-terminated source (srcLength -1) the
// terminator is converted too and counted. With dstSize 0 returns the size needed; otherwise
// the number of bytes written. Returns 0 on failure (ERROR_INSUFFICIENT_BUFFER when dst is
// short, ERROR_INVALID_FLAGS for flags the code page rejects).
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstSize,
                        const char* defaultChar, BOOL* usedDefaultChar);

}  // namespace dw::platform
