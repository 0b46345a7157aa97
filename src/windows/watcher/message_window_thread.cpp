// The watcher thread body and its message loop.
#include "windows/watcher/message_window_thread.h"

#include "base/diagnostics.h"
#include "platform/win_types.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_messages.h"

namespace dw {

using namespace platform;

namespace {

static_assert(sizeof(WNDCLASSEXW) == 80, "the window class record is 80 bytes");
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "the notification filter is 32 bytes");

bool RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.style = 0;
    windowClass.lpfnWndProc = MessageWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = nullptr;
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kMessageWindowClassName;
    windowClass.hIconSm = nullptr;
    if (RegisterClassExW(&windowClass) != 0) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_CLASS_ALREADY_EXISTS) return true;
    DW_LOG(Error, "watcher", "the window class cannot be registered (error ", Hex{error},
           "): no device changes will be heard");
    return false;
}

void PumpMessages() {
    const WatcherThreadState& state = TheWatcher().ThreadState();
    MSG message{};
    while (!state.leaveLoop) {
        // The handle is read afresh for every retrieval: a new value stored by another thread
        // is used from the next call on.
        const BOOL result = GetMessageW(&message, TheWatcher().MessageWindowHandle().load(), 0, 0);
        if (result == 0 || result == -1) break;
        if (state.leaveLoop) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

void RetireMessageWindow(HWND window) {
    WatcherThreadState& state = TheWatcher().ThreadState();
    state.leaveLoop = true;
    state.retiredWindow = window;
    // A message of the window itself wakes the retrieval this one runs inside, whatever its
    // filter; the loop then sees the flag and ends without dispatching it.
    PostMessageW(window, WM_NULL, 0, 0);
}

namespace {

// After the loop: the retired window is destroyed here, on the thread that owns it.
void DestroyRetiredWindow() {
    WatcherThreadState& state = TheWatcher().ThreadState();
    const HWND window = state.retiredWindow;
    state.retiredWindow = nullptr;
    if (window == nullptr) return;
    DestroyWindow(window);
    HWND expected = window;
    TheWatcher().MessageWindowHandle().compare_exchange_strong(expected, nullptr);
}

}  // namespace

void MessageWindowThread() {
    WatcherThreadState& state = TheWatcher().ThreadState();
    state.leaveLoop = false;
    state.retiredWindow = nullptr;
    const HINSTANCE instance = GetCurrentProcess();

    if (!TheWatcher().WindowClassRegistered().load()) {
        if (!RegisterWindowClass(instance)) return;
        TheWatcher().WindowClassRegistered().store(true);
    }

    HWND window = TheWatcher().MessageWindowHandle().load();
    bool createdHere = false;
    if (window == nullptr) {
        window = CreateWindowExW(0, kMessageWindowClassName, kMessageWindowName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
        TheWatcher().MessageWindowHandle().store(window);
        if (window == nullptr) {
            DW_LOG(Error, "watcher", "the message window cannot be created (error ", Hex{GetLastError()},
                   "): no device changes will be heard");
            return;
        }
        createdHere = true;
    }

    Watcher& watcher = TheWatcher();
    watcher.RegisterForNotifications(window);
    watcher.NoteListening(window);

    PumpMessages();
    // A loop that ended by itself (a failed retrieval or a quit message) takes its window
    // along as well: the window would die with this thread anyway, and a handle left stored
    // would make every later start pump a window that is gone and never hear a device again.
    if (state.retiredWindow == nullptr && createdHere) state.retiredWindow = window;
    DestroyRetiredWindow();
}

}  // namespace dw
