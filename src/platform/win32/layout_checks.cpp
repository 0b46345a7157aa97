// Compile-time proof that the seam's own spelling of the system's types, records and constants
// agrees with the toolchain's Windows headers. Nothing here runs; a disagreement stops the
// build of the Windows DLL. (The hub walk's own request layouts are checked the same way by the
// Windows tests: tests/wine/hub_layout_checks.cpp.)
//
// The seam's values are captured into constants of namespace ours first, while none of the
// system's macros exist yet (they carry the same names); after the system headers are in, each
// captured value is compared with the system's. Every name is listed once, in the tables
// below, and each table is expanded twice: once to capture, once to compare.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/win_types.h"
#include "platform/window_manager.h"

// The tables below keep their rows as written, grouped by kind: the formatter leaves them alone.
// clang-format off
// Constants: every value the seam spells out.
#define DW_SEAM_CONSTANTS(X)                                                                              \
    X(FALSE) X(TRUE)                                                                                      \
    X(ERROR_SUCCESS) X(ERROR_FILE_NOT_FOUND) X(ERROR_ACCESS_DENIED) X(ERROR_INVALID_HANDLE)             \
    X(ERROR_NOT_ENOUGH_MEMORY) X(ERROR_GEN_FAILURE) X(ERROR_NOT_SUPPORTED) X(ERROR_INVALID_PARAMETER)   \
    X(ERROR_INSUFFICIENT_BUFFER) X(ERROR_INVALID_FLAGS) X(ERROR_NO_MORE_ITEMS)                          \
    X(ERROR_INVALID_WINDOW_HANDLE) X(ERROR_CLASS_ALREADY_EXISTS) X(ERROR_CLASS_DOES_NOT_EXIST)          \
    X(ERROR_CLASS_HAS_WINDOWS) X(ERROR_INVALID_DATA) X(ERROR_INVALID_USER_BUFFER) X(ERROR_TIMEOUT)      \
    X(ERROR_OPERATION_ABORTED) X(ERROR_IO_INCOMPLETE) X(ERROR_IO_PENDING) X(ERROR_NOT_FOUND)            \
    X(ERROR_INVALID_CLASS) X(ERROR_INVALID_REG_PROPERTY) X(ERROR_NO_SUCH_DEVINST)                       \
    X(ERROR_NO_SUCH_DEVICE_INTERFACE)                                                                   \
    X(DIGCF_PRESENT) X(DIGCF_DEVICEINTERFACE) X(SPINT_ACTIVE)                                           \
    X(SPDRP_DEVICEDESC) X(SPDRP_HARDWAREID) X(SPDRP_COMPATIBLEIDS) X(SPDRP_SERVICE) X(SPDRP_CLASS)      \
    X(SPDRP_CLASSGUID) X(SPDRP_DRIVER) X(SPDRP_FRIENDLYNAME) X(SPDRP_DEVTYPE) X(SPDRP_LOCATION_PATHS)    \
    X(CM_DRP_COMPATIBLEIDS) X(CM_DRP_ADDRESS) X(CM_DRP_LOCATION_PATHS)                                  \
    X(REG_SZ) X(REG_BINARY) X(REG_DWORD) X(REG_MULTI_SZ)                                                \
    X(CR_SUCCESS) X(CR_INVALID_POINTER) X(CR_INVALID_DEVNODE) X(CR_BUFFER_SMALL) X(CR_NO_SUCH_DEVNODE)  \
    X(CR_NO_SUCH_VALUE)                                                                                 \
    X(GENERIC_WRITE) X(FILE_SHARE_WRITE) X(OPEN_EXISTING) X(FILE_FLAG_OVERLAPPED)                       \
    X(INFINITE) X(WAIT_OBJECT_0) X(WAIT_TIMEOUT) X(WAIT_FAILED) X(MAXIMUM_WAIT_OBJECTS)                 \
    X(IOCTL_USB_GET_ROOT_HUB_NAME) X(IOCTL_USB_GET_NODE_INFORMATION)                                    \
    X(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION) X(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION)       \
    X(IOCTL_USB_GET_NODE_CONNECTION_NAME) X(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX)               \
    X(CP_ACP) X(WC_NO_BEST_FIT_CHARS)                                                                   \
    X(WM_NULL) X(WM_DESTROY) X(WM_CLOSE) X(WM_QUIT) X(WM_DEVICECHANGE) X(WM_USER) X(WM_APP)             \
    X(DBT_DEVNODES_CHANGED) X(DBT_DEVICEARRIVAL) X(DBT_DEVICEQUERYREMOVE) X(DBT_DEVICEQUERYREMOVEFAILED) \
    X(DBT_DEVICEREMOVEPENDING) X(DBT_DEVICEREMOVECOMPLETE)                                              \
    X(DBT_DEVTYP_OEM) X(DBT_DEVTYP_VOLUME) X(DBT_DEVTYP_PORT) X(DBT_DEVTYP_DEVICEINTERFACE)             \
    X(DBT_DEVTYP_HANDLE)                                                                                \
    X(DEVICE_NOTIFY_WINDOW_HANDLE) X(DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)

// Interface classes.
#define DW_SEAM_GUIDS(X)                                                                 \
    X(GUID_DEVINTERFACE_COMPORT) X(GUID_DEVINTERFACE_USB_DEVICE) X(GUID_DEVINTERFACE_HID) \
    X(KSCATEGORY_CAPTURE) X(GUID_DEVINTERFACE_USB_HOST_CONTROLLER)

// Scalar types: same width and signedness.
#define DW_SEAM_SCALARS(X)                                                                                   \
    X(BOOL) X(BYTE) X(WORD) X(DWORD) X(ULONG) X(UINT) X(CONFIGRET) X(DEVINST) X(WCHAR) X(HANDLE) X(HDEVINFO) \
    X(HWND) X(HINSTANCE) X(HDEVNOTIFY) X(ATOM) X(WPARAM) X(LPARAM) X(LRESULT)

// Records: (seam record, system record, member) for every member, and the records' sizes. The
// message record's last member (lPrivate) is not named by every toolchain; the record's size
// covers it.
#define DW_SEAM_MEMBERS(X)                                                                                   \
    X(GUID, GUID, Data1) X(GUID, GUID, Data2) X(GUID, GUID, Data3) X(GUID, GUID, Data4)                       \
    X(SP_DEVINFO_DATA, SP_DEVINFO_DATA, cbSize) X(SP_DEVINFO_DATA, SP_DEVINFO_DATA, ClassGuid)               \
    X(SP_DEVINFO_DATA, SP_DEVINFO_DATA, DevInst) X(SP_DEVINFO_DATA, SP_DEVINFO_DATA, Reserved)               \
    X(SP_DEVICE_INTERFACE_DATA, SP_DEVICE_INTERFACE_DATA, cbSize)                                            \
    X(SP_DEVICE_INTERFACE_DATA, SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid)                                \
    X(SP_DEVICE_INTERFACE_DATA, SP_DEVICE_INTERFACE_DATA, Flags)                                             \
    X(SP_DEVICE_INTERFACE_DATA, SP_DEVICE_INTERFACE_DATA, Reserved)                                          \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_A, SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize)                          \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_A, SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)                      \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_W, SP_DEVICE_INTERFACE_DETAIL_DATA_W, cbSize)                          \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_W, SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)                      \
    X(WNDCLASSEXW, WNDCLASSEXW, cbSize) X(WNDCLASSEXW, WNDCLASSEXW, style)                                   \
    X(WNDCLASSEXW, WNDCLASSEXW, lpfnWndProc) X(WNDCLASSEXW, WNDCLASSEXW, cbClsExtra)                         \
    X(WNDCLASSEXW, WNDCLASSEXW, cbWndExtra) X(WNDCLASSEXW, WNDCLASSEXW, hInstance)                           \
    X(WNDCLASSEXW, WNDCLASSEXW, hIcon) X(WNDCLASSEXW, WNDCLASSEXW, hCursor)                                  \
    X(WNDCLASSEXW, WNDCLASSEXW, hbrBackground) X(WNDCLASSEXW, WNDCLASSEXW, lpszMenuName)                     \
    X(WNDCLASSEXW, WNDCLASSEXW, lpszClassName) X(WNDCLASSEXW, WNDCLASSEXW, hIconSm)                          \
    X(POINT, POINT, x) X(POINT, POINT, y)                                                                    \
    X(MSG, MSG, hwnd) X(MSG, MSG, message) X(MSG, MSG, wParam) X(MSG, MSG, lParam) X(MSG, MSG, time)         \
    X(MSG, MSG, pt)                                                                                          \
    X(OVERLAPPED, OVERLAPPED, Internal) X(OVERLAPPED, OVERLAPPED, InternalHigh)                              \
    X(OVERLAPPED, OVERLAPPED, Offset) X(OVERLAPPED, OVERLAPPED, OffsetHigh) X(OVERLAPPED, OVERLAPPED, hEvent) \
    X(DEV_BROADCAST_HDR, DEV_BROADCAST_HDR, dbch_size) X(DEV_BROADCAST_HDR, DEV_BROADCAST_HDR, dbch_devicetype) \
    X(DEV_BROADCAST_HDR, DEV_BROADCAST_HDR, dbch_reserved)                                                   \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_size)                           \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype)                     \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_reserved)                       \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid)                      \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)

#define DW_SEAM_RECORDS(X)                                                                                  \
    X(GUID, GUID) X(SP_DEVINFO_DATA, SP_DEVINFO_DATA) X(SP_DEVICE_INTERFACE_DATA, SP_DEVICE_INTERFACE_DATA) \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_A, SP_DEVICE_INTERFACE_DETAIL_DATA_A)                                 \
    X(SP_DEVICE_INTERFACE_DETAIL_DATA_W, SP_DEVICE_INTERFACE_DETAIL_DATA_W) X(WNDCLASSEXW, WNDCLASSEXW)     \
    X(POINT, POINT) X(MSG, MSG) X(OVERLAPPED, OVERLAPPED) X(DEV_BROADCAST_HDR, DEV_BROADCAST_HDR)           \
    X(DEV_BROADCAST_DEVICEINTERFACE_W, DEV_BROADCAST_DEVICEINTERFACE_W)

// clang-format on

namespace ours {

namespace p = dw::platform;

// Every integer constant, widened to one type so that the comparison does not depend on the
// spelling of its type on either side.
#define DW_CAPTURE_CONSTANT(name) constexpr unsigned long long name##_value = static_cast<unsigned long long>(p::name);
DW_SEAM_CONSTANTS(DW_CAPTURE_CONSTANT)
#undef DW_CAPTURE_CONSTANT

#define DW_CAPTURE_GUID(name) constexpr p::GUID name##_guid = p::name;
DW_SEAM_GUIDS(DW_CAPTURE_GUID)
#undef DW_CAPTURE_GUID

#define DW_CAPTURE_SCALAR(type)                                      \
    constexpr std::size_t type##_size = sizeof(p::type);             \
    constexpr bool type##_pointer = std::is_pointer<p::type>::value; \
    constexpr bool type##_signed = std::is_signed<p::type>::value;
DW_SEAM_SCALARS(DW_CAPTURE_SCALAR)
#undef DW_CAPTURE_SCALAR

#define DW_CAPTURE_MEMBER(record, system, member)                                   \
    constexpr std::size_t record##_##member##_offset = offsetof(p::record, member); \
    constexpr std::size_t record##_##member##_size = sizeof(p::record::member);
DW_SEAM_MEMBERS(DW_CAPTURE_MEMBER)
#undef DW_CAPTURE_MEMBER

#define DW_CAPTURE_RECORD(record, system)                    \
    constexpr std::size_t record##_size = sizeof(p::record); \
    constexpr std::size_t record##_align = alignof(p::record);
DW_SEAM_RECORDS(DW_CAPTURE_RECORD)
#undef DW_CAPTURE_RECORD

constexpr std::size_t interface_detail_fixed_size = p::kInterfaceDetailFixedSize;

}  // namespace ours

// From here on the names below are the system's.
#include "platform/win32/system_headers.h"
#include <basetyps.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

// The interface-class GUIDs as constants: the headers that define them do so through
// DEFINE_GUID, which is redefined here, for those headers only, to give constexpr values.
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    constexpr ::GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#include <hidclass.h>
#include <usbiodef.h>
#include <winioctl.h>
#include <usbioctl.h>
#include <ks.h>

namespace {

constexpr bool SameGuid(const dw::platform::GUID& a, const ::GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

constexpr ::GUID kCaptureCategory = {STATIC_KSCATEGORY_CAPTURE};
#undef KSCATEGORY_CAPTURE
#define KSCATEGORY_CAPTURE kCaptureCategory

#define DW_CHECK_CONSTANT(name) \
    static_assert(ours::name##_value == static_cast<unsigned long long>(name), "constant " #name " differs");
DW_SEAM_CONSTANTS(DW_CHECK_CONSTANT)
#undef DW_CHECK_CONSTANT

#define DW_CHECK_GUID(name) static_assert(SameGuid(ours::name##_guid, name), "interface class " #name " differs");
DW_SEAM_GUIDS(DW_CHECK_GUID)
#undef DW_CHECK_GUID

#define DW_CHECK_SCALAR(type)                                                                                \
    static_assert(ours::type##_size == sizeof(::type), "type " #type " differs in width");                   \
    static_assert(ours::type##_pointer == std::is_pointer<::type>::value, "type " #type " differs in kind"); \
    static_assert(ours::type##_signed == std::is_signed<::type>::value, "type " #type " differs in sign");
DW_SEAM_SCALARS(DW_CHECK_SCALAR)
#undef DW_CHECK_SCALAR

// The formatter would split the message's literals one word at a time.
// clang-format off
#define DW_CHECK_MEMBER(record, system, member)                                   \
    static_assert(ours::record##_##member##_offset == offsetof(::system, member), \
                  #record "::" #member " differs in offset");                     \
    static_assert(ours::record##_##member##_size == sizeof(::system::member),     \
                  #record "::" #member " differs in size");
// clang-format on
DW_SEAM_MEMBERS(DW_CHECK_MEMBER)
#undef DW_CHECK_MEMBER

#define DW_CHECK_RECORD(record, system)                                                           \
    static_assert(ours::record##_size == sizeof(::system), "record " #record " differs in size"); \
    static_assert(ours::record##_align == alignof(::system), "record " #record " differs in alignment");
DW_SEAM_RECORDS(DW_CHECK_RECORD)
#undef DW_CHECK_RECORD

// The sizes the callers fill in, as the system requires them on 64-bit Windows.
static_assert(sizeof(::SP_DEVINFO_DATA) == 32 && sizeof(::SP_DEVICE_INTERFACE_DATA) == 32,
              "device records are 32 bytes");
static_assert(sizeof(::WNDCLASSEXW) == 80, "the window class record is 80 bytes");
static_assert(sizeof(::MSG) == 48, "the message record is 48 bytes");
static_assert(sizeof(::OVERLAPPED) == 32, "the overlapped record is 32 bytes");
static_assert(ours::interface_detail_fixed_size == 8, "the interface detail's size field is 8");
static_assert(ours::interface_detail_fixed_size == sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_W) &&
                  ours::interface_detail_fixed_size == sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A),
              "the interface detail's size field is the fixed part of the system's record");
static_assert(sizeof(::DEV_BROADCAST_DEVICEINTERFACE_W) == 32 && offsetof(::DEV_BROADCAST_HDR, dbch_devicetype) == 4 &&
                  offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12 &&
                  offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28,
              "the device-change header has the published layout");

}  // namespace
