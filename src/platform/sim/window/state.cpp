// The shared state of the simulated window manager: thread queues and their end, forced
// failures, accounting and reset.
#include "platform/sim/window/state.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

namespace dw::sim {

namespace window_detail {

namespace {

// Ends the queue of a thread that is exiting. As on Windows, the windows of a thread are
// destroyed when it ends (the procedure is not called: the thread is gone), and a sender
// waiting for one of them gets 0.
void EndThread(const std::shared_ptr<ThreadQueue>& queue) {
    WindowState& state = State();
    Lock lock(state.lock);
    // The handles are collected first because ForgetWindow erases from state.windows, which would
    // invalidate the iterator of a loop still walking that map.
    std::vector<std::uintptr_t> owned;
    for (const auto& [handle, window] : state.windows)
        if (window.owner == queue) owned.push_back(handle);
    for (std::uintptr_t handle : owned) ForgetWindow(state, handle);
    // ForgetWindow has already aborted the sends to each owned window; the null window here takes
    // whatever is left in the queue, so no sender keeps waiting on a thread that is gone.
    AbortIncoming(*queue, nullptr);
    queue->posted.clear();
    queue->quitPending = false;
    queue->ended = true;
    // The map is keyed by the queue's address, so the entry goes while the holder still keeps the
    // queue alive. A SentMessage may hold the queue as its sender for longer.
    state.queues.erase(queue.get());
}

// The end of a thread is seen through a thread-specific key, whose destructor is handed the
// thread's queue itself. (A thread_local object with a destructor would do on Linux, but with
// emulated thread-local storage, as mingw-w64 builds it for devwatch_sim.dll, the object's
// storage may be freed before its destructor runs.)
void EndThreadOfKey(void* holder) {
    auto* queue = static_cast<std::shared_ptr<ThreadQueue>*>(holder);
    EndThread(*queue);
    delete queue;
}

pthread_key_t ThreadExitKey() {
    // The static is initialised once even when threads race here. If creation throws, it stays
    // uninitialised and the next call tries again.
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, EndThreadOfKey) != 0) throw std::runtime_error("pthread_key_create failed");
        return k;
    }();
    return key;
}

thread_local std::shared_ptr<ThreadQueue>* t_queue = nullptr;  // owned by the key

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

}  // namespace

WindowState& State() {
    static WindowState* const state = new WindowState();
    // The comma expression runs the installation once, within the first call of State().
    // ResetWindowManager repeats it explicitly.
    static const bool listenerInstalled = (InstallInterfaceChangeListener(), true);
    static_cast<void>(listenerInstalled);
    return *state;
}

std::shared_ptr<ThreadQueue> CurrentQueue(WindowState& state) {
    if (t_queue == nullptr) {
        // Until release() below, the unique_ptr owns the heap-allocated shared_ptr, so a failed
        // pthread_setspecific frees it and leaves t_queue null for another attempt.
        auto holder = std::make_unique<std::shared_ptr<ThreadQueue>>(std::make_shared<ThreadQueue>());
        (*holder)->thread = std::this_thread::get_id();
        // A key's destructor runs at thread exit only for a non-null value, so this call is what
        // arms EndThread for the calling thread.
        if (pthread_setspecific(ThreadExitKey(), holder.get()) != 0)
            throw std::runtime_error("pthread_setspecific failed");
        state.queues[holder->get()] = *holder;
        t_queue = holder.release();
    }
    return *t_queue;
}

bool TakeFault(WindowState& state, WindowOp op, platform::DWORD* error) {
    FaultRecord& fault = state.faults[static_cast<std::size_t>(op)];
    // With remaining at 2, two calls fail and count down to 0, and the third returns false with
    // *error untouched. A negative count is not decremented, so it fires until it is replaced or
    // cleared.
    if (fault.remaining == 0) return false;
    if (fault.remaining > 0) --fault.remaining;
    *error = fault.error;
    return true;
}

WindowRecord* FindWindow(WindowState& state, platform::HWND window) {
    auto it = state.windows.find(HandleValue(window));
    // Map nodes do not move, so the pointer survives other insertions and erasures, but not the
    // erasure of this window. Use it only under the lock.
    return it == state.windows.end() ? nullptr : &it->second;
}

void Complete(SentMessage& sent, SentMessage::State finalState, platform::LRESULT result) {
    // State and result are set before the wake-up. The sender's condition variable serves other
    // events too, so a waiter has to check the state again.
    sent.state = finalState;
    sent.result = result;
    if (sent.sender) sent.sender->wake.notify_all();
}

void AbortIncoming(ThreadQueue& queue, platform::HWND window) {
    // Messages to keep move to the front in their old order. For window A, the queue [A1, B1, A2]
    // becomes [B1, A1, A2] with keep at A1; A1 and A2 are aborted and [B1] remains.
    auto keep = std::stable_partition(
        queue.incoming.begin(), queue.incoming.end(),
        [window](const std::shared_ptr<SentMessage>& sent) { return window != nullptr && sent->window != window; });
    for (auto it = keep; it != queue.incoming.end(); ++it) Complete(**it, SentMessage::State::Aborted, 0);
    queue.incoming.erase(keep, queue.incoming.end());
}

void ForgetWindow(WindowState& state, std::uintptr_t handle) {
    auto it = state.windows.find(handle);
    if (it == state.windows.end()) return;
    WindowRecord& window = it->second;
    auto cls = state.classes.find(window.classKey);
    // The count is unsigned, so the test for zero keeps it from wrapping to a huge value.
    if (cls != state.classes.end() && cls->second.windows > 0) --cls->second.windows;
    platform::HWND hwnd = WindowHandle(handle);
    if (window.owner) {
        ThreadQueue& owner = *window.owner;
        // Only messages addressed to this window go; those for other windows, or with a null hwnd,
        // stay in order.
        owner.posted.erase(std::remove_if(owner.posted.begin(), owner.posted.end(),
                                          [hwnd](const platform::MSG& m) { return m.hwnd == hwnd; }),
                           owner.posted.end());
        AbortIncoming(owner, hwnd);
        owner.wake.notify_all();  // a GetMessageW for this window must see it gone
    }
    // The erasure comes last because window refers into this entry, and its owner pointer may be
    // what keeps the queue alive.
    state.windows.erase(it);
}

platform::DWORD MessageTime() {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    // The count wraps after 2^32 milliseconds, about 49.7 days: 4294967297 becomes 1. Compare two
    // times by unsigned subtraction.
    return static_cast<platform::DWORD>(static_cast<std::uint64_t>(elapsed.count()) & 0xFFFFFFFFu);
}

}  // namespace window_detail

using namespace window_detail;

void FailWindowOp(WindowOp op, platform::DWORD error, int times) {
    WindowState& state = State();
    Lock lock(state.lock);
    FaultRecord& fault = state.faults[static_cast<std::size_t>(op)];
    fault.error = error;
    // A new setting replaces the previous one for this operation instead of adding to it, and 0
    // disarms it.
    fault.remaining = times < 0 ? kFailAlways : times;
}

void ClearWindowFaults() {
    WindowState& state = State();
    Lock lock(state.lock);
    for (FaultRecord& fault : state.faults) fault = FaultRecord{};
}

WindowManagerStats GetWindowManagerStats() {
    WindowState& state = State();
    Lock lock(state.lock);
    WindowManagerStats stats = state.calls;
    stats.classes = state.classes.size();
    stats.windows = state.windows.size();
    stats.registrations = state.registrations.size();
    // The set counts each owner once: three windows spread over two threads give windowThreads 2.
    std::set<const ThreadQueue*> owners;
    for (const auto& entry : state.windows) owners.insert(entry.second.owner.get());
    stats.windowThreads = owners.size();
    stats.postedWaiting = 0;
    stats.sentWaiting = 0;
    for (const auto& entry : state.queues) {
        if (auto queue = entry.second.lock()) {
            stats.postedWaiting += queue->posted.size();
            stats.sentWaiting += queue->incoming.size();
        }
    }
    return stats;
}

void ResetWindowManager() {
    {
        WindowState& state = State();
        Lock lock(state.lock);
        while (!state.windows.empty()) ForgetWindow(state, state.windows.begin()->first);
        // Classes are cleared after the windows, since ForgetWindow still lowers the counts kept
        // in them.
        state.classes.clear();
        state.registrations.clear();
        // The queues themselves stay registered, because their threads are still running and go on
        // using them through t_queue.
        for (const auto& entry : state.queues) {
            if (auto queue = entry.second.lock()) {
                queue->posted.clear();
                queue->quitPending = false;
                AbortIncoming(*queue, nullptr);
                queue->wake.notify_all();
            }
        }
        for (FaultRecord& fault : state.faults) fault = FaultRecord{};
        state.calls = WindowManagerStats{};
        state.deviceChangeTimeout = kDefaultDeviceChangeTimeout;
    }
    // The inner block has released the lock by now, so the listener is installed without holding
    // it.
    InstallInterfaceChangeListener();
}

void SetDeviceChangeTimeout(std::chrono::milliseconds timeout) {
    WindowState& state = State();
    Lock lock(state.lock);
    state.deviceChangeTimeout =
        timeout < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : timeout;
}

std::chrono::milliseconds GetDeviceChangeTimeout() {
    WindowState& state = State();
    Lock lock(state.lock);
    return state.deviceChangeTimeout;
}

}  // namespace dw::sim
