// Where the backend's device events come from: the kernel's uevent socket, udev's monitor, or
// a test's list. A source is listening from the moment it is made, so that an event that
// happens while the backend lists the present devices waits in it.
//
// Two threads wait for a source, each with a waiter of its own: the backend's thread and, while
// it has nothing to deliver, the dispatcher's (see BackendRunner). While the dispatcher's thread
// waits the backend's does not listen, so that one thread is woken for an event, not two; they
// take turns, so events are taken and handled one at a time, in the order the source holds them.
#pragma once

#include <memory>
#include <optional>

#include "linux/portable/uevent_message.h"

namespace dw::linux_backend {

// One thread's way to wait for a source.
class SourceWaiter {
public:
    // When Wait returns true.
    enum class Wakes {
        WhileReady,  // whenever the source holds an event
        OnArrival,   // when an event has come since the last wait (or, at the first wait, when
                     // the source holds one)
    };

    virtual ~SourceWaiter() = default;
    SourceWaiter(const SourceWaiter&) = delete;
    SourceWaiter& operator=(const SourceWaiter&) = delete;

    // Waits until the source may hold an event, as the waiter's Wakes says (true), or until
    // Interrupt is called (false). Throws std::system_error when waiting fails (the source
    // cannot be read any more).
    virtual bool Wait() = 0;

    // Waits only for Interrupt: for a thread whose source has failed.
    virtual void WaitForInterrupt() = 0;

    // Ends the wait in progress, or the next one if none is, with false; several calls before
    // a wait end that one wait. Any thread; never blocks.
    virtual void Interrupt() noexcept = 0;

    // OnArrival waiters: whether an event's arrival ends the wait (it does from the start).
    // While not listening, nothing that comes wakes the waiting thread; once listening again,
    // a wait ends at once when the source holds an event, so nothing that came meanwhile is
    // missed. WhileReady waiters always listen and ignore it. Any thread. Throws
    // std::system_error when the waiter cannot be changed.
    virtual void Listen(bool listening) = 0;

protected:
    SourceWaiter() = default;
};

class EventSource {
public:
    virtual ~EventSource() = default;
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // The next event the source holds now, or nothing when it holds none: never waits. One
    // caller at a time. Throws std::system_error when the source cannot be read any more.
    virtual std::optional<Uevent> TakeReady() = 0;

    // A waiter for one thread; any number may wait at once.
    virtual std::unique_ptr<SourceWaiter> NewWaiter(SourceWaiter::Wakes wakes) = 0;

protected:
    EventSource() = default;
};

}  // namespace dw::linux_backend
