// The notification dispatcher: one asynchronous task that sleeps on the wake signal, takes
// the oldest waiting event and delivers it under RegistryLock to every subscribed object and
// then to every subscribed function, each with a fresh copy of the record.
//
// What a subscriber throws stays with that one call: the dispatcher catches it, writes an
// error line with the exception's text, and goes on to the next subscriber of the event and
// to the later events. One subscriber's fault (a one-shot C subscriber whose unsubscription
// the library refuses inside a notification, say) never silences the others.
#include "pipeline/dispatcher.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/subscriber_errors.h"
#include "pipeline/subscriber_registry.h"
#include "base/thread_start_fault.h"
#include "pipeline/subscriptions.h"
#include "pipeline/wake_signal.h"

namespace dw {

namespace {

// Set for the lifetime of the loop on the thread that runs it. Cleared on the way out, also
// by an exception, because the task's thread may be a pool worker that runs other work later.
thread_local bool t_inDispatcherLoop = false;

class DispatcherThreadMark {
public:
    DispatcherThreadMark() noexcept { t_inDispatcherLoop = true; }
    ~DispatcherThreadMark() { t_inDispatcherLoop = false; }
    DispatcherThreadMark(const DispatcherThreadMark&) = delete;
    DispatcherThreadMark& operator=(const DispatcherThreadMark&) = delete;
};

// The first entry of a subscriber object's table, as include/devwatch.h lays it out: Notify,
// called with the object itself first.
using NotifyEntry = void (*)(NotificationObject* self, std::int32_t event, UsbInfo* info);

// Calls Notify through the documented layout: the object's first member points at its table,
// whose first entry is Notify. The pointers are read as bytes, so this is the same for every
// object of that layout: a C struct with its table, or a C++ object of any compiler, with or
// without run-time type information. A C++ virtual call through NotificationObject would
// assume the object is a C++ object of this build's own type system (its dynamic type is what
// UBSan's vptr check looks up), which a C host's struct and a host built without RTTI are not.
// On both x64 calling conventions a virtual Notify takes the object as its first argument, as
// the entry here does.
void CallNotify(NotificationObject* object, std::int32_t event, UsbInfo* info) {
    const void* table = nullptr;
    std::memcpy(&table, static_cast<const void*>(object), sizeof table);
    NotifyEntry notify = nullptr;
    std::memcpy(&notify, table, sizeof notify);
    notify(object, event, info);
}

// Subscribers receive the event as the C interface's int32_t: the enumerator's own value.
static_assert(Removed == 0 && Arrived == 1, "the event codes hosts receive");

// Delivers a device event to every subscriber of the eight exports while RegistryLock is held:
// objects first, then functions, each with a copy made just before its own call so that what
// one subscriber writes into its record is never seen by the next. An exception that escapes a subscriber is
// logged and ends only that call. A subscriber cannot change the sets while the lock is held
// (the exports refuse on this thread), so the walks stay valid.
void DeliverToRegistry(const PendingEvent& pending) {
    const auto code = static_cast<std::int32_t>(pending.event);
    CheckedLock hold(RegistryLock());
    UsbInfo scratch;
    for (NotificationObject* object : SubscribedObjects()) {
        scratch = pending.info;
        try {
            CallNotify(object, code, &scratch);
        } catch (...) {
            LogEscapedException("object", reinterpret_cast<std::uintptr_t>(object), code, &pending.info);
        }
    }
    for (NotificationCallback callback : SubscribedCallbacks()) {
        scratch = pending.info;
        try {
            callback(code, &scratch);
        } catch (...) {
            LogEscapedException("function", reinterpret_cast<std::uintptr_t>(callback), code, &pending.info);
        }
    }
}

// A device event goes to the subscribers of the eight exports (under RegistryLock), then to the
// subscriptions of the handle interface (which run with no library lock held); the other
// entries are for subscriptions only.
void Deliver(const PendingEvent& pending) {
    if (pending.kind == PendingKind::kDevice) DeliverToRegistry(pending);
    DeliverToSubscriptions(pending);
}

}  // namespace

Dispatcher& TheDispatcher() {
    static NeverDestroyed<Dispatcher> dispatcher;
    return *dispatcher;
}

void Dispatcher::Loop() {
    const DispatcherThreadMark mark;
    for (;;) {
        TheWakeSignal().Wait();
        if (!running_.load()) return;  // the waiting events stay queued

        const std::optional<PendingEvent> pending = TakeOldestEvent();
        if (pending) Deliver(*pending);  // an empty queue: nothing for this wake-up

        if (const WakeHook hook = wakeHook_.load()) hook(pending.has_value());
        if (!running_.load()) return;
    }
}

void Dispatcher::Start() {
    if (running_.load()) return;
    running_.store(true);
    try {
        // The last task has finished (a stop waited for it, or none was started), so giving
        // up its handle does not wait; one still running is left delivering.
        if (task_.valid() && task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        ThrowIfTestFailsThreadStart();
        task_ = std::async(std::launch::async, [this] { Loop(); });
    } catch (...) {
        running_.store(false);  // no task runs the loop: the next start must start one
        throw;
    }
}

void Dispatcher::Stop() {
    // A subscriber that stops the dispatcher would wait here for its own task forever.
    if (t_inDispatcherLoop) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    if (!running_.load()) return;

    running_.store(false);
    TheWakeSignal().Raise();  // after the flag, so the woken loop always sees it cleared

    if (task_.valid()) {
        try {
            task_.wait();
        } catch (...) {
            // An error while waiting is of no use to the caller: the task is gone either way.
        }
    }
    ClearDeviceLists();
}

void Dispatcher::ForgetAfterFork() noexcept {
    running_.store(false);
    // The future of a task whose thread is gone would wait for it when destroyed or replaced:
    // it is let go of for good.
    if (task_.valid()) new (std::nothrow) std::future<void>(std::move(task_));
    // A delivery under way in the parent held the registry's lock; in the child nobody will
    // release it. The fork inside a notification is the one case where the caller holds it
    // itself, and its delivery releases it as it ends.
    CheckedMutex& registry = RegistryLock();
    if (!registry.HeldByCaller()) {
        if (registry.try_lock()) {
            registry.unlock();
        } else {
            new (&registry) CheckedMutex();
        }
    }
    // The loop was most likely asleep on the wake signal: a condition variable that had a
    // waiter when the process forked blocks whoever signals it in the child, for good. Made
    // afresh, with no wake-up owed.
    new (&TheWakeSignal()) WakeSignal();
    // The same for the subscriptions' lock and the call the delivery was making.
    ForgetSubscriptionCallAfterFork();
    try {
        ClearDeviceLists();
    } catch (...) {
        // Only a lock error can come from here; the next stop empties the lists.
    }
}

bool Dispatcher::OnOwnThread() noexcept { return t_inDispatcherLoop; }

bool Dispatcher::WaitForTaskEndForTesting(std::chrono::milliseconds timeout) {
    return !task_.valid() || task_.wait_for(timeout) == std::future_status::ready;
}

}  // namespace dw
