// The names of the watcher's window class and message-only window, and the library's private
// messages to that window.
#pragma once

#include "platform/window_manager.h"

namespace dw {

// The names of the window class and of the message-only window.
extern const platform::WCHAR kMessageWindowClassName[];
extern const platform::WCHAR kMessageWindowName[];

// Private messages of the message-only window, sent only by the library itself, each with
// PrivateMessageToken() as wParam; without it they are ordinary messages.
// Retire: the window is destroyed on its own thread and the watcher leaves its loop.
constexpr platform::UINT kRetireWindowMessage = platform::WM_APP + 1;
// Register: the watcher registers its window for device notifications unless a registration
// is stored (used when a start finds a watcher whose earlier registration failed).
constexpr platform::UINT kRegisterNotificationsMessage = platform::WM_APP + 2;

// Each private message counts only with this value as its wParam: a value drawn once per
// process, so that another program sending the same message number can neither silence the
// watcher nor register a window that a stop has unregistered.
platform::WPARAM PrivateMessageToken();

}  // namespace dw
