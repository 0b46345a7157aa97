// The shared state of the simulated window manager and the helpers its operations share.
// Everything here is guarded by WindowState::lock; no window procedure is ever called while it
// is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/checked_mutex.h"
#include "platform/sim/window/control.h"
#include "platform/window_manager.h"

namespace dw::sim::window_detail {

struct ThreadQueue;

// A message sent from one thread to a window of another, waiting to be run by the owner.
struct SentMessage {
    enum class State { Queued, Running, Done, Aborted, Withdrawn };

    platform::HWND window = nullptr;
    platform::UINT message = 0;
    platform::WPARAM wParam = 0;
    platform::LPARAM lParam = 0;
    std::shared_ptr<const std::vector<platform::BYTE>> payload;  // keeps lParam's bytes alive
    std::shared_ptr<ThreadQueue> sender;                         // woken when the state changes
    State state = State::Queued;
    platform::LRESULT result = 0;
};

// The message queue of one thread. Created when the thread first needs one, ended with the
// thread.
struct ThreadQueue {
    std::thread::id thread;
    std::deque<platform::MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool quitPending = false;
    int quitCode = 0;
    bool ended = false;
    std::condition_variable_any wake;  // posted, sent, quit, a send finished, a reset
};

struct ClassRecord {
    std::u16string name;
    platform::ATOM atom = 0;
    platform::WNDPROC proc = nullptr;
    platform::HINSTANCE instance = nullptr;
    std::size_t windows = 0;
};

struct WindowRecord {
    std::u16string classKey;
    platform::WNDPROC proc = nullptr;
    std::shared_ptr<ThreadQueue> owner;
    std::u16string name;
    bool messageOnly = false;
    bool destroying = false;
};

struct RegistrationRecord {
    platform::HWND window = nullptr;
    bool allClasses = false;
    platform::GUID interfaceClass{};
};

struct FaultRecord {
    platform::DWORD error = 0;
    int remaining = 0;  // kFailAlways: every call
};

constexpr std::size_t kWindowOpCount = 4;

struct WindowState {
    CheckedMutex lock;
    std::map<std::u16string, ClassRecord> classes;  // by case-folded name
    std::map<std::uintptr_t, WindowRecord> windows;
    std::map<std::uintptr_t, RegistrationRecord> registrations;  // in registration order
    std::map<ThreadQueue*, std::weak_ptr<ThreadQueue>> queues;   // queues of live threads
    FaultRecord faults[kWindowOpCount];
    WindowManagerStats calls;             // only the call and device-change counts are kept here
    std::condition_variable_any takenIn;  // calls.deviceChangeTakenIn grew
    std::chrono::milliseconds deviceChangeTimeout = kDefaultDeviceChangeTimeout;

    // Handle values are never reused, not even across resets, so a stale handle stays invalid.
    std::uintptr_t nextWindow = 0x00010000;
    std::uintptr_t nextRegistration = 0x7D000000;
    platform::ATOM nextAtom = 0xC000;
};

using Lock = std::unique_lock<CheckedMutex>;

// The one state of the process (never destroyed, so thread exits at process end are safe).
WindowState& State();

// The calling thread's queue, created on first use. Lock held.
std::shared_ptr<ThreadQueue> CurrentQueue(WindowState& state);

// True (and the error in *error) when a forced failure of op fires now. Lock held.
bool TakeFault(WindowState& state, WindowOp op, platform::DWORD* error);

// The key of the class that `nameOrAtom` names: a class name (compared without regard to the
// case of ASCII letters, as Windows compares class names) or an atom in the pointer's low word.
// False when no such class is registered. Lock held.
bool FindClassKey(WindowState& state, const platform::WCHAR* nameOrAtom, std::u16string* key);

// The window of a handle, or null. Lock held.
WindowRecord* FindWindow(WindowState& state, platform::HWND window);

inline std::uintptr_t HandleValue(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
inline platform::HWND WindowHandle(std::uintptr_t value) { return reinterpret_cast<platform::HWND>(value); }

// Sets the final state of a sent message and wakes its sender. Lock held.
void Complete(SentMessage& sent, SentMessage::State finalState, platform::LRESULT result);

// Ends every message queued on `queue` for `window` (every one, with null): senders get 0.
// Lock held.
void AbortIncoming(ThreadQueue& queue, platform::HWND window);

// Removes a window that is going away without its procedure being called (the thread ended,
// or a reset): its class count, posted messages and waiting sends. Lock held.
void ForgetWindow(WindowState& state, std::uintptr_t window);

// Runs the oldest message sent to `queue` from another thread, releasing the lock for the
// call of the window procedure. Lock held on entry and on return.
void RunOneIncoming(Lock& lock, WindowState& state, ThreadQueue& queue);

// Sends a message to a window of another thread and waits (until `deadline` when one is given)
// for its result, running messages sent to the calling thread meanwhile. Lock held on entry
// and on return.
SendOutcome SendToOtherThread(Lock& lock, WindowState& state, const std::shared_ptr<ThreadQueue>& target,
                              const std::shared_ptr<SentMessage>& sent,
                              const std::chrono::steady_clock::time_point* deadline, platform::LRESULT* result);

// Sends a message to a window of any thread and waits at most `timeout` for its result (on the
// owner thread: a direct call). `payload`, when given, is kept alive until the procedure has
// returned, even after the sender gave up. Lock not held.
SendOutcome SendTimed(platform::HWND window, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                      std::shared_ptr<const std::vector<platform::BYTE>> payload, std::chrono::milliseconds timeout,
                      platform::LRESULT* result);

// Milliseconds since the simulator started, as MSG::time carries it.
platform::DWORD MessageTime();

}  // namespace dw::sim::window_detail
