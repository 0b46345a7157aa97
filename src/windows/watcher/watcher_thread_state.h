// What the watcher thread keeps from one message to the next: whether its loop is to end and
// the window it retired. The Watcher owns one; only the thread that pumps the watcher's window
// reads or writes it (there is one such thread at a time, and it clears the state when it
// starts), so it needs no lock.
#pragma once

#include "platform/window_manager.h"

namespace dw {

struct WatcherThreadState {
    // Set when the thread's window has been retired: the loop ends at its next turn, and the
    // window is destroyed once it has.
    bool leaveLoop = false;
    platform::HWND retiredWindow = nullptr;
};

}  // namespace dw
