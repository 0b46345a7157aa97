// The device-change watcher: one process-wide Watcher (TheWatcher()) owns the watcher thread,
// the window class registration, the message-only window, the device-notification
// registration, the private-message protocol by which start-up and shut-down drive the thread
// (register, retire), and the worker that reads and reports the changes the window records.
// Start-up waits until the watcher listens for device notifications; shut-down has the window
// destroyed on its own thread, waits until the watcher has left its loop and then ends the
// worker, so that no device-change handling runs after it and no thread is left behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "base/checked_mutex.h"
#include "platform/window_manager.h"
#include "windows/watcher/change_worker.h"
#include "windows/watcher/watcher_thread_state.h"

namespace dw {

class Watcher {
public:
    Watcher() = default;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Starts the worker, holding, and a watcher thread running MessageWindowThread, and returns
    // once that thread has registered for device notifications (or failed to) or has ended.
    // When a watcher from an earlier start still pumps (its registration had failed), no second
    // thread is started: the worker holds again and the watcher is asked to register again, on
    // its own thread. Either way the changes the window records from then on are held until
    // ReleaseHeldChanges. Thread creation failing raises std::system_error; what was started
    // is left for Stop.
    void Start();

    // Start-up's last step: has the worker read and report, in order, the device changes it
    // has held, and every later one as it comes. Returns once the held ones are reported.
    void ReleaseHeldChanges();

    // Shut-down: the notification registration is ended, the window destroyed (on the
    // watcher's own thread when it pumps), the watcher thread joined, the worker ended and the
    // window class unregistered. Each step finds out for itself whether it has anything to do,
    // so that a stop also takes down a start that failed part-way. No device-change handling
    // runs after it returns.
    void Stop();

    // In the child of fork(), whose only thread is the caller: the watcher's threads do not
    // exist there. Forgets them (without joining), the window and every recorded change, and
    // leaves the watcher stopped. The registration the parent made is ended by the child's next
    // start or stop, on an ordinary thread.
    void ForgetAfterFork() noexcept DW_NO_THREAD_SAFETY_ANALYSIS;

    // True when a device-notification registration is stored.
    bool Listening() const noexcept { return registration_.load() != nullptr; }

    // True while a watcher thread exists that Stop has not yet waited for.
    bool ThreadActiveForTesting();

    // The thread side (src/windows/watcher/message_window_thread.cpp).
    //
    // Called by the watcher thread once it listens (registration made or failed), with the
    // window it pumps. Has no effect on a thread Start did not start.
    void NoteListening(platform::HWND window);
    // Registers window for device notifications of every interface class and stores the
    // result (null included), unless a registration is stored already.
    void RegisterForNotifications(platform::HWND window);

    // The watcher's handles, each read and written whole by the watcher thread and by the host
    // thread that starts or stops the library; false and null until a start sets them. The
    // watcher thread reads and sets the first two through these; tests read and set all three.
    std::atomic<bool>& WindowClassRegistered() noexcept { return classRegistered_; }
    std::atomic<platform::HWND>& MessageWindowHandle() noexcept { return window_; }
    std::atomic<platform::HDEVNOTIFY>& DeviceNotificationHandleForTesting() noexcept { return registration_; }

    // The loop state of the thread that pumps the watcher's window, for that thread alone
    // (message_window_thread.cpp).
    WatcherThreadState& ThreadState() noexcept { return threadState_; }

    // The worker the window procedure records the device changes with.
    ChangeWorker& Worker() noexcept { return worker_; }

private:
    enum class Phase {
        kNone,      // no watcher thread
        kStarting,  // started, not yet listening
        kPumping,   // in its message loop
        kEnded,     // has left its loop (or ended before it), not yet joined
    };

    void RunThread();
    void SetPhase(Phase phase);
    void JoinEndedThread() DW_REQUIRES(mutex_);
    void EndMessageWindow();
    void StopThread();
    void EndOrphanedRegistration();

    std::atomic<bool> classRegistered_{false};
    std::atomic<platform::HWND> window_{nullptr};
    std::atomic<platform::HDEVNOTIFY> registration_{nullptr};
    std::atomic<platform::HDEVNOTIFY> orphanedRegistration_{nullptr};  // the parent's, in a forked child
    WatcherThreadState threadState_;
    ChangeWorker worker_;

    CheckedMutex mutex_;
    std::condition_variable_any changed_;
    Phase phase_ DW_GUARDED_BY(mutex_) = Phase::kNone;
    platform::HWND pumped_ DW_GUARDED_BY(mutex_) = nullptr;  // the window the watcher thread pumps
    bool retired_ DW_GUARDED_BY(mutex_) = false;             // that window has been told to retire
    std::thread thread_ DW_GUARDED_BY(mutex_);
};

// The process-wide watcher, built on first use and never destroyed: a watcher still running
// when the process ends must not find it gone.
Watcher& TheWatcher();

}  // namespace dw
