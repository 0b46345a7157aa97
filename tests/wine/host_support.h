/*
 * What the host programs under Wine share besides their cases: the host's own view of the
 * machine (the HID interfaces the system lists, the library's window, the process's threads),
 * the identifiers a device path carries, and device-change messages sent by hand. Compiles as
 * C and C++.
 */
#ifndef DEVWATCH_HOST_SUPPORT_H
#define DEVWATCH_HOST_SUPPORT_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stddef.h>

#include "host_cases.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The HID interfaces the system lists now: paths and device instance identifiers, narrow,
 * in the system's order. */
enum { kMaxHostDevices = 16, kHostTextSize = 512 };
typedef struct HostDevice {
    char path[kHostTextSize];
    char instanceId[kHostTextSize];
} HostDevice;
size_t ListHidInterfaces(HostDevice* devices, size_t capacity);

/* The four hexadecimal digits after "vid_" or "pid_" in a path (lower-case tags, as the
 * system writes them), or 0 when the tag is not there. */
unsigned ParseIdAfterTag(const char* path, const char* tag);

/* The library's message-only window in this process ("Vorn.MessageWindow" of class
 * "Vorn.MessageWindowClass"), or null. Windows of other processes are passed over. */
HWND FindLibraryWindow(void);
/* How many such windows this process has. */
int CountLibraryWindows(void);
/* True when the library's window class is registered in this process. */
int LibraryClassRegistered(void);

/* The number of threads of this process. */
int CountProcessThreads(void);
/* Waits, up to timeoutMs, until the thread has ended; true when it has (or no longer exists). */
int WaitForThreadEnd(DWORD threadId, DWORD timeoutMs);
/* Waits, up to timeoutMs, until this process has at most limit threads; true when it has. */
int WaitForThreadCountAtMost(int limit, DWORD timeoutMs);

/* Sends the window a message with wParam and, when path is not null, a device-interface
 * header of the given device type, class and path (narrow, widened here) as lParam, the way
 * the system sends WM_DEVICECHANGE; with a null path lParam is 0. Returns once the window's
 * thread has handled it. */
void SendDeviceMessage(HWND window, UINT message, WPARAM wParam, DWORD deviceType, const GUID* interfaceClass,
                       const char* path);

/* The HID interface class. */
extern const GUID kHidInterfaceClass;

/* The generous time-out every wait uses. */
enum { kHostWaitMs = 10000 };

#ifdef __cplusplus
}
#endif

#endif
