// The watcher thread: it registers the window class, creates the message-only window,
// registers it for device-interface notifications of every class and pumps its messages, so
// that every device-change handling runs on this one thread.
#pragma once

#include "platform/window_manager.h"

namespace dw {

// The body of the watcher thread, over the handles of TheWatcher(). It ends early, leaving the
// watcher's handles as they are, when the class cannot be registered (other than because it
// exists) or no window can be created, and otherwise when message retrieval gives 0 or -1 or the
// window is retired.
void MessageWindowThread();

// Run on the thread that owns window: makes the watcher loop of this thread end; once it has,
// the thread destroys the window and clears the watcher's window handle when it still names it.
void RetireMessageWindow(platform::HWND window);

}  // namespace dw
