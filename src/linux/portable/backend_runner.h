// The Linux backend running: the present devices listed on the starting thread, then the
// source's events handled as they come until Stop, by whichever of two threads the system wakes
// first: the backend's own thread, which always waits for the source, and the dispatcher's,
// which waits for it too whenever it has nothing to deliver (the runner is the idle work the
// system part lends the dispatcher's wake signal). An event that comes while the dispatcher
// waits is the dispatcher's: it reaches the subscribers on the thread the kernel woke for it,
// with no second thread to wake and no turn to wait for (the backend's thread does not listen
// meanwhile, so the kernel wakes one thread, not two). An event that comes while the
// dispatcher is busy (delivering to a slow subscriber, a burst) is taken by the backend's
// thread, so the present list keeps up with the machine; it is woken once per event that comes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/checked_mutex.h"
#include "base/thread_annotations.h"
#include "linux/portable/backend_core.h"
#include "linux/portable/event_source.h"
#include "pipeline/wake_signal.h"

namespace dw::linux_backend {

class BackendRunner final : public IdleWork {
public:
    // source must be listening already: what happens while the present devices are listed
    // waits in it, so that no device is lost or left behind at start-up. Returns once the
    // arrivals of the present devices are posted and the backend's thread runs.
    // beforeListing, when set, runs first (tests).
    BackendRunner(std::unique_ptr<BackendCore> core, std::unique_ptr<EventSource> source,
                  const std::function<void()>& beforeListing = nullptr);
    ~BackendRunner();

    BackendRunner(const BackendRunner&) = delete;
    BackendRunner& operator=(const BackendRunner&) = delete;

    // Ends the backend's thread and waits for it; events not handled by then are dropped. The
    // runner must have been taken back from the wake signal first. Called from one thread; a
    // second call does nothing.
    void Stop();

    // The idle work: waits for the source with a waiter of its own and handles one event when
    // one comes, or returns when interrupted.
    void WaitAndHandle() override;
    void Interrupt() noexcept override;

private:
    void Run() noexcept;
    // Takes the next event, if the source holds one, and handles it, holding the turn; false
    // when there was none. A source that cannot be read any more ends the watching; what is
    // known stays known.
    bool HandleOne() noexcept;

    CheckedMutex turn_;  // taking an event and handling it, one thread at a time
    std::unique_ptr<BackendCore> core_ DW_GUARDED_BY(turn_);
    std::unique_ptr<EventSource> source_ DW_GUARDED_BY(turn_);
    const std::unique_ptr<SourceWaiter> threadWaiter_;
    const std::unique_ptr<SourceWaiter> idleWaiter_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> idleWaiting_{false};  // the dispatcher's thread waits for the source or handles its event
    std::thread thread_;
};

}  // namespace dw::linux_backend
