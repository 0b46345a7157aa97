// Start-up and shut-down over the backend (api/backend.h), by reference: devwatch_open and
// devwatch_close count references, DW_Init and DW_Uninit hold one of their own, and the library
// runs while any is held. The first reference starts it: the backend listens for device changes
// before anything is listed, every present device of the four watched classes is reported as an
// arrival, the dispatcher starts and then the backend handles the changes that came while the
// listing ran. The last one stops it, in the order a host can rely on: notifications ended (on
// Windows: window gone, class unregistered), dispatcher stopped, known devices forgotten. A
// start that fails part-way is taken down the same way before its error goes on. On POSIX
// systems the child of a fork() finds the library stopped.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>

#if defined(__unix__)
#include <pthread.h>
#endif

#include "api/backend.h"
#include "api/export_status.h"
#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "devwatch.h"
#include "devwatch_api.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"

namespace dw {
namespace {

// Serialises starts and stops: one thread at a time brings the library to what its references
// ask for (SettleLocked), so that two listings never race on the known-device cache and two
// watchers never on one window. Never taken on the dispatcher's thread, so a stop that waits
// for the dispatcher cannot wait for a start that waits for this lock.
CheckedMutex& LifecycleLock() {
    static NeverDestroyed<CheckedMutex> lock;
    return *lock;
}

// The references: those of devwatch_open and DW_Init's own. Held only to read or change them,
// with no other lock taken meanwhile.
struct References {
    CheckedMutex lock;
    long opens DW_GUARDED_BY(lock) = 0;
    bool initHeld DW_GUARDED_BY(lock) = false;
    // Host threads that gave back the last reference and have not yet brought the library
    // down: a new reference must not take the quick way while one of them is on its way.
    int stopsUnderWay DW_GUARDED_BY(lock) = 0;

    bool Held() const DW_REQUIRES(lock) { return opens > 0 || initHeld; }
};

References& TheReferences() {
    static NeverDestroyed<References> references;
    return *references;
}

bool Referenced() {
    References& refs = TheReferences();
    CheckedLock hold(refs.lock);
    return refs.Held();
}

// Set when a start has completed with its device-notification registration made, cleared by
// every stop: the quick test of a new reference. The registration itself is made before the
// listing, so it cannot tell a completed start from one still listing.
std::atomic<bool> g_started{false};

// Set when a start has finished, whether or not its registration was made; cleared by every
// stop before anything is taken down. On the dispatcher's thread it tells a start that is
// still delivering its arrivals (refused) from one that is done (DW_Init returns at once).
std::atomic<bool> g_startFinished{false};

// Counts the cancellations of the requests in flight that a thread giving back the last
// reference made before it took the lifecycle lock. A start whose listing saw one reports
// nothing of it (its records may lack what the devices were cut off from saying); a running
// library that was referenced again meanwhile lets requests go out again.
std::atomic<std::uint64_t> g_cancellations{0};
std::uint64_t g_cancellationsSeenByStart = 0;  // under the lifecycle lock

// Every step of a stop, in order. Each step finds out for itself whether it has anything to do,
// so that it also takes down a start that failed part-way.
void StopEverything() {
    g_started.store(false);
    g_startFinished.store(false);
    // Once the backend has stopped watching, no device-change handling can run any more, so
    // the known devices may be forgotten below.
    backend::StopWatching();
    TheDispatcher().Stop();
    // No library thread is left: the host may unload the library now.
    backend::ForgetDevices();
}

// One start. False when the references were given back (or the requests cancelled) meanwhile:
// it then reports nothing of its listing and leaves the rest for SettleLocked to take down.
bool StartOnce() {
    // The backend listens for device changes before anything is listed, and holds what it is
    // told of until the listing has been reported: a device that comes or goes while the
    // listing runs is neither missed nor left behind. It allows requests to devices again.
    backend::StartWatching();
    const std::uint64_t cancellations = g_cancellations.load();
    if (!Referenced()) return false;

    // Every listing is complete before the first event is reported.
    BeginStartReport();
    const backend::ListedCounts listed = backend::ListAndReport();

    if (!Referenced() || g_cancellations.load() != cancellations) {
        // Its requests may have been cancelled, so the records may lack what the devices did
        // not get to say: none of them is delivered.
        ClearDeviceLists();
        DW_LOG(Info, "start", "a stop came during the listing: the start ends without reporting it");
        return false;
    }
    // The subscriptions that asked for it hear the enumerated event after these arrivals.
    EndStartReport();

    // A dispatcher that could not be started leaves no task behind; the next start starts one.
    TheDispatcher().Start();

    // The changes held are handled in order after the initial arrivals, and every later one as
    // it comes.
    backend::ReleaseHeldChanges();
    g_cancellationsSeenByStart = cancellations;

    // A start whose backend could not register is done, but the next start tries again.
    const bool listening = backend::Listening();
    g_started.store(listening);
    g_startFinished.store(true);
    DW_LOG(Info, "start", "started: ", listed.usbDevices, " usb, ", listed.comPorts, " com, ", listed.hidDevices,
           " hid, ", listed.captureDevices, " capture entries listed",
           listening ? "" : "; no device notifications (the next start registers again)");
    return true;
}

// Brings the library to what the references ask for, under the lifecycle lock on a host thread:
// started while any is held, stopped otherwise. It goes on until the two agree: a callback may
// take a reference while a stop waits for it, and that stop then starts the library again. A
// start that fails is taken down before its error goes on.
void SettleLocked() {
    for (;;) {
        if (!Referenced()) {
            backend::CancelRequestsInFlight();
            StopEverything();
            if (Referenced()) continue;
            return;
        }
        if (g_started.load()) {
            // A stop cancelled the requests in flight, and then found the library referenced.
            const std::uint64_t cancellations = g_cancellations.load();
            if (cancellations != g_cancellationsSeenByStart) {
                backend::AllowRequests();
                g_cancellationsSeenByStart = cancellations;
            }
            return;
        }
        // What a start cut short left behind is taken down first; a finished start whose
        // registration failed is started again over itself (it lists and registers again).
        if (!g_startFinished.load()) StopEverything();
        try {
            if (StartOnce()) return;
        } catch (...) {
            DW_LOG(Error, "start", "the start failed and was taken down");
            // A thread that could not be created, memory that could not be had: nothing of the
            // failed start stays behind (no thread, window, registration, listed device or
            // waiting event), so the next start starts afresh. The dispatcher is the last thread
            // a start starts, so a start whose thread could not be created has delivered nothing.
            StopEverything();
            ClearDeviceLists();
            throw;
        }
    }
}

#if defined(__unix__)
// Makes a lock a thread of the parent held afresh in the child of fork().
void FreeAfterFork(CheckedMutex& lock) noexcept {
    if (lock.HeldByCaller()) return;
    if (lock.try_lock()) {
        lock.unlock();
    } else {
        new (&lock) CheckedMutex();
    }
}

// In the child of fork() only the thread that forked exists: the library's threads, and
// whatever locks they held, stayed behind in the parent. The child finds the library stopped,
// without waiting for any of them; the references its components took in the parent are still
// theirs, and the next start (a DW_Init or an open) starts it afresh. The parent goes on as it
// was.
void AfterForkInChild() noexcept DW_NO_THREAD_SAFETY_ANALYSIS {
    FreeAfterFork(LifecycleLock());
    References& refs = TheReferences();
    FreeAfterFork(refs.lock);
    refs.stopsUnderWay = 0;
    g_started.store(false);
    g_startFinished.store(false);
    TheDispatcher().ForgetAfterFork();
    backend::ForgetAfterFork();
}

void HandleForks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AfterForkInChild); });
}
#else
void HandleForks() {}
#endif

void Settle() {
    HandleForks();
    std::lock_guard<CheckedMutex> serialised(LifecycleLock());
    SettleLocked();
}

// Takes a reference on a host thread (DW_Init's own, or an open's) and returns once the library
// is started. When the start fails, the reference is given back and the error goes on.
void TakeReference(bool init) {
    References& refs = TheReferences();
    bool taken = false;
    {
        CheckedLock hold(refs.lock);
        if (init) {
            taken = !refs.initHeld;
            refs.initHeld = true;
        } else {
            ++refs.opens;
            taken = true;
        }
        if (g_started.load() && refs.stopsUnderWay == 0) return;
    }
    try {
        Settle();
    } catch (...) {
        if (taken) {
            CheckedLock hold(refs.lock);
            if (init) {
                refs.initHeld = false;
            } else {
                --refs.opens;
            }
        }
        throw;
    }
}

enum class GiveBack { kNotHeld, kOthersRemain, kLast };

// Gives back DW_Init's reference or an open's. Inside a callback the last one is not given back.
GiveBack DropReference(bool init, bool inCallback) {
    References& refs = TheReferences();
    CheckedLock hold(refs.lock);
    if (init) {
        refs.initHeld = false;
    } else {
        if (refs.opens == 0) return GiveBack::kNotHeld;
        if (inCallback && refs.opens == 1 && !refs.initHeld) return GiveBack::kLast;
        --refs.opens;
        if (inCallback) return GiveBack::kOthersRemain;
    }
    if (refs.Held()) return GiveBack::kOthersRemain;
    ++refs.stopsUnderWay;
    return GiveBack::kLast;
}

// On a host thread that gave back the last reference: stops the library, unless a reference
// is taken again before the stop (the library then goes on), or during it (it is started
// again). A start in progress reading a device that does not answer ends at once: its requests
// are cancelled before the lifecycle lock is waited for. A start again that fails is logged;
// the library is then stopped, and the next reference starts it.
void StopUnreferenced() {
    References& refs = TheReferences();
    if (!g_started.load()) {
        backend::CancelRequestsInFlight();
        g_cancellations.fetch_add(1);
    }
    try {
        Settle();
    } catch (...) {
        StatusOfCurrentException("starting again for a reference taken during the stop");
    }
    CheckedLock hold(refs.lock);
    --refs.stopsUnderWay;
}

void RefuseOnDispatcherThread() {
    if (OnDispatcherThread()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
}

}  // namespace
}  // namespace dw

extern "C" DW_API void DW_Init(void) {
    using namespace dw;
    if (OnDispatcherThread()) {
        // Inside a notification, so a start has run as far as its dispatcher at least. When it
        // has finished (one whose registration failed included), or its registration exists
        // (it is still reporting its listing, whose arrivals these are), this is a second
        // DW_Init while started: it returns at once, holding DW_Init's reference. The lifecycle
        // lock is never taken here, so a failed registration is tried again by the next start
        // on a host thread. Otherwise (a stop is taking the library down) a start here would
        // run beside the stop that waits for this very notification: refused, as the stop is
        // refused here.
        if (!(g_started.load() || g_startFinished.load() || backend::Listening())) RefuseOnDispatcherThread();
        References& refs = TheReferences();
        CheckedLock hold(refs.lock);
        refs.initHeld = true;
        return;
    }
    DW_LOG(Info, "start", "DW_Init");
    TakeReference(true);
}

extern "C" DW_API void DW_Uninit(void) {
    using namespace dw;
    // From inside a notification the stop would wait for the task that is calling it; refuse
    // before anything is torn down.
    RefuseOnDispatcherThread();
    DW_LOG(Info, "start", "DW_Uninit");
    if (DropReference(true, false) != GiveBack::kLast) return;
    StopUnreferenced();
    DW_LOG(Info, "start", "stopped");
}

extern "C" DW_API int32_t devwatch_open(void) {
    using namespace dw;
    return StatusOf("devwatch_open", [] {
        if (OnDispatcherThread()) {
            // The library runs: this callback is one of its deliveries. Should a stop on
            // another thread be waiting for it, that stop sees the reference and starts again.
            References& refs = TheReferences();
            CheckedLock hold(refs.lock);
            ++refs.opens;
            return DEVWATCH_OK;
        }
        TakeReference(false);
        return DEVWATCH_OK;
    });
}

extern "C" DW_API int32_t devwatch_close(void) {
    using namespace dw;
    return StatusOf("devwatch_close", [] {
        const bool inCallback = OnDispatcherThread();
        switch (DropReference(false, inCallback)) {
            case GiveBack::kNotHeld: return DEVWATCH_ERROR_NOT_STARTED;
            case GiveBack::kOthersRemain: return DEVWATCH_OK;
            case GiveBack::kLast: break;
        }
        // The stop would wait for the callback that is calling it: the reference is kept.
        if (inCallback) return DEVWATCH_ERROR_IN_CALLBACK;
        StopUnreferenced();
        return DEVWATCH_OK;
    });
}
