// The watcher's worker: a thread of its own, which reports removals and starts readers, and up
// to kConcurrentArrivalReads reader threads, started when more arrivals wait to be read than idle
// readers would take and ended after kReaderIdleTime with nothing to read, that read arrivals
// side by side. Whichever of them finds the front of the recorded changes read reports it, one
// thread at a time, so that the reports keep the messages' order.
#include "windows/watcher/change_worker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "windows/assembly/known_device_cache.h"
#include "windows/discovery/interface_enumeration.h"
#include "base/diagnostics.h"
#include "base/thread_start_fault.h"
#include "platform/window_manager.h"

namespace dw {

namespace {

// Reads what an arrival needs (nothing for a removal). An exception (memory) drops the change.
std::optional<discovery::DeviceEntry> ReadChange(const DeviceChange& change, bool* failed) noexcept {
    *failed = false;
    if (change.event != Arrived) return std::nullopt;
    try {
        return discovery::ReadArrivedDevice(change.path, change.interfaceClass);
    } catch (...) {
        *failed = true;
        DW_LOG(Error, "watcher", "the arrival of ", change.path, " could not be read: dropped");
        return std::nullopt;
    }
}

}  // namespace

void ChangeWorker::Start() {
    CheckedLock lock(mutex_);
    if (running_) return;
    stopping_ = false;
    holding_ = true;
    // What was recorded while no worker ran belongs to no start.
    DropSlots();
    ThrowIfTestFailsThreadStart();
    thread_ = std::thread([this] { Run(); });
    running_ = true;
}

void ChangeWorker::Hold() {
    CheckedLock lock(mutex_);
    holding_ = true;
    ++waitingCallers_;
    while (reporting_) changed_.wait(lock);
    --waitingCallers_;
}

void ChangeWorker::Record(DeviceChange change) {
    Slot slot;
    slot.key = MakeCacheKey(change.path);
    slot.state = change.event == Arrived ? SlotState::Waiting : SlotState::Read;
    slot.change = std::move(change);
    bool readerIdle = false;
    {
        CheckedLock lock(mutex_);
        slot.sequence = recorded_;
        const bool arrival = slot.state == SlotState::Waiting;
        slots_.push_back(std::move(slot));
        ++recorded_;
        readerIdle = arrival && readers_ > busyReaders_;
    }
    // An idle reader takes an arrival; the worker's thread reports a removal, and starts a
    // reader for an arrival no idle reader is there for.
    if (readerIdle) {
        work_.notify_one();
    } else {
        changed_.notify_all();
    }
}

void ChangeWorker::ReleaseHeldChanges() {
    CheckedLock lock(mutex_);
    if (!running_) return;
    holding_ = false;
    const std::uint64_t target = recorded_;
    changed_.notify_all();
    work_.notify_all();
    ++waitingCallers_;
    while (finished_ < target && running_ && !stopping_) changed_.wait(lock);
    --waitingCallers_;
}

void ChangeWorker::Stop() {
    std::thread worker;
    {
        CheckedLock lock(mutex_);
        if (!running_) return;
        stopping_ = true;
        worker = std::move(thread_);
    }
    changed_.notify_all();
    work_.notify_all();
    if (worker.joinable()) worker.join();
    CheckedLock lock(mutex_);
    running_ = false;
    stopping_ = false;
    holding_ = true;
    changed_.notify_all();
}

void ChangeWorker::ForgetAfterFork() noexcept {
    // The threads are gone without having ended, and one of them may have held the lock while
    // it changed the containers. Nothing of the old state is touched: every member is made
    // afresh over the old one, which is left as it is (a joinable std::thread that were
    // destroyed would end the process).
    new (&mutex_) CheckedMutex();
    new (&changed_) std::condition_variable_any();
    new (&work_) std::condition_variable_any();
    new (&slots_) std::deque<Slot>();
    new (&readerThreads_) std::vector<std::thread>();
    new (&endedReaders_) std::vector<std::thread::id>();
    new (&thread_) std::thread();
    recorded_ = 0;
    finished_ = 0;
    running_ = false;
    stopping_ = false;
    holding_ = true;
    reporting_ = false;
    readers_ = 0;
    busyReaders_ = 0;
    waitingCallers_ = 0;
}

bool ChangeWorker::RunningForTesting() {
    CheckedLock lock(mutex_);
    return running_;
}

bool ChangeWorker::WaitForReportedForTesting(std::chrono::milliseconds timeout) {
    CheckedLock lock(mutex_);
    const std::uint64_t target = recorded_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ++waitingCallers_;
    while (finished_ < target && running_) {
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    --waitingCallers_;
    return finished_ >= target || !running_;
}

void ChangeWorker::ReportRecordedForTesting() {
    CheckedLock lock(mutex_);
    while (!slots_.empty()) {
        if (slots_.front().state == SlotState::Waiting) ReadSlot(slots_.front());
        ReportFront();
    }
}

void ChangeWorker::DropSlots() {
    const std::size_t dropped = slots_.size();
    slots_.clear();
    finished_ = recorded_;
    // Each dropped change is taken in, as a reported one is; told with the mutex given up, like
    // every call of the platform here.
    mutex_.unlock();
    for (std::size_t i = 0; i < dropped; ++i) platform::DeviceChangeTakenIn();
    mutex_.lock();
}

ChangeWorker::Slot* ChangeWorker::FindSlot(std::uint64_t sequence) {
    // Slots leave only from the front, so a slot's place follows from its sequence number.
    if (slots_.empty() || sequence < slots_.front().sequence) return nullptr;
    const std::uint64_t at = sequence - slots_.front().sequence;
    if (at >= slots_.size()) return nullptr;
    return &slots_[static_cast<std::size_t>(at)];
}

// The oldest arrival waiting to be read whose path no older change still being read has: two
// changes of one path are read in their order, changes of different paths side by side.
ChangeWorker::Slot* ChangeWorker::NextToRead() {
    if (holding_ || stopping_) return nullptr;
    for (Slot& slot : slots_) {
        if (slot.state != SlotState::Waiting) continue;
        const bool pathBusy = std::any_of(slots_.begin(), slots_.end(), [&slot](const Slot& other) {
            return other.sequence < slot.sequence && other.state == SlotState::Reading && other.key == slot.key;
        });
        if (!pathBusy) return &slot;
    }
    return nullptr;
}

std::size_t ChangeWorker::WaitingToRead() {
    if (holding_ || stopping_) return 0;
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == SlotState::Waiting; }));
}

// Starts reader threads while more arrivals wait than idle readers would take, up to the bound.
// A thread that cannot be started leaves its reads to the worker's own thread (see Run).
void ChangeWorker::StartReaders() {
    const std::size_t waiting = WaitingToRead();
    while (readers_ < kConcurrentArrivalReads && readers_ - busyReaders_ < waiting) {
        try {
            readerThreads_.reserve(readerThreads_.size() + 1);
            ThrowIfTestFailsThreadStart();
            readerThreads_.emplace_back([this] { RunReader(); });
        } catch (...) {
            DW_LOG(Warn, "watcher", "no reader thread can be started: the worker reads arrivals itself");
            return;
        }
        ++readers_;
    }
}

void ChangeWorker::JoinEndedReaders() {
    if (endedReaders_.empty()) return;
    std::vector<std::thread> ended;
    for (const std::thread::id id : endedReaders_) {
        const auto found = std::find_if(readerThreads_.begin(), readerThreads_.end(),
                                        [id](const std::thread& reader) { return reader.get_id() == id; });
        if (found == readerThreads_.end()) continue;
        ended.push_back(std::move(*found));
        readerThreads_.erase(found);
    }
    endedReaders_.clear();
    mutex_.unlock();
    for (std::thread& reader : ended) {
        try {
            reader.join();  // it has left its loop: it ends at once
        } catch (...) {
            reader.detach();
        }
    }
    mutex_.lock();
}

// Reads one waiting arrival without the lock; the slot is found again by its number afterwards
// (a stop may have dropped it meanwhile).
void ChangeWorker::ReadSlot(Slot& slot) {
    slot.state = SlotState::Reading;
    const std::uint64_t sequence = slot.sequence;
    const DeviceChange change = slot.change;  // a stop may drop the slot while it is read
    mutex_.unlock();
    bool failed = false;
    std::optional<discovery::DeviceEntry> entry = ReadChange(change, &failed);
    mutex_.lock();
    if (Slot* read = FindSlot(sequence)) {
        read->entry = std::move(entry);
        read->dropped = failed;
        read->state = SlotState::Read;
    }
    // A change of the same path may wait for this read to end.
    if (WaitingToRead() > 0) work_.notify_one();
}

// Reports the changes at the front that have been read, in order, while the worker does not
// hold and no other thread is reporting: whichever thread of the worker finds the front read
// reports it (a reader right after its read, so that a lone arrival crosses no further thread),
// one thread at a time, so that the order stays the messages' and the known-device cache has
// one user at a time.
void ChangeWorker::ReportReady() {
    while (!holding_ && !reporting_ && !stopping_ && !slots_.empty() && slots_.front().state == SlotState::Read)
        ReportFront();
}

// Reports the front change, which has been read, without the lock.
void ChangeWorker::ReportFront() {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    reporting_ = true;
    mutex_.unlock();
    if (!slot.dropped) {
        try {
            ReportDeviceChange(slot.change, std::move(slot.entry));
        } catch (...) {
            // As for any one change: an allocation failure drops it, the others are reported.
            DW_LOG(Error, "watcher", "the change of ", slot.change.path, " could not be reported: dropped");
        }
    }
    platform::DeviceChangeTakenIn();
    mutex_.lock();
    reporting_ = false;
    ++finished_;
    // The thread that reported goes on with the next read change itself; only callers waiting
    // for reports are told.
    if (waitingCallers_ > 0) changed_.notify_all();
}

void ChangeWorker::Run() {
    CheckedLock lock(mutex_);
    for (;;) {
        JoinEndedReaders();
        if (stopping_) break;
        StartReaders();
        if (!holding_ && !reporting_ && !slots_.empty()) {
            Slot& front = slots_.front();
            if (front.state == SlotState::Read) {
                ReportReady();
                continue;
            }
            if (front.state == SlotState::Waiting && readers_ == 0) {
                // No reader could be started: read here, one change at a time.
                ReadSlot(front);
                continue;
            }
        }
        changed_.wait(lock);
    }
    // Stopping: nothing more is reported; reads under way end (a stop has cancelled their
    // requests) and their readers leave, seeing the stop.
    DropSlots();
    changed_.notify_all();
    work_.notify_all();
    while (readers_ > 0 || !readerThreads_.empty()) {
        JoinEndedReaders();
        if (readers_ > 0) changed_.wait(lock);
    }
}

void ChangeWorker::RunReader() {
    CheckedLock lock(mutex_);
    auto idleUntil = std::chrono::steady_clock::now() + kReaderIdleTime;
    for (;;) {
        if (Slot* slot = NextToRead()) {
            ++busyReaders_;
            ReadSlot(*slot);
            ReportReady();
            --busyReaders_;
            idleUntil = std::chrono::steady_clock::now() + kReaderIdleTime;
            continue;
        }
        if (stopping_) break;
        // Idle: kept a while for the next arrival, so that arrivals start no thread each.
        if (work_.wait_until(lock, idleUntil) == std::cv_status::timeout && NextToRead() == nullptr) break;
    }
    --readers_;
    endedReaders_.push_back(std::this_thread::get_id());
    changed_.notify_all();
}

}  // namespace dw
