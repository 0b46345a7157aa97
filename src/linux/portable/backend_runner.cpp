#include "linux/portable/backend_runner.h"

#include <utility>

namespace dw::linux_backend {

BackendRunner::BackendRunner(std::unique_ptr<BackendCore> core, std::unique_ptr<EventSource> source,
                             const std::function<void()>& beforeListing)
    : core_(std::move(core)),
      source_(std::move(source)),
      threadWaiter_(source_->NewWaiter(SourceWaiter::Wakes::OnArrival)),
      idleWaiter_(source_->NewWaiter(SourceWaiter::Wakes::WhileReady)) {
    if (beforeListing) beforeListing();
    {
        CheckedLock hold(turn_);
        core_->ListPresent();
    }
    thread_ = std::thread([this] { Run(); });
}

BackendRunner::~BackendRunner() { Stop(); }

void BackendRunner::Stop() {
    stopping_.store(true);
    threadWaiter_->Interrupt();
    if (thread_.joinable()) thread_.join();
}

void BackendRunner::Run() noexcept {
    while (!stopping_.load() && !failed_.load()) {
        try {
            if (!threadWaiter_->Wait()) continue;
        } catch (...) {
            failed_.store(true);
            return;
        }
        // While the dispatcher's thread waits for the source, or handles what it was woken for,
        // the event is its own: this thread is not listening then, and was woken only by a
        // message that came as the dispatcher began to wait. Otherwise this thread takes
        // everything there is (what came meanwhile included).
        if (idleWaiting_.load()) continue;
        while (!stopping_.load() && HandleOne()) {
        }
    }
}

void BackendRunner::WaitAndHandle() {
    if (failed_.load() || stopping_.load()) {
        idleWaiter_->WaitForInterrupt();
        return;
    }
    idleWaiting_.store(true);
    // What comes while this thread waits wakes this thread only. Should the backend's thread
    // stay listening, it is woken too and leaves the event alone (idleWaiting_).
    try {
        threadWaiter_->Listen(false);
    } catch (...) {
    }
    bool readable = false;
    try {
        readable = idleWaiter_->Wait();
    } catch (...) {
        failed_.store(true);
    }
    if (readable) HandleOne();
    // Busy from here on: what comes now is the backend's thread's, and so is what came while
    // this thread handled its event (listening again reports it at once).
    idleWaiting_.store(false);
    try {
        threadWaiter_->Listen(true);
    } catch (...) {
        failed_.store(true);
    }
}

void BackendRunner::Interrupt() noexcept { idleWaiter_->Interrupt(); }

bool BackendRunner::HandleOne() noexcept {
    CheckedLock hold(turn_);
    std::optional<Uevent> event;
    try {
        event = source_->TakeReady();
    } catch (...) {
        failed_.store(true);
        return false;
    }
    if (!event) return false;  // none, or the other thread took it
    try {
        core_->Handle(*event);
    } catch (...) {
        // One event that cannot be handled (out of memory) does not end the watching.
    }
    return true;
}

}  // namespace dw::linux_backend
