// The present-device list, the queue of waiting events and their coalescing rules.
//
// Both sequences are guarded by one lock, DeviceListLock. Records go in and out by value,
// copied whole while the lock is held, so no reader ever sees half a record. The wake signal
// lives in wake_signal.cpp; PostDeviceEvent raises it only after DeviceListLock is released,
// so the two locks are never held together.
//
// Layout. Every present record is a heap node of its own, linked in order of arrival and found
// by its path through a hash index; every waiting event is a node linked oldest first. So a
// post, a take and a removal from either sequence cost the same whatever their lengths, and
// each record costs its own bytes and a few pointers: nothing is reserved ahead and nothing is
// kept once it has gone.
//
// For one path the queue holds nothing, one arrival, one removal, or a removal followed by an
// arrival (the coalescing rules keep it so), so at most one waiting event of each kind, and the
// rules need only ask whether an arrival or a removal of the path is waiting. A waiting arrival
// always has its path present (an arrival makes it present, and only a removal of the path,
// which cancels the waiting arrival, takes it out again), so the present node points at it.
// Waiting removals, of present paths or of absent ones, are found through an index of their
// own, which is empty whenever no removal waits.
//
// An arrival that adds its record to the present list waits with that very record instead of
// a copy: the record is never changed while present, and it leaves the list only through a
// removal of its path, which takes the waiting arrival out of the queue with it (or through
// ClearDeviceLists, which empties both). A DW_Init that queues every present device therefore
// holds each record once.
#include "pipeline/device_lists.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/checked_mutex.h"
#include "base/never_destroyed.h"
#include "pipeline/wake_signal.h"

namespace dw {
namespace {

// The identity of a record: its path up to the first NUL, never more than the field.
std::string_view PathOf(const UsbInfo& info) noexcept {
    const void* nul = std::memchr(info.interfacePath, '\0', sizeof info.interfacePath);
    const std::size_t length = nul != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(nul) - info.interfacePath)
                                   : sizeof info.interfacePath;
    return std::string_view(info.interfacePath, length);
}

std::size_t PathHash(const UsbInfo& info) noexcept { return std::hash<std::string_view>{}(PathOf(info)); }

struct QueueNode;

// A present record. The record comes first, so that the node and its record share one address:
// the present index holds pointers to records (so that a caller's record can be looked up in
// it as it is) and the node of a record it finds is that same address.
struct PresentNode {
    UsbInfo info;
    PresentNode* prev = nullptr;
    PresentNode* next = nullptr;
    QueueNode* waitingArrival = nullptr;  // the arrival of this path still waiting, if any
};
static_assert(std::is_standard_layout<PresentNode>::value && offsetof(PresentNode, info) == 0,
              "a present record and its node share one address");

PresentNode* NodeOf(const UsbInfo* record) noexcept {
    return reinterpret_cast<PresentNode*>(const_cast<UsbInfo*>(record));
}

// A waiting event: its kind and its record, a copy of its own or the present record it added.
struct QueueNode {
    NotifyEvent event = Arrived;
    const UsbInfo* info = nullptr;
    std::unique_ptr<UsbInfo> own;
    PresentNode* present = nullptr;  // an arrival's present node, which points back at it
    QueueNode* prev = nullptr;
    QueueNode* next = nullptr;
};

// A doubly linked chain of nodes, oldest (or first arrived) first. It does not own them.
template <typename Node>
struct Chain {
    Node* head = nullptr;
    Node* tail = nullptr;
    std::size_t size = 0;

    void PushBack(Node* node) noexcept {
        node->prev = tail;
        node->next = nullptr;
        (tail != nullptr ? tail->next : head) = node;
        tail = node;
        ++size;
    }
    void Unlink(Node* node) noexcept {
        (node->prev != nullptr ? node->prev->next : head) = node->next;
        (node->next != nullptr ? node->next->prev : tail) = node->prev;
        node->prev = node->next = nullptr;
        --size;
    }
};

struct RecordPathHash {
    std::size_t operator()(const UsbInfo* record) const noexcept { return PathHash(*record); }
};
struct RecordPathEqual {
    bool operator()(const UsbInfo* a, const UsbInfo* b) const noexcept { return PathOf(*a) == PathOf(*b); }
};
struct RemovalPathHash {
    std::size_t operator()(const QueueNode* node) const noexcept { return PathHash(*node->info); }
};
struct RemovalPathEqual {
    bool operator()(const QueueNode* a, const QueueNode* b) const noexcept {
        return PathOf(*a->info) == PathOf(*b->info);
    }
};

// The present records by path (each the record of a node of the present chain) and the
// waiting removals by path.
using PresentIndex = std::unordered_set<const UsbInfo*, RecordPathHash, RecordPathEqual>;
using RemovalIndex = std::unordered_set<QueueNode*, RemovalPathHash, RemovalPathEqual>;

// Everything the pipeline holds, as one value, so that ClearDeviceLists can take it out from
// under the lock whole and free it after the lock is released.
struct Contents {
    Chain<PresentNode> present;  // order of arrival
    PresentIndex presentIndex;
    Chain<QueueNode> pending;    // oldest first
    RemovalIndex waitingRemovals;

    Contents() = default;
    Contents(const Contents&) = delete;
    Contents& operator=(const Contents&) = delete;
    ~Contents() { Free(); }

    void SwapWith(Contents& other) noexcept {
        std::swap(present, other.present);
        presentIndex.swap(other.presentIndex);
        std::swap(pending, other.pending);
        waitingRemovals.swap(other.waitingRemovals);
    }

    void Free() noexcept {
        for (PresentNode* node = present.head; node != nullptr;) {
            PresentNode* const next = node->next;
            delete node;
            node = next;
        }
        for (QueueNode* node = pending.head; node != nullptr;) {
            QueueNode* const next = node->next;
            delete node;
            node = next;
        }
        present = {};
        pending = {};
    }

    // The waiting removal of the record's path, or null.
    QueueNode* WaitingRemoval(const UsbInfo& info) const {
        if (waitingRemovals.empty()) return nullptr;
        QueueNode probe;
        probe.info = &info;
        const auto found = waitingRemovals.find(&probe);
        return found != waitingRemovals.end() ? *found : nullptr;
    }

    // Takes a waiting event out of the queue and out of what points at it; the caller frees it.
    std::unique_ptr<QueueNode> TakeOut(QueueNode* node) noexcept {
        if (node->present != nullptr) {
            node->present->waitingArrival = nullptr;
        } else {
            waitingRemovals.erase(node);
        }
        pending.Unlink(node);
        return std::unique_ptr<QueueNode>(node);
    }
};

struct DeviceLists {
    CheckedMutex lock;  // DeviceListLock
    Contents contents DW_GUARDED_BY(lock);
};

// Built on first use, which the load-time initialiser below forces, and never destroyed: a
// dispatcher or watcher thread that is still running while the process exits must not meet
// a destroyed mutex or list.
DeviceLists& Lists() {
    static NeverDestroyed<DeviceLists> lists;
    return *lists;
}

[[maybe_unused]] const bool kListsBuiltAtLoad = (Lists(), true);

std::int32_t ClampToInt32(std::size_t n) noexcept {
    const auto max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(n < max ? n : max);
}

// Copies the first n present records, in list order, to out[0..n).
void CopyPresent(const Chain<PresentNode>& present, UsbInfo* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (const PresentNode* node = present.head; node != nullptr && i < n; node = node->next, ++i)
        std::memcpy(&out[i], &node->info, sizeof(UsbInfo));
}

}  // namespace

bool SameDevice(const UsbInfo& a, const UsbInfo& b) noexcept {
    // Up to and including the first NUL; a field without a NUL is compared over its whole
    // size and not one byte further. strncmp stops at the first difference or NUL, whichever
    // comes first, and never reads past the count.
    return std::strncmp(a.interfacePath, b.interfacePath, sizeof a.interfacePath) == 0;
}

void PostDeviceEvent(NotifyEvent event, const UsbInfo& info) {
    DeviceLists& lists = Lists();
    // Nodes leaving the lists are freed here, after the lock has been released.
    std::unique_ptr<PresentNode> removedRecord;
    std::unique_ptr<QueueNode> cancelled;
    bool queued = false;
    {
        CheckedLock hold(lists.lock);
        Contents& c = lists.contents;

        // The present list changes whatever the queue then decides. Each change is made whole
        // or not at all: when memory runs out the list is as it was.
        const PresentIndex::iterator stored = c.presentIndex.find(&info);
        PresentNode* const known = stored != c.presentIndex.end() ? NodeOf(*stored) : nullptr;
        PresentNode* added = nullptr;
        if (event == Removed) {
            if (known != nullptr) {
                c.presentIndex.erase(stored);
                c.present.Unlink(known);
                // Its waiting arrival, which may share this record, is cancelled below.
                removedRecord.reset(known);
            }
        } else if (known == nullptr) {
            // The stored record of a device already present is not refreshed.
            std::unique_ptr<PresentNode> node(new PresentNode{info, nullptr, nullptr, nullptr});
            c.presentIndex.insert(&node->info);
            added = node.release();
            c.present.PushBack(added);
        }

        // Coalesce with the waiting events of the same path: an arrival not yet delivered and
        // its removal cancel out; an event of a kind already waiting is dropped; a removal
        // followed by an arrival both wait. Only a present path has a waiting arrival.
        QueueNode* const waitingArrival = known != nullptr ? known->waitingArrival : nullptr;
        const bool append = event == Removed ? waitingArrival == nullptr && c.WaitingRemoval(info) == nullptr
                                             : waitingArrival == nullptr;
        if (event == Removed && waitingArrival != nullptr) cancelled = c.TakeOut(waitingArrival);
        if (append) {
            auto node = std::make_unique<QueueNode>();
            node->event = event;
            if (added != nullptr) {
                node->info = &added->info;
            } else {
                node->own = std::make_unique<UsbInfo>(info);
                node->info = node->own.get();
            }
            if (event == Removed) {
                c.waitingRemovals.insert(node.get());
            } else {
                node->present = added != nullptr ? added : known;
                node->present->waitingArrival = node.get();
            }
            c.pending.PushBack(node.release());
            queued = true;
        }
    }
    if (queued) TheWakeSignal().Raise();
}

std::int32_t CopyPresentDevices(UsbInfo* out) {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    const Chain<PresentNode>& present = lists.contents.present;
    CopyPresent(present, out, present.size);
    return ClampToInt32(present.size);
}

std::int32_t CopyPresentDevicesBounded(UsbInfo* out, std::int32_t capacity, std::int32_t* total) {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    const Chain<PresentNode>& present = lists.contents.present;
    if (total != nullptr) *total = ClampToInt32(present.size);
    if (out == nullptr || capacity <= 0) return 0;
    const std::size_t room = static_cast<std::size_t>(capacity);
    const std::size_t n = present.size < room ? present.size : room;
    CopyPresent(present, out, n);
    return static_cast<std::int32_t>(n);
}

std::optional<PendingEvent> TakeOldestEvent() {
    DeviceLists& lists = Lists();
    std::unique_ptr<QueueNode> taken;  // freed after the lock has been released
    CheckedLock hold(lists.lock);
    Contents& c = lists.contents;
    if (c.pending.head == nullptr) return std::nullopt;
    std::optional<PendingEvent> oldest(PendingEvent{c.pending.head->event, *c.pending.head->info});
    taken = c.TakeOut(c.pending.head);
    return oldest;
}

void ClearDeviceLists() {
    DeviceLists& lists = Lists();
    // Taken out whole and freed once the lock has been released: the storage goes back at
    // every stop, and nobody waits for it.
    Contents dropped;
    CheckedLock hold(lists.lock);
    lists.contents.SwapWith(dropped);
}

std::vector<UsbInfo> PresentDevicesSnapshot() {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    const Chain<PresentNode>& present = lists.contents.present;
    std::vector<UsbInfo> snapshot(present.size);
    CopyPresent(present, snapshot.data(), present.size);
    return snapshot;
}

std::vector<PendingEvent> PendingEventsSnapshotForTesting() {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    std::vector<PendingEvent> snapshot;
    snapshot.reserve(lists.contents.pending.size);
    for (const QueueNode* node = lists.contents.pending.head; node != nullptr; node = node->next)
        snapshot.push_back(PendingEvent{node->event, *node->info});
    return snapshot;
}

}  // namespace dw
