// A non-recursive mutex that knows its owner. A thread that locks it while it already holds it
// gets std::system_error with std::errc::resource_deadlock_would_occur at once, instead of
// hanging (which is what std::mutex does in practice). Meets the Lockable requirements, so it
// works with std::lock_guard, std::unique_lock and std::condition_variable_any. It is a
// capability for clang's thread-safety analysis; CheckedLock is the scoped lock the analysis
// understands (the standard's lock types carry no annotations).
#pragma once

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/thread_annotations.h"

namespace dw {

class DW_CAPABILITY("mutex") CheckedMutex {
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock() DW_ACQUIRE() {
        ThrowIfHeldByCaller();
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    bool try_lock() DW_TRY_ACQUIRE(true) {
        ThrowIfHeldByCaller();
        if (!mutex_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }

    void unlock() DW_RELEASE() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

    // True when the calling thread holds the mutex.
    bool HeldByCaller() const noexcept { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    void ThrowIfHeldByCaller() const {
        // Only the owner itself can have stored its own id, so a relaxed read is exact here:
        // another thread's id never equals ours, and our own store is sequenced before.
        if (HeldByCaller()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// Holds a CheckedMutex from construction to destruction, as std::lock_guard does, and may give it
// up and take it again in between (for std::condition_variable_any, which it meets as a
// BasicLockable), as std::unique_lock does. The thread-safety analysis treats the mutex as held
// for the object's whole life.
class DW_SCOPED_CAPABILITY CheckedLock {
public:
    explicit CheckedLock(CheckedMutex& mutex) DW_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~CheckedLock() DW_RELEASE() {
        if (held_) mutex_.unlock();
    }
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

    // For std::condition_variable_any::wait, which unlocks and locks again around its sleep.
    void lock() DW_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() DW_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

private:
    CheckedMutex& mutex_;
    bool held_ = true;
};

}  // namespace dw
