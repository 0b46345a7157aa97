// Sending a message and waiting for its result. On the owner thread the procedure is called
// directly; from another thread the message waits in the owner's queue until the owner runs it
// inside its message retrieval, while the sender waits (and runs messages sent to itself, so
// two threads sending to each other do not wait forever).
#include <algorithm>

#include "platform/sim/window/state.h"

namespace dw::sim::window_detail {

void RunOneIncoming(Lock& lock, WindowState& state, ThreadQueue& queue) {
    std::shared_ptr<SentMessage> sent = queue.incoming.front();
    queue.incoming.pop_front();
    const WindowRecord* record = FindWindow(state, sent->window);
    if (record == nullptr || record->owner.get() != &queue) {
        Complete(*sent, SentMessage::State::Aborted, 0);
        return;
    }
    platform::WNDPROC proc = record->proc;
    sent->state = SentMessage::State::Running;
    lock.unlock();
    platform::LRESULT result = 0;
    try {
        result = proc(sent->window, sent->message, sent->wParam, sent->lParam);
    } catch (...) {
        lock.lock();
        Complete(*sent, SentMessage::State::Aborted, 0);
        throw;
    }
    lock.lock();
    Complete(*sent, SentMessage::State::Done, result);
}

SendOutcome SendToOtherThread(Lock& lock, WindowState& state, const std::shared_ptr<ThreadQueue>& target,
                              const std::shared_ptr<SentMessage>& sent,
                              const std::chrono::steady_clock::time_point* deadline, platform::LRESULT* result) {
    if (target->ended) return SendOutcome::WindowGone;
    std::shared_ptr<ThreadQueue> self = CurrentQueue(state);
    sent->sender = self;
    target->incoming.push_back(sent);
    target->wake.notify_all();
    for (;;) {
        if (sent->state == SentMessage::State::Done) {
            *result = sent->result;
            return SendOutcome::Handled;
        }
        if (sent->state == SentMessage::State::Aborted) return SendOutcome::WindowGone;
        if (!self->incoming.empty()) {
            RunOneIncoming(lock, state, *self);
            continue;
        }
        if (deadline == nullptr) {
            self->wake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= *deadline) {
            // Not taken in time: a message still waiting is withdrawn; one already running
            // finishes later with nobody waiting for it.
            if (sent->state == SentMessage::State::Queued) {
                auto& waiting = target->incoming;
                waiting.erase(std::remove(waiting.begin(), waiting.end(), sent), waiting.end());
                sent->state = SentMessage::State::Withdrawn;
            }
            sent->sender.reset();
            return SendOutcome::TimedOut;
        }
        self->wake.wait_until(lock, *deadline);
    }
}

SendOutcome SendTimed(platform::HWND window, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                      std::shared_ptr<const std::vector<platform::BYTE>> payload, std::chrono::milliseconds timeout,
                      platform::LRESULT* result) {
    *result = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WindowState& state = State();
    Lock lock(state.lock);
    const WindowRecord* record = FindWindow(state, window);
    if (record == nullptr) return SendOutcome::WindowGone;
    if (record->owner->thread == std::this_thread::get_id()) {
        platform::WNDPROC proc = record->proc;
        lock.unlock();
        *result = proc(window, message, wParam, lParam);
        return SendOutcome::Handled;
    }
    std::shared_ptr<ThreadQueue> owner = record->owner;
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->payload = std::move(payload);
    return SendToOtherThread(lock, state, owner, sent, &deadline, result);
}

}  // namespace dw::sim::window_detail

namespace dw::sim {

SendOutcome SendMessageWithTimeout(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                   platform::LPARAM lParam, std::chrono::milliseconds timeout,
                                   platform::LRESULT* result) {
    platform::LRESULT ignored = 0;
    return window_detail::SendTimed(window, message, wParam, lParam, nullptr, timeout,
                                    result != nullptr ? result : &ignored);
}

}  // namespace dw::sim

namespace dw::platform {

using namespace dw::sim::window_detail;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.sendMessageCalls;
    const WindowRecord* record = FindWindow(state, window);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (record->owner->thread == std::this_thread::get_id()) {
        WNDPROC proc = record->proc;
        lock.unlock();
        return proc(window, message, wParam, lParam);
    }
    std::shared_ptr<ThreadQueue> owner = record->owner;
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    LRESULT result = 0;
    // The window can be destroyed, or its thread end, while the sender waits: then the
    // sender gets 0 instead of waiting forever.
    if (SendToOtherThread(lock, state, owner, sent, nullptr, &result) == sim::SendOutcome::WindowGone) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return result;
}

}  // namespace dw::platform
