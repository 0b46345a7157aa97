// The watcher's worker: the window procedure only records each device change (event, interface
// path, interface class) here and returns, so that no device can keep the window from hearing
// the next message; the worker reads the arrivals, several of them side by side on reader
// threads of its own, and reports every change in the order its message came (the worker's
// thread or a reader, one at a time). During a start
// it holds the changes (records them, reads and reports nothing) until the start has reported
// its listing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/checked_mutex.h"
#include "base/thread_annotations.h"
#include "windows/assembly/device_changes.h"
#include "windows/discovery/device_entry.h"

namespace dw {

// How many arrivals are read at once at most, each on a reader thread: changes of different
// interface paths are read side by side, so that a device that does not answer costs its own
// deadline and not one for every device whose message came after it.
constexpr std::size_t kConcurrentArrivalReads = 16;
// How long a reader thread with nothing to read waits for the next arrival before it ends.
constexpr std::chrono::seconds kReaderIdleTime{5};

class ChangeWorker {
public:
    ChangeWorker() = default;
    ChangeWorker(const ChangeWorker&) = delete;
    ChangeWorker& operator=(const ChangeWorker&) = delete;

    // Starts the worker's thread, holding. Thread creation failing raises std::system_error and
    // leaves nothing started. Does nothing when it runs already.
    void Start();

    // From now on nothing is reported until ReleaseHeldChanges; returns once no report is under
    // way, so that the caller may use the known-device cache.
    void Hold();

    // Appends one change, in message order; never waits for a device. Throws std::bad_alloc
    // (the change is then not recorded).
    void Record(DeviceChange change);

    // Lets the worker read and report what it holds, in order, and every later change as it
    // comes; returns once every change recorded before the call has been reported (at once
    // when the worker does not run).
    void ReleaseHeldChanges();

    // Ends the worker: changes not yet reported are dropped, reads under way are waited for
    // (a stop has cancelled their requests) and every thread of the worker is joined. No
    // change is reported after it returns. Does nothing when the worker does not run.
    void Stop();

    // In the child of fork(): the worker's threads do not exist there. Forgets them (without
    // joining) and every recorded change, and leaves the worker stopped. The caller is the
    // child's only thread.
    void ForgetAfterFork() noexcept DW_NO_THREAD_SAFETY_ANALYSIS;

    // True while the worker's thread runs.
    bool RunningForTesting();

    // Waits at most timeout until every change recorded before the call has been reported (or
    // dropped), or the worker has stopped; true when it has. While the worker holds, the held
    // changes are not waited for past the timeout.
    bool WaitForReportedForTesting(std::chrono::milliseconds timeout);

    // With no worker thread running: reads and reports, on the calling thread and in order,
    // every change recorded since, as the worker would.
    void ReportRecordedForTesting();

private:
    enum class SlotState { Waiting, Reading, Read };
    struct Slot {
        std::uint64_t sequence = 0;
        DeviceChange change;
        std::string key;  // the path upper-cased: changes of one key are read one after the other
        SlotState state = SlotState::Waiting;
        std::optional<discovery::DeviceEntry> entry;  // an arrival's read; none: no device matched
        bool dropped = false;                         // the read failed (memory): nothing is reported
    };

    void Run();
    void RunReader();
    Slot* NextToRead() DW_REQUIRES(mutex_);
    Slot* FindSlot(std::uint64_t sequence) DW_REQUIRES(mutex_);
    std::size_t WaitingToRead() DW_REQUIRES(mutex_);
    void StartReaders() DW_REQUIRES(mutex_);
    // Each of these gives the mutex up while it waits or works and holds it again on return.
    void DropSlots() DW_REQUIRES(mutex_);
    void JoinEndedReaders() DW_REQUIRES(mutex_);
    void ReadSlot(Slot& slot) DW_REQUIRES(mutex_);
    void ReportReady() DW_REQUIRES(mutex_);
    void ReportFront() DW_REQUIRES(mutex_);

    CheckedMutex mutex_;
    std::condition_variable_any changed_;               // the worker's thread and the callers that wait for it
    std::condition_variable_any work_;                  // idle readers: an arrival can be read
    std::deque<Slot> slots_ DW_GUARDED_BY(mutex_);      // in message order; the front is reported next
    std::uint64_t recorded_ DW_GUARDED_BY(mutex_) = 0;  // changes recorded, ever
    std::uint64_t finished_ DW_GUARDED_BY(mutex_) = 0;  // changes reported (or dropped), ever
    bool running_ DW_GUARDED_BY(mutex_) = false;
    bool stopping_ DW_GUARDED_BY(mutex_) = false;
    bool holding_ DW_GUARDED_BY(mutex_) = true;
    bool reporting_ DW_GUARDED_BY(mutex_) = false;
    std::size_t readers_ DW_GUARDED_BY(mutex_) = 0;         // reader threads alive
    std::size_t busyReaders_ DW_GUARDED_BY(mutex_) = 0;     // of them, reading now
    std::size_t waitingCallers_ DW_GUARDED_BY(mutex_) = 0;  // callers waiting on changed_ for reports
    std::vector<std::thread> readerThreads_ DW_GUARDED_BY(mutex_);
    std::vector<std::thread::id> endedReaders_ DW_GUARDED_BY(mutex_);  // left their loop, not joined
    std::thread thread_ DW_GUARDED_BY(mutex_);
};

}  // namespace dw
