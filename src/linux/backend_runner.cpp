#include "linux/backend_runner.h"

#include <utility>

namespace dw::linux_backend {

BackendRunner::BackendRunner(std::unique_ptr<BackendCore> core, std::unique_ptr<EventSource> source,
                             const std::function<void()>& beforeListing)
    : core_(std::move(core)),
      source_(std::move(source)),
      threadWaiter_(source_->NewWaiter()),
      idleWaiter_(source_->NewWaiter()) {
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
        bool readable = false;
        try {
            readable = threadWaiter_->Wait();
        } catch (...) {
            failed_.store(true);
            return;
        }
        if (readable) HandleOne();
    }
}

void BackendRunner::WaitAndHandle() {
    if (failed_.load() || stopping_.load()) {
        idleWaiter_->WaitForInterrupt();
        return;
    }
    bool readable = false;
    try {
        readable = idleWaiter_->Wait();
    } catch (...) {
        failed_.store(true);
        return;
    }
    if (readable) HandleOne();
}

void BackendRunner::Interrupt() noexcept {
    idleWaiter_->Interrupt();
}

void BackendRunner::HandleOne() noexcept {
    CheckedLock hold(turn_);
    std::optional<Uevent> event;
    try {
        event = source_->TakeReady();
    } catch (...) {
        failed_.store(true);
        return;
    }
    if (!event) return;  // the other thread took it
    try {
        core_->Handle(*event);
    } catch (...) {
        // One event that cannot be handled (out of memory) does not end the watching.
    }
}

}  // namespace dw::linux_backend
