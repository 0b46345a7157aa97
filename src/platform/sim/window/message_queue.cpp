// The simulated message queue of each thread: retrieval, posting, the quit request, dispatch
// and the default window procedure.
#include <algorithm>

#include "platform/sim/window/state.h"

namespace dw::platform {

using namespace dw::sim::window_detail;

namespace {

// The window filter that asks for the thread's own messages only (posted with no window).
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message == WM_QUIT || (message >= filterMin && message <= filterMax);
}

}  // namespace

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.getMessageCalls;
    DWORD error = ERROR_SUCCESS;
    if (TakeFault(state, sim::WindowOp::GetMessage, &error)) {
        SetLastError(error);
        return -1;
    }
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::shared_ptr<ThreadQueue> queue = CurrentQueue(state);
    const bool anyWindow = window == nullptr;
    const bool threadOnly = window == kThreadMessagesOnly;

    // The window must exist and belong to the calling thread, now and after every wait: a
    // window destroyed meanwhile (by a procedure run here, or a reset) ends the wait with -1
    // rather than leaving the thread waiting for a window that cannot get messages.
    auto windowUsable = [&] {
        if (anyWindow || threadOnly) return true;
        const WindowRecord* record = FindWindow(state, window);
        return record != nullptr && record->owner == queue;
    };
    auto wanted = [&](const MSG& m) {
        bool forWindow = anyWindow || (threadOnly ? m.hwnd == nullptr : m.hwnd == window);
        return forWindow && InRange(m.message, filterMin, filterMax);
    };

    for (;;) {
        if (!windowUsable()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        // Messages sent from other threads are run first, whatever the filter.
        if (!queue->incoming.empty()) {
            RunOneIncoming(lock, state, *queue);
            continue;
        }
        auto it = std::find_if(queue->posted.begin(), queue->posted.end(), wanted);
        if (it != queue->posted.end()) {
            *message = *it;
            queue->posted.erase(it);
            return message->message == WM_QUIT ? 0 : 1;
        }
        // The quit request comes only when no wanted posted message is left, and whatever
        // the filters.
        if (queue->quitPending) {
            queue->quitPending = false;
            *message = MSG{};
            message->message = WM_QUIT;
            message->wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(queue->quitCode));
            message->time = MessageTime();
            return 0;
        }
        queue->wake.wait(lock);
    }
}

BOOL TranslateMessage(const MSG* message) {
    static_cast<void>(message);
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.translateMessageCalls;
    return FALSE;  // there are no key messages to translate
}

LRESULT DispatchMessageW(const MSG* message) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.dispatchMessageCalls;
    if (message == nullptr || message->hwnd == nullptr) return 0;  // a thread message has no procedure
    const WindowRecord* record = FindWindow(state, message->hwnd);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (record->owner->thread != std::this_thread::get_id()) {
        SetLastError(ERROR_ACCESS_DENIED);  // procedures run on the owner thread only
        return 0;
    }
    WNDPROC proc = record->proc;
    lock.unlock();
    return proc(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static_cast<void>(wParam);
    static_cast<void>(lParam);
    {
        WindowState& state = State();
        Lock lock(state.lock);
        ++state.calls.defWindowProcCalls;
    }
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);  // succeeds on the owner thread only, as on Windows
            return 0;
        case WM_DEVICECHANGE: return TRUE;  // grants queries such as DBT_DEVICEQUERYREMOVE
        default: return 0;
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.postMessageCalls;
    std::shared_ptr<ThreadQueue> queue;
    if (window == nullptr) {
        queue = CurrentQueue(state);  // a thread message to the calling thread
    } else {
        const WindowRecord* record = FindWindow(state, window);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = record->owner;
    }
    MSG posted{};
    posted.hwnd = window;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = MessageTime();
    queue->posted.push_back(posted);
    queue->wake.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.postQuitMessageCalls;
    std::shared_ptr<ThreadQueue> queue = CurrentQueue(state);
    queue->quitPending = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

}  // namespace dw::platform
