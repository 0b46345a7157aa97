// Simulator-only controls of the simulated window manager: forced failures, accounting, reset,
// the device-change time-out, and sending device-change messages of any shape to the windows
// registered for device notifications.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/sim/machine/interface_change.h"
#include "platform/win_types.h"
#include "platform/window_manager.h"

namespace dw::sim {

// ----- Forced failures -----

// The operations whose failure a test can force.
enum class WindowOp {
    RegisterClass,               // RegisterClassExW returns 0
    CreateWindow,                // CreateWindowExW returns null
    RegisterDeviceNotification,  // RegisterDeviceNotificationW returns null
    GetMessage,                  // GetMessageW returns -1
};

// `times` for FailWindowOp: every call fails until the fault is cleared.
constexpr int kFailAlways = -1;

// The next `times` calls of `op` (or every call, with kFailAlways) fail with `error` as the
// thread's last error, before any other check. A new call replaces an earlier fault of `op`.
void FailWindowOp(WindowOp op, platform::DWORD error, int times = 1);
// Removes every forced failure.
void ClearWindowFaults();

// ----- Accounting -----

struct WindowManagerStats {
    // What exists now.
    std::size_t classes = 0;        // registered window classes
    std::size_t windows = 0;        // windows that exist
    std::size_t registrations = 0;  // device-notification registrations not yet unregistered
    std::size_t windowThreads = 0;  // threads that own at least one window
    std::size_t postedWaiting = 0;  // posted messages not yet retrieved, all threads
    std::size_t sentWaiting = 0;    // messages sent from another thread, not yet taken by the owner

    // Calls of each operation since the last reset, failed ones included.
    std::size_t registerClassCalls = 0;
    std::size_t unregisterClassCalls = 0;
    std::size_t createWindowCalls = 0;
    std::size_t destroyWindowCalls = 0;
    std::size_t isWindowCalls = 0;
    std::size_t registerNotificationCalls = 0;
    std::size_t unregisterNotificationCalls = 0;
    std::size_t getMessageCalls = 0;
    std::size_t translateMessageCalls = 0;
    std::size_t dispatchMessageCalls = 0;
    std::size_t defWindowProcCalls = 0;
    std::size_t postMessageCalls = 0;
    std::size_t sendMessageCalls = 0;
    std::size_t postQuitMessageCalls = 0;

    // Device-change messages sent to registered windows (by plugging, unplugging or the
    // controls below): each one either was handled, timed out, or found its window gone.
    std::size_t deviceChangeSent = 0;
    std::size_t deviceChangeHandled = 0;
    std::size_t deviceChangeTimedOut = 0;
    std::size_t deviceChangeWindowGone = 0;
    // Changes the library said it has taken in (platform::DeviceChangeTakenIn): its window
    // procedure records a change and returns, and reports it afterwards.
    std::size_t deviceChangeTakenIn = 0;
};

WindowManagerStats GetWindowManagerStats();

// Waits until deviceChangeTakenIn has reached count, at most timeout; true when it has.
bool WaitForDeviceChangesTakenIn(std::size_t count, std::chrono::milliseconds timeout);

// Forgets every class, window and registration (without calling any window procedure), drops
// every waiting posted message and quit request, ends every waiting send (the sender gets 0),
// clears faults and counts, restores the default device-change time-out and installs the
// device-change listener again. For use between tests, while no window procedure runs. A
// thread waiting in GetMessageW for a window gets -1 (the window is gone).
void ResetWindowManager();

// Installs this window manager as the device tree's interface-change listener (done on first
// use and by ResetWindowManager; call it again after replacing the listener).
void InstallInterfaceChangeListener();

// ----- Sending the way the system sends -----

// How long a device-change message waits for a window's thread before the sender gives up.
constexpr std::chrono::milliseconds kDefaultDeviceChangeTimeout{10000};
void SetDeviceChangeTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds GetDeviceChangeTimeout();

enum class SendOutcome {
    Handled,     // the window procedure ran and returned `result`
    TimedOut,    // the owner thread did not take the message in time; it is withdrawn
    WindowGone,  // the window did not exist, was destroyed, or its thread ended first
};

// Sends a message and waits at most `timeout` for the owner thread to run it; on the owner
// thread the procedure is called directly. While waiting, messages sent to the calling thread
// are run. A message that is already running when the time-out passes completes later
// without anyone waiting for it.
SendOutcome SendMessageWithTimeout(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                   platform::LPARAM lParam, std::chrono::milliseconds timeout,
                                   platform::LRESULT* result);

// ----- Device-change headers -----

// dbcc_size of a device-interface header whose name has `nameUnits` UTF-16 units before its
// terminating NUL: the 28 bytes before the name, plus the name and its NUL, rounded up to a
// multiple of 4 (the alignment of the structure). 32 for an empty name.
std::size_t DeviceInterfaceHeaderSize(std::size_t nameUnits);

// A DEV_BROADCAST_DEVICEINTERFACE_W as the system delivers it: little-endian dbcc_size (see
// above) at 0, device type 5 at 4, reserved 0 at 8, the class GUID at 12, the NUL-terminated
// UTF-16 path at 28, zero padding to dbcc_size bytes.
std::vector<platform::BYTE> MakeDeviceInterfaceHeader(const platform::GUID& interfaceClass, const std::u16string& path);

// A header of any device type: dbch_size = size (at least 12), dbch_devicetype = deviceType,
// every other byte zero.
std::vector<platform::BYTE> MakeBroadcastHeader(platform::DWORD deviceType, std::size_t size);

// ----- Device-change messages -----

struct DeviceChangeDelivery {
    platform::HWND window = nullptr;
    SendOutcome outcome = SendOutcome::WindowGone;
    platform::LRESULT result = 0;  // the procedure's result when Handled
};

// Sends WM_DEVICECHANGE with `event` as wParam to the window of every live registration, in
// registration order, once per registration (a window registered twice gets it twice), each
// with its own copy of `header` as lParam (lParam 0 when the header is empty) and the
// device-change time-out. A registration made for one interface class receives a
// device-interface header only when its class matches; headers of other device types and
// empty headers go to every registration. Returns one delivery per message sent.
std::vector<DeviceChangeDelivery> BroadcastDeviceChange(platform::WPARAM event,
                                                        const std::vector<platform::BYTE>& header);

// The same to one window, registered or not.
DeviceChangeDelivery SendDeviceChange(platform::HWND window, platform::WPARAM event,
                                      const std::vector<platform::BYTE>& header);

// What the device tree's plugging and unplugging call (through the interface-change
// listener): DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE with the interface's header.
std::vector<DeviceChangeDelivery> NotifyInterfaceChange(const InterfaceChange& change);

}  // namespace dw::sim
