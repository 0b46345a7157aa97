// The window procedure of the message-only window: it decodes each device-change message and
// records the change with the watcher's worker, which reads and reports it.
#pragma once

#include <string>

#include "platform/window_manager.h"

namespace dw {

// Records WM_DEVICECHANGE arrivals and completed removals of device interfaces with the
// watcher's worker (which reads and reports them, see watcher/change_worker.h) and handles the
// library's private messages; every message, the device-change ones too, then goes on to
// DefWindowProcW, whose result is returned. Never waits for a device and never throws: a
// message that cannot be recorded (no memory) is dropped.
platform::LRESULT MessageWindowProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam);

// The interface path of a device-interface header (the layout of
// DEV_BROADCAST_DEVICEINTERFACE_W) converted to the ANSI code page; empty when the conversion
// fails.
std::string InterfaceNameOf(const void* header);

}  // namespace dw
