// Start-up and shut-down over the backend (api/backend.h): DW_Init has the backend listen for
// device changes before anything is listed, report every present device of the four watched
// classes as an arrival, starts the dispatcher and then has the backend handle the changes that
// came while the listing ran; DW_Uninit takes everything down again in the order a host can
// rely on: notifications ended (on Windows: window gone, class unregistered), dispatcher
// stopped, known devices forgotten. A start that fails part-way is taken down the same way
// before its error goes on. On POSIX systems the child of a fork() finds the library stopped.
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

#if defined(__unix__)
#include <pthread.h>
#endif

#include "api/backend.h"
#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"

namespace dw {
namespace {

// Serialises starts and stops. Hosts are not to call them at the same time, but one that does
// (two threads starting at once, say) gets one after the other instead of two listings racing
// on the known-device cache and two watchers on one window. Never taken on the dispatcher's
// thread (both refuse there first), so a stop that waits for the dispatcher cannot wait for a
// start that waits for this lock.
CheckedMutex& LifecycleLock() {
    static NeverDestroyed<CheckedMutex> lock;
    return *lock;
}

// Set when a start has completed with its device-notification registration made, cleared by
// every stop: the quick test of DW_Init. The registration itself is made before the listing,
// so it cannot tell a completed start from one still listing; a DW_Init that meets one still
// running must wait for it (or, on the dispatcher's thread, be refused), not return at once.
std::atomic<bool> g_started{false};

// Set when a start has finished, whether or not its registration was made; cleared by every
// stop before anything is taken down. On the dispatcher's thread it tells a start that is
// still delivering its arrivals (refused) from one that is done (DW_Init returns at once).
std::atomic<bool> g_startFinished{false};

// The number of DW_Uninit calls that have cancelled the requests in flight and wait for the
// lifecycle lock. A start that sees one after it has allowed requests again cancels them once
// more, and reports nothing of its listing: the stop that waits for it takes it down at once.
std::atomic<int> g_stopsWaiting{0};

class StopWaiting {
public:
    StopWaiting() noexcept { g_stopsWaiting.fetch_add(1); }
    ~StopWaiting() { g_stopsWaiting.fetch_sub(1); }
    StopWaiting(const StopWaiting&) = delete;
    StopWaiting& operator=(const StopWaiting&) = delete;
};

bool AStopWaits() noexcept { return g_stopsWaiting.load() > 0; }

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

void Start() {
    // The backend listens for device changes before anything is listed, and holds what it is
    // told of until the listing has been reported: a device that comes or goes while the
    // listing runs is neither missed nor left behind.
    backend::StartWatching();
    // StartWatching allowed requests again; a stop that cancelled them before may be waiting.
    if (AStopWaits()) backend::CancelRequestsInFlight();

    // Every listing is complete before the first event is reported.
    const backend::ListedCounts listed = backend::ListAndReport();

    if (AStopWaits()) {
        // Its requests were cancelled, so the records may lack what the devices did not get to
        // say: none of them is delivered, and the stop that waits takes the start down.
        ClearDeviceLists();
        DW_LOG(Info, "start", "a stop waits: the start ends without reporting its listing");
        return;
    }

    // A dispatcher that could not be started leaves no task behind; the next start starts one.
    TheDispatcher().Start();

    // The changes held are handled in order after the initial arrivals, and every later one as
    // it comes.
    backend::ReleaseHeldChanges();

    // A start whose backend could not register is done, but the next DW_Init tries again.
    const bool listening = backend::Listening();
    g_started.store(listening);
    g_startFinished.store(true);
    DW_LOG(Info, "start", "started: ", listed.usbDevices, " usb, ", listed.comPorts, " com, ", listed.hidDevices,
           " hid, ", listed.captureDevices, " capture entries listed",
           listening ? "" : "; no device notifications (the next DW_Init registers again)");
}

void RefuseOnDispatcherThread() {
    if (OnDispatcherThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
}

#if defined(__unix__)
// In the child of fork() only the thread that forked exists: the library's threads, and
// whatever locks they held, stayed behind in the parent. The child finds the library stopped,
// without waiting for any of them (a DW_Uninit from an atexit handler returns, DW_Init starts
// afresh); the parent goes on as it was.
void AfterForkInChild() noexcept {
    CheckedMutex& lifecycle = LifecycleLock();
    if (!lifecycle.HeldByCaller()) {
        // Held by a thread of the parent (a start or stop was under way): made afresh.
        if (lifecycle.try_lock()) {
            lifecycle.unlock();
        } else {
            new (&lifecycle) CheckedMutex();
        }
    }
    g_started.store(false);
    g_startFinished.store(false);
    g_stopsWaiting.store(0);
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

}  // namespace
}  // namespace dw

extern "C" DW_API void DW_Init(void) {
    using namespace dw;
    if (g_started.load()) return;
    if (OnDispatcherThread()) {
        // Inside a notification, so a start has run as far as its dispatcher at least. When it
        // has finished (one whose registration failed included), or its registration exists
        // (it is still reporting its listing, whose arrivals these are), this is a second
        // DW_Init while started: it returns at once. The lifecycle lock is never taken here, so
        // a failed registration is tried again by the next DW_Init on a host thread. Otherwise
        // (a stop is taking the library down) a start here would run beside the stop that waits
        // for this very notification: refused, as the stop is refused here.
        if (g_startFinished.load() || backend::Listening()) return;
        RefuseOnDispatcherThread();
    }
    HandleForks();
    std::lock_guard<CheckedMutex> serialised(LifecycleLock());
    // A start that ran while this one waited for the lock may have completed.
    if (g_started.load()) return;

    DW_LOG(Info, "start", "DW_Init");
    try {
        Start();
    } catch (...) {
        DW_LOG(Error, "start", "the start failed and was taken down");
        // A thread that could not be created, memory that could not be had: nothing of the
        // failed start stays behind (no thread, window, registration, listed device or waiting
        // event), so the next DW_Init starts afresh. The dispatcher is the last thread a start
        // starts, so a start whose thread could not be created has delivered nothing.
        StopEverything();
        ClearDeviceLists();
        throw;
    }
}

extern "C" DW_API void DW_Uninit(void) {
    using namespace dw;
    // From inside a notification the stop would wait for the task that is calling it; refuse
    // before anything is torn down.
    RefuseOnDispatcherThread();
    // A request to a device the backend is waiting on ends now instead of at its deadline, and
    // no new one is sent while the backend is taken down. This is done before the lifecycle
    // lock is taken: a start in progress (reading a device that does not answer, say) holds it,
    // and ends at once once its requests fail.
    const StopWaiting waiting;
    backend::CancelRequestsInFlight();
    std::lock_guard<CheckedMutex> serialised(LifecycleLock());
    DW_LOG(Info, "start", "DW_Uninit");
    // Cancelled again: the start that held the lock may have allowed requests after the first.
    backend::CancelRequestsInFlight();
    StopEverything();
    DW_LOG(Info, "start", "stopped");
}
