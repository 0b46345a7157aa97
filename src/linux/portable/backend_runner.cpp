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

BackendRunner::~BackendRunner() {
    Stop();
}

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
        // An event that came while the dispatcher's thread waits for the source is its own:
        // the kernel woke it too, and it takes the event without waiting for a turn. Otherwise
        // this thread takes everything there is (what came meanwhile included).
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
    bool readable = false;
    try {
        readable = idleWaiter_->Wait();
    } catch (...) {
        failed_.store(true);
    }
    // Busy from here on: what comes now is the backend's thread's.
    idleWaiting_.store(false);
    if (readable) HandleOne();
}

void BackendRunner::Interrupt() noexcept {
    idleWaiter_->Interrupt();
}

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
