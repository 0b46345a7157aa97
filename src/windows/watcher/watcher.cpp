// The watcher's lifecycle, shared by start-up, shut-down and the watcher thread itself.
#include "windows/watcher/watcher.h"

#include <mutex>
#include <new>

#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "base/thread_start_fault.h"
#include "platform/win_types.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/message_window_thread.h"
#include "windows/watcher/window_messages.h"

namespace dw {

Watcher& TheWatcher() {
    static NeverDestroyed<Watcher> watcher;
    return *watcher;
}

void Watcher::SetPhase(Phase phase) {
    {
        CheckedLock lock(mutex_);
        phase_ = phase;
    }
    changed_.notify_all();
}

void Watcher::RunThread() {
    try {
        MessageWindowThread();
    } catch (...) {
        // Nothing escapes the thread; it ends as if its loop had ended.
    }
    SetPhase(Phase::kEnded);
}

// Waits until the watcher has ended and joins it. The caller holds the mutex, which is given up
// while the thread is joined and held again on return.
void Watcher::JoinEndedThread() {
    while (phase_ != Phase::kEnded) changed_.wait(mutex_);
    std::thread ended = std::move(thread_);
    phase_ = Phase::kNone;
    pumped_ = nullptr;
    retired_ = false;
    mutex_.unlock();
    try {
        ended.join();
    } catch (...) {
        mutex_.lock();  // the caller's lock goes on holding it
        throw;
    }
    mutex_.lock();
}

void Watcher::NoteListening(platform::HWND window) {
    {
        CheckedLock lock(mutex_);
        // Only the thread Start started: Start holds the mutex from before that thread exists
        // until it waits, so thread_ names it by the time it gets here.
        if (thread_.get_id() != std::this_thread::get_id()) return;
        pumped_ = window;
        phase_ = Phase::kPumping;
    }
    changed_.notify_all();
}

void Watcher::RegisterForNotifications(platform::HWND window) {
    if (registration_.load() != nullptr) return;
    platform::DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(platform::DEV_BROADCAST_DEVICEINTERFACE_W);
    filter.dbcc_devicetype = platform::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = platform::GUID{};
    filter.dbcc_name[0] = 0;
    // A null result is stored as it comes: the loop pumps anyway and a later start may retry.
    const platform::HDEVNOTIFY registration = platform::RegisterDeviceNotificationW(
        window, &filter, platform::DEVICE_NOTIFY_WINDOW_HANDLE | platform::DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (registration == nullptr) {
        DW_LOG(Error, "watcher", "the window cannot be registered for device notifications (error ",
               Hex{platform::GetLastError()}, "): no device changes will be heard until a later start registers it");
    }
    registration_.store(registration);
}

void Watcher::Start() {
    EndOrphanedRegistration();
    // The worker holds what the window records from its first message on: DW_Init lists the
    // present devices once the watcher listens, and the changes of the listing's time are
    // reported only after the listing.
    worker_.Start();
    worker_.Hold();
    CheckedLock lock(mutex_);
    if (phase_ == Phase::kPumping) {
        const platform::HWND window = pumped_;
        lock.unlock();
        if (platform::IsWindow(window))
            platform::SendMessageW(window, kRegisterNotificationsMessage, PrivateMessageToken(), 0);
        return;
    }
    if (thread_.joinable()) JoinEndedThread();

    phase_ = Phase::kStarting;
    pumped_ = nullptr;
    retired_ = false;
    try {
        ThrowIfTestFailsThreadStart();
        thread_ = std::thread([this] { RunThread(); });
    } catch (...) {
        phase_ = Phase::kNone;
        throw;
    }
    while (phase_ == Phase::kStarting) changed_.wait(lock);
}

void Watcher::ReleaseHeldChanges() { worker_.ReleaseHeldChanges(); }

// Shut-down's window step: when the stored handle names a window that exists, the watcher is
// told to leave its loop and destroy it on its own thread (with no watcher pumping, it is
// destroyed here) and the handle is cleared. A stored handle whose window no longer exists is
// left as it is. The window is gone once StopThread has returned.
void Watcher::EndMessageWindow() {
    const platform::HWND stored = window_.load();
    if (stored == nullptr || !platform::IsWindow(stored)) return;

    bool pumping = false;
    {
        CheckedLock lock(mutex_);
        pumping = phase_ == Phase::kPumping;
        if (pumping && stored == pumped_) retired_ = true;
    }
    if (pumping) {
        // The watcher leaves its loop and then destroys the window on its own thread;
        // StopThread waits for that.
        platform::SendMessageW(stored, kRetireWindowMessage, PrivateMessageToken(), 0);
    } else {
        platform::DestroyWindow(stored);
    }
    window_.store(nullptr);
}

// Makes a watcher that still pumps leave its loop and waits until the watcher thread has ended.
// Returns at once when there is no watcher thread.
void Watcher::StopThread() {
    CheckedLock lock(mutex_);
    if (!thread_.joinable()) return;
    if (phase_ == Phase::kPumping && !retired_) {
        // The window step did not reach the watcher's own window (the stored handle named
        // another one, or none): retire the window it pumps.
        retired_ = true;
        const platform::HWND window = pumped_;
        lock.unlock();
        if (platform::IsWindow(window)) platform::SendMessageW(window, kRetireWindowMessage, PrivateMessageToken(), 0);
        lock.lock();
    }
    JoinEndedThread();
}

void Watcher::Stop() {
    const platform::HDEVNOTIFY registration = registration_.load();
    if (registration != nullptr) {
        platform::UnregisterDeviceNotification(registration);
        registration_.store(nullptr);
    }

    EndOrphanedRegistration();

    // The window is destroyed on the watcher thread, which then leaves its loop; once it has,
    // no change is recorded any more, and once the worker has ended no device-change handling
    // can run.
    EndMessageWindow();
    StopThread();
    worker_.Stop();

    if (classRegistered_.load()) {
        platform::UnregisterClassW(kMessageWindowClassName, platform::GetCurrentProcess());
        classRegistered_.store(false);
    }
}

void Watcher::EndOrphanedRegistration() {
    const platform::HDEVNOTIFY orphaned = orphanedRegistration_.exchange(nullptr);
    if (orphaned != nullptr) platform::UnregisterDeviceNotification(orphaned);
}

void Watcher::ForgetAfterFork() noexcept {
    // The lock may have been held by a thread that is gone, and a joinable std::thread that is
    // destroyed ends the process: both are made afresh over the old ones, left as they were.
    new (&mutex_) CheckedMutex();
    new (&changed_) std::condition_variable_any();
    new (&thread_) std::thread();
    phase_ = Phase::kNone;
    pumped_ = nullptr;
    retired_ = false;
    threadState_ = WatcherThreadState{};
    // The window belongs to a thread that is gone; the registration is the parent's, and the
    // next start or stop ends it in this process, where no lock of the platform can be held
    // by a thread that does not exist.
    window_.store(nullptr);
    orphanedRegistration_.store(registration_.exchange(nullptr));
    worker_.ForgetAfterFork();
}

bool Watcher::ThreadActiveForTesting() {
    CheckedLock lock(mutex_);
    return thread_.joinable();
}

}  // namespace dw
