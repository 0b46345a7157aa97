// The window-manager and device-notification operations of the seam, forwarded to user32.
//
// The seam's headers come first: their constants have the names of the system's macros, which
// would otherwise rewrite them. After <windows.h> this file uses only the system's names and
// reaches the seam's types through the alias below. Messages and broadcast headers have the
// system's layout (layout_checks.cpp proves it at compile time) and pass through unchanged.
//
// Window procedures. The seam's procedure type takes void* handles where the system's takes
// HWND, so a class is registered with SystemWindowProc in its place, and the procedure the
// caller gave is kept in a table under the class's atom. SystemWindowProc looks the procedure
// up for each message and calls it with the same four arguments. The class record is otherwise
// registered exactly as given (no class or window extra bytes are added). The key is the atom
// alone, not the instance too, because the system may store another instance than the one
// given (a null one becomes the program's). Entries are replaced, never erased: a class that
// has been unregistered cannot have windows, and registering its name again through here
// overwrites its entry first.
#include <mutex>
#include <vector>

#include "base/checked_mutex.h"
#include "base/never_destroyed.h"
#include "platform/win_types.h"
#include "platform/window_manager.h"

#include "platform/win32/system_headers.h"

namespace seam = dw::platform;

namespace {

struct ClassProcedure {
    ::ATOM atom;
    seam::WNDPROC procedure;
};

struct ProcedureTable {
    dw::CheckedMutex lock;
    std::vector<ClassProcedure> entries;
};

// Never destroyed: a window of the library may still get a message while the process ends.
ProcedureTable& Procedures() {
    static dw::NeverDestroyed<ProcedureTable> table;
    return *table;
}

// The last error survives the table's bookkeeping, so callers see the system call's own.
class KeepLastError {
public:
    KeepLastError() : error_(::GetLastError()) {}
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;
    ~KeepLastError() { ::SetLastError(error_); }

private:
    ::DWORD error_;
};

void RememberProcedure(::ATOM atom, seam::WNDPROC procedure) {
    ProcedureTable& table = Procedures();
    std::lock_guard<dw::CheckedMutex> guard(table.lock);
    for (ClassProcedure& entry : table.entries) {
        if (entry.atom == atom) {
            entry.procedure = procedure;
            return;
        }
    }
    table.entries.push_back(ClassProcedure{atom, procedure});
}

seam::WNDPROC FindProcedure(::HWND window) {
    const auto atom = static_cast<::ATOM>(::GetClassWord(window, GCW_ATOM));
    ProcedureTable& table = Procedures();
    std::lock_guard<dw::CheckedMutex> guard(table.lock);
    for (const ClassProcedure& entry : table.entries)
        if (entry.atom == atom) return entry.procedure;
    return nullptr;
}

// The procedure of every class registered through the seam. The table's lock is not held
// while the caller's procedure runs, so that procedure may create windows or send messages
// that come back here. No exception may unwind through the system's message dispatch: one
// that escapes the caller's procedure ends the handling of that message, which then gets the
// default handling.
::LRESULT CALLBACK SystemWindowProc(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    try {
        seam::WNDPROC procedure = nullptr;
        {
            KeepLastError keep;
            procedure = FindProcedure(window);
        }
        if (procedure) return procedure(window, message, wParam, lParam);
    } catch (...) {
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* ToSystem(const seam::WCHAR* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

seam::HANDLE seam::GetCurrentProcess() { return ::GetCurrentProcess(); }

seam::ATOM seam::RegisterClassExW(const seam::WNDCLASSEXW* windowClass) {
    if (!windowClass) return ::RegisterClassExW(nullptr);
    ::WNDCLASSEXW system{};
    system.cbSize = windowClass->cbSize;
    system.style = windowClass->style;
    system.lpfnWndProc = windowClass->lpfnWndProc ? SystemWindowProc : nullptr;
    system.cbClsExtra = windowClass->cbClsExtra;
    system.cbWndExtra = windowClass->cbWndExtra;
    system.hInstance = static_cast<::HINSTANCE>(windowClass->hInstance);
    system.hIcon = static_cast<::HICON>(windowClass->hIcon);
    system.hCursor = static_cast<::HCURSOR>(windowClass->hCursor);
    system.hbrBackground = static_cast<::HBRUSH>(windowClass->hbrBackground);
    system.lpszMenuName = ToSystem(windowClass->lpszMenuName);
    system.lpszClassName = ToSystem(windowClass->lpszClassName);
    system.hIconSm = static_cast<::HICON>(windowClass->hIconSm);
    const ::ATOM atom = ::RegisterClassExW(&system);
    if (atom != 0 && windowClass->lpfnWndProc) {
        KeepLastError keep;
        RememberProcedure(atom, windowClass->lpfnWndProc);
    }
    return atom;
}

seam::BOOL seam::UnregisterClassW(const seam::WCHAR* className, seam::HINSTANCE instance) {
    return ::UnregisterClassW(ToSystem(className), static_cast<::HINSTANCE>(instance));
}

seam::HWND seam::CreateWindowExW(seam::DWORD exStyle, const seam::WCHAR* className, const seam::WCHAR* windowName,
                                 seam::DWORD style, int x, int y, int width, int height, seam::HWND parent,
                                 seam::HMENU menu, seam::HINSTANCE instance, void* param) {
    return ::CreateWindowExW(exStyle, ToSystem(className), ToSystem(windowName), style, x, y, width, height,
                             static_cast<::HWND>(parent), static_cast<::HMENU>(menu),
                             static_cast<::HINSTANCE>(instance), param);
}

seam::BOOL seam::DestroyWindow(seam::HWND window) { return ::DestroyWindow(static_cast<::HWND>(window)); }

seam::BOOL seam::IsWindow(seam::HWND window) { return ::IsWindow(static_cast<::HWND>(window)); }

seam::HDEVNOTIFY seam::RegisterDeviceNotificationW(seam::HANDLE recipient, void* filter, seam::DWORD flags) {
    return ::RegisterDeviceNotificationW(recipient, filter, flags);
}

seam::BOOL seam::UnregisterDeviceNotification(seam::HDEVNOTIFY handle) {
    return ::UnregisterDeviceNotification(static_cast<::HDEVNOTIFY>(handle));
}

seam::BOOL seam::GetMessageW(seam::MSG* message, seam::HWND window, seam::UINT filterMin, seam::UINT filterMax) {
    return ::GetMessageW(reinterpret_cast<::LPMSG>(message), static_cast<::HWND>(window), filterMin, filterMax);
}

seam::BOOL seam::TranslateMessage(const seam::MSG* message) {
    return ::TranslateMessage(reinterpret_cast<const ::MSG*>(message));
}

seam::LRESULT seam::DispatchMessageW(const seam::MSG* message) {
    return ::DispatchMessageW(reinterpret_cast<const ::MSG*>(message));
}

seam::LRESULT seam::DefWindowProcW(seam::HWND window, seam::UINT message, seam::WPARAM wParam, seam::LPARAM lParam) {
    return ::DefWindowProcW(static_cast<::HWND>(window), message, wParam, lParam);
}

seam::BOOL seam::PostMessageW(seam::HWND window, seam::UINT message, seam::WPARAM wParam, seam::LPARAM lParam) {
    return ::PostMessageW(static_cast<::HWND>(window), message, wParam, lParam);
}

seam::LRESULT seam::SendMessageW(seam::HWND window, seam::UINT message, seam::WPARAM wParam, seam::LPARAM lParam) {
    return ::SendMessageW(static_cast<::HWND>(window), message, wParam, lParam);
}

void seam::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

// The system has nothing to be told: its broadcast ends when the window procedure returns.
void seam::DeviceChangeTakenIn() noexcept {}
