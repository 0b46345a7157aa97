// The seam between the device-change watcher and the platform's window manager and device
// notifications. Windows names, argument order and meaning; one implementation per build.
#pragma once

#include "platform/win_types.h"

namespace dw::platform {

using HWND = void*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using HDEVNOTIFY = void*;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// The parent that makes a window message-only.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_DEVICECHANGE events (the wParam).
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr WPARAM DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Device types of a DEV_BROADCAST_HDR.
constexpr DWORD DBT_DEVTYP_OEM = 0;
constexpr DWORD DBT_DEVTYP_VOLUME = 2;
constexpr DWORD DBT_DEVTYP_PORT = 3;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DBT_DEVTYP_HANDLE = 6;

// RegisterDeviceNotificationW flags.
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x0;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;

// WNDCLASSEXW: 80 bytes on 64-bit Windows; cbSize must be 80.
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const WCHAR* lpszMenuName;
    const WCHAR* lpszClassName;
    HICON hIconSm;
};

struct POINT {
    std::int32_t x;
    std::int32_t y;
};

// MSG: 48 bytes on 64-bit Windows.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;
};

// DEV_BROADCAST_HDR and DEV_BROADCAST_DEVICEINTERFACE_W: dbch_devicetype at offset 4,
// dbcc_classguid at 12, dbcc_name (zero-terminated UTF-16) at 28; 32 bytes with a one-unit name.
struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};

// The one value passed as the instance to class registration, window creation and class
// unregistration.
HANDLE GetCurrentProcess();

// Registers a window class. Non-zero on success; 0 with the last error set, and
// ERROR_CLASS_ALREADY_EXISTS (1410) when a class of that name is registered already.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);

// Unregisters a class. Fails (ERROR_CLASS_HAS_WINDOWS) while a window of the class exists,
// ERROR_CLASS_DOES_NOT_EXIST when there is no such class.
BOOL UnregisterClassW(const WCHAR* className, HINSTANCE instance);

// Creates a window of a registered class; with parent HWND_MESSAGE a message-only window. The
// window belongs to the calling thread. Null on failure.
HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);

// Destroys a window. Works only on the thread that owns it: from another thread it fails with
// ERROR_ACCESS_DENIED. The window procedure gets WM_DESTROY first.
BOOL DestroyWindow(HWND window);

// Non-zero while the window exists.
BOOL IsWindow(HWND window);

// Registers the window (recipient) for device notifications. filter points to a
// DEV_BROADCAST_DEVICEINTERFACE_W (dbcc_size 32, dbcc_devicetype 5); with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES its class GUID is not a filter. Null on failure. From
// then on the window gets WM_DEVICECHANGE for every device-interface arrival and removal.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags);

// Ends a registration: no more device-change messages for it.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// Waits for a message of the calling thread (for window, or any of its windows when null).
// Runs messages sent from other threads meanwhile. Positive when a message was taken, 0 for
// WM_QUIT, -1 on error (such as a window handle that is not valid).
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);

BOOL TranslateMessage(const MSG* message);

// Calls the window procedure of message->hwnd with the message; returns its result.
LRESULT DispatchMessageW(const MSG* message);

// The default handling of a message.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread and returns at once.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Calls the window procedure with the message and returns its result. From another thread the
// message is run by the owner thread inside its message retrieval while the caller waits.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts WM_QUIT to the calling thread's queue.
void PostQuitMessage(int exitCode);

// Not a function of the system but the library's own: called once for every device-change
// message the library's window procedure acted on (an interface arrival or removal), when the
// library has taken the change in, that is reported it or dropped it. The window procedure only
// records a change and returns, so the message's handling ends before the change is reported.
// The real platform does nothing here; the simulated machine counts the calls, so that its
// plugs can return once the library has taken their changes in.
void DeviceChangeTakenIn() noexcept;

}  // namespace dw::platform
