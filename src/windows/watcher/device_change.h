// The window procedure of the message-only window and the handling of device-change messages:
// the window records each change with the watcher's worker, which looks an arriving interface
// up by listing its class afresh, a removed one in the known-device cache, and hands either to
// event assembly.
#pragma once

#include <optional>
#include <string>

#include "devwatch.h"
#include "windows/discovery/device_entry.h"
#include "platform/window_manager.h"
#include "windows/watcher/change_worker.h"

namespace dw {

// Records WM_DEVICECHANGE arrivals and completed removals of device interfaces with the
// watcher's worker (which reads and reports them, see watcher/change_worker.h) and handles the
// library's private messages; every message, the device-change ones too, then goes on to
// DefWindowProcW, whose result is returned. Never waits for a device and never throws: a
// message that cannot be recorded (no memory) is dropped.
platform::LRESULT MessageWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam);

// Reports one change: an arrival with the entry ReadArrivedEntry read for it, by the rules of
// AssembleHeardArrival, and nothing when none was read (no device matched: it went again before
// it was read, and no record of no device is reported); a removal (read is not looked at) with
// the cached entry of the path, or not at all when the path is not cached. The change's
// interface class is handed on unchanged in both cases.
void ReportDeviceChange(const DeviceChange& change, std::optional<discovery::DeviceEntry> read);

// Lists the class and reads the first entry whose upper-cased interfacePath occurs anywhere in
// the upper-cased path (an empty interfacePath occurs in every path); nothing when none does.
std::optional<discovery::DeviceEntry> ReadArrivedEntry(const std::string& path, const platform::GUID& interfaceClass);

// The matching rule of ReadArrivedEntry: true when interfacePath, upper-cased, occurs as a run of
// bytes anywhere in path, upper-cased. An empty interfacePath occurs in every path.
bool ArrivalPathMatches(const std::string& path, const std::string& interfacePath);

// The interface path of a device-interface header (the layout of
// DEV_BROADCAST_DEVICEINTERFACE_W) converted to the ANSI code page; empty when the conversion
// fails.
std::string InterfaceNameOf(const void* header);

}  // namespace dw
