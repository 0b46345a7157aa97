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
//
// Subscriptions of the handle interface may ask, when they subscribe, for the devices present
// then (PlaceSubscription): they are given the present records and from then on the events
// posted after that moment, told apart by the sequence number every waiting entry carries. A
// waiting arrival of a device such a subscription was given must not vanish with its removal
// (the subscription would never hear that the device left), so an arrival posted before the
// last such subscription is not cancelled by its removal: it stays, with a copy of its record,
// and the removal is queued after it. The queue may then hold, for one path, older arrivals and
// removals that nothing cancels any more; the rules below only ever look at the newest ones.
// Entries of the other kinds (a subscription's enumeration, a start's enumerated event) belong
// to no path.
#include "pipeline/device_lists.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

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
    // The details as the backend gave them, packed (PackDetails), if it did; owned by the node.
    // A plain pointer keeps the node's layout standard, which the shared address needs.
    const unsigned char* details = nullptr;

    PresentNode(const UsbInfo& record, const unsigned char* given) : info(record), details(given) {}
    PresentNode(const PresentNode&) = delete;
    PresentNode& operator=(const PresentNode&) = delete;
    ~PresentNode() { delete[] details; }
};
static_assert(std::is_standard_layout<PresentNode>::value && offsetof(PresentNode, info) == 0,
              "a present record and its node share one address");

// A present device's details in one block, to keep a present device small: the numbers and
// the texts' lengths in 16 bits each, then the three texts one after another. A number outside
// 16 bits is kept as its "not known" value and a text of 64 KiB or more as empty: no host's
// field holds such a text (a text that does not fit its field is shown empty there anyway).
struct PackedDetailsHeader {
    std::int16_t interfaceNumber;
    std::int16_t busSpeed;
    std::int16_t busNumber;
    std::uint16_t locationSize;
    std::uint16_t friendlyNameSize;
    std::uint16_t parentInstanceIdSize;
};

std::int16_t SmallNumber(std::int32_t value, std::int16_t unknown) {
    const bool fits =
        value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
    return fits ? static_cast<std::int16_t>(value) : unknown;
}

std::string_view KeptText(const std::string& text) {
    return text.size() <= std::numeric_limits<std::uint16_t>::max() ? std::string_view(text) : std::string_view();
}

std::unique_ptr<unsigned char[]> PackDetails(const DeviceDetails& details) {
    const std::string_view texts[] = {KeptText(details.location), KeptText(details.friendlyName),
                                      KeptText(details.parentInstanceId)};
    const PackedDetailsHeader header{
        SmallNumber(details.interfaceNumber, -1),    SmallNumber(details.busSpeed, DEVWATCH_SPEED_UNKNOWN),
        SmallNumber(details.busNumber, 0),           static_cast<std::uint16_t>(texts[0].size()),
        static_cast<std::uint16_t>(texts[1].size()), static_cast<std::uint16_t>(texts[2].size())};
    const std::size_t size = sizeof header + texts[0].size() + texts[1].size() + texts[2].size();
    std::unique_ptr<unsigned char[]> packed(new unsigned char[size]);
    unsigned char* at = packed.get();
    std::memcpy(at, &header, sizeof header);
    at += sizeof header;
    for (const std::string_view text : texts) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    return packed;
}

DeviceDetailsView ViewOfDetails(const unsigned char* packed) noexcept {
    DeviceDetailsView view;
    if (packed == nullptr) return view;
    PackedDetailsHeader header;
    std::memcpy(&header, packed, sizeof header);
    const char* at = reinterpret_cast<const char*>(packed + sizeof header);
    view.interfaceNumber = header.interfaceNumber;
    view.busSpeed = header.busSpeed;
    view.busNumber = header.busNumber;
    view.location = std::string_view(at, header.locationSize);
    at += header.locationSize;
    view.friendlyName = std::string_view(at, header.friendlyNameSize);
    at += header.friendlyNameSize;
    view.parentInstanceId = std::string_view(at, header.parentInstanceIdSize);
    return view;
}

PresentNode* NodeOf(const UsbInfo* record) noexcept {
    return reinterpret_cast<PresentNode*>(const_cast<UsbInfo*>(record));
}

// What a subscription's enumeration entry holds beside its place.
struct Enumeration {
    std::uint64_t subscription = 0;
    std::vector<UsbInfo> records;
    bool enumerated = false;
};

// A waiting entry. A device event has its record, a copy of its own or the present record it
// added; an enumeration has its payload; a start's enumerated event has neither.
struct QueueNode {
    NotifyEvent event = Arrived;
    PendingKind kind = PendingKind::kDevice;
    const UsbInfo* info = nullptr;
    std::unique_ptr<UsbInfo> own;
    PresentNode* present = nullptr;  // a linked arrival's present node, which points back at it
    QueueNode* prev = nullptr;
    QueueNode* next = nullptr;
    std::uint64_t sequence = 0;
    std::unique_ptr<Enumeration> enumeration;  // kEnumeration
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

// The present records by path (each the record of a node of the present chain) and, by path,
// the newest waiting removal of each path that has one.
using PresentIndex = std::unordered_set<const UsbInfo*, RecordPathHash, RecordPathEqual>;
using RemovalIndex = std::unordered_set<QueueNode*, RemovalPathHash, RemovalPathEqual>;

// Everything the pipeline holds, as one value, so that ClearDeviceLists can take it out from
// under the lock whole and free it after the lock is released.
struct Contents {
    Chain<PresentNode> present;  // order of arrival
    PresentIndex presentIndex;
    Chain<QueueNode> pending;  // oldest first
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

    // The newest waiting removal of the record's path, or null.
    QueueNode* WaitingRemoval(const UsbInfo& info) const {
        if (waitingRemovals.empty()) return nullptr;
        QueueNode probe;
        probe.info = &info;
        const auto found = waitingRemovals.find(&probe);
        return found != waitingRemovals.end() ? *found : nullptr;
    }

    // Makes removal (not yet queued) the newest waiting removal of its path, in place of
    // `previous` when there is one. Throws std::bad_alloc only when there is none; the index is
    // then unchanged.
    void IndexRemoval(QueueNode* removal, QueueNode* previous) {
        if (previous == nullptr) {
            waitingRemovals.insert(removal);
            return;
        }
        // The entry is moved over to the new removal, so that nothing is allocated.
        auto entry = waitingRemovals.extract(previous);
        entry.value() = removal;
        waitingRemovals.insert(std::move(entry));
    }

    // Takes a waiting entry out of the queue and out of what points at it; the caller frees it.
    std::unique_ptr<QueueNode> TakeOut(QueueNode* node) noexcept {
        if (node->kind == PendingKind::kDevice) {
            if (node->event == Arrived) {
                if (node->present != nullptr) node->present->waitingArrival = nullptr;
            } else {
                // An older removal of its path may wait beside a newer one, which the index holds.
                const auto indexed = waitingRemovals.find(node);
                if (indexed != waitingRemovals.end() && *indexed == node) waitingRemovals.erase(indexed);
            }
        }
        pending.Unlink(node);
        return std::unique_ptr<QueueNode>(node);
    }
};

struct DeviceLists {
    CheckedMutex lock;  // DeviceListLock
    Contents contents DW_GUARDED_BY(lock);
    // The sequence number of the next waiting entry; kept across stops, so it never repeats.
    std::uint64_t nextSequence DW_GUARDED_BY(lock) = 1;
    // A waiting arrival whose sequence number is below this was posted before a subscription
    // was given the present devices: its removal does not cancel it.
    std::uint64_t cancellableFrom DW_GUARDED_BY(lock) = 0;
    // From BeginStartReport to ClearDeviceLists; and while the start reports its listing.
    bool live DW_GUARDED_BY(lock) = false;
    bool reporting DW_GUARDED_BY(lock) = false;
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

// A waiting entry as the dispatcher is given it, but for an enumeration's records.
PendingEvent EntryOf(const QueueNode& node) {
    PendingEvent entry{node.event, UsbInfo{}};
    if (node.info != nullptr) entry.info = *node.info;
    entry.sequence = node.sequence;
    entry.kind = node.kind;
    if (node.enumeration != nullptr) {
        entry.subscription = node.enumeration->subscription;
        entry.enumerated = node.enumeration->enumerated;
    }
    return entry;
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

bool operator==(const DeviceDetails& a, const DeviceDetails& b) {
    return a.interfaceNumber == b.interfaceNumber && a.busSpeed == b.busSpeed && a.busNumber == b.busNumber &&
           a.location == b.location && a.friendlyName == b.friendlyName && a.parentInstanceId == b.parentInstanceId;
}

void PostDeviceEvent(NotifyEvent event, const UsbInfo& info, const DeviceDetails* details) {
    DeviceLists& lists = Lists();
    // Nodes leaving the lists are freed here, after the lock has been released.
    std::unique_ptr<PresentNode> removedRecord;
    std::unique_ptr<QueueNode> cancelled;
    bool queued = false;
    {
        CheckedLock hold(lists.lock);
        Contents& c = lists.contents;

        // The present list changes whatever the queue then decides. Each change is made whole
        // or not at all: when memory runs out the list is as it was, or has the post's own
        // change, and nothing is queued.
        const PresentIndex::iterator stored = c.presentIndex.find(&info);
        PresentNode* const known = stored != c.presentIndex.end() ? NodeOf(*stored) : nullptr;
        // Only a present path has a waiting arrival linked to it: the newest of its path.
        QueueNode* const waitingArrival = known != nullptr ? known->waitingArrival : nullptr;
        std::unique_ptr<QueueNode> node;

        if (event == Removed) {
            // An arrival not yet delivered and its removal cancel out, unless a subscription was
            // given the device since the arrival was posted. A removal is dropped when the
            // newest waiting event of its path is a removal already.
            const bool cancel = waitingArrival != nullptr && waitingArrival->sequence >= lists.cancellableFrom;
            QueueNode* const waitingRemoval = c.WaitingRemoval(info);
            const bool append = !cancel && (waitingArrival != nullptr || waitingRemoval == nullptr);
            // What may fail is done before anything changes.
            std::unique_ptr<UsbInfo> keptRecord;
            if (append) {
                node = std::make_unique<QueueNode>();
                node->event = Removed;
                node->own = std::make_unique<UsbInfo>(info);
                node->info = node->own.get();
                if (waitingArrival != nullptr && waitingArrival->own == nullptr)
                    keptRecord = std::make_unique<UsbInfo>(*waitingArrival->info);
                c.IndexRemoval(node.get(), waitingRemoval);
            }
            if (known != nullptr) {
                c.presentIndex.erase(stored);
                c.present.Unlink(known);
                // A waiting arrival that shares this record is cancelled or given its own copy.
                removedRecord.reset(known);
            }
            if (cancel) {
                cancelled = c.TakeOut(waitingArrival);
            } else if (waitingArrival != nullptr) {
                if (keptRecord != nullptr) {
                    waitingArrival->own = std::move(keptRecord);
                    waitingArrival->info = waitingArrival->own.get();
                }
                waitingArrival->present = nullptr;
            }
        } else {
            PresentNode* added = nullptr;
            if (known == nullptr) {
                // The stored record of a device already present is not refreshed.
                std::unique_ptr<unsigned char[]> kept;
                if (details != nullptr) kept = PackDetails(*details);
                auto present = std::make_unique<PresentNode>(info, kept.get());
                kept.release();
                c.presentIndex.insert(&present->info);
                added = present.release();
                c.present.PushBack(added);
            }
            // An arrival is dropped while an arrival of its path waits.
            if (waitingArrival == nullptr) {
                node = std::make_unique<QueueNode>();
                node->event = Arrived;
                if (added != nullptr) {
                    node->info = &added->info;
                } else {
                    node->own = std::make_unique<UsbInfo>(info);
                    node->info = node->own.get();
                }
                node->present = added != nullptr ? added : known;
                node->present->waitingArrival = node.get();
            }
        }
        if (node != nullptr) {
            node->sequence = lists.nextSequence++;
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

bool CopyPresentDevicesMatching(UsbInfo* out, std::int32_t capacity, std::int32_t* total,
                                bool (*wanted)(const UsbInfo& info, const void* context), const void* context,
                                CopiedDetailsFunction copied, void* copiedContext) {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    if (!lists.live) return false;
    std::size_t matching = 0;
    const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    for (const PresentNode* node = lists.contents.present.head; node != nullptr; node = node->next) {
        if (!wanted(node->info, context)) continue;
        if (matching < room) {
            std::memcpy(&out[matching], &node->info, sizeof(UsbInfo));
            if (copied != nullptr) copied(matching, ViewOfDetails(node->details), copiedContext);
        }
        ++matching;
    }
    *total = ClampToInt32(matching);
    return true;
}

DetailsLookup CopyPresentDetails(const char* path, CopiedDetailsFunction copied, void* context) noexcept {
    // The index finds records by their path: a record that holds only the path is the key.
    const std::string_view wanted(path);
    UsbInfo key{};
    // A stored path always ends inside its field: a longer one is no present device's.
    const bool fits = wanted.size() < sizeof key.interfacePath;
    if (fits) std::memcpy(key.interfacePath, wanted.data(), wanted.size());
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    if (!lists.live) return DetailsLookup::kNotLive;
    if (!fits) return DetailsLookup::kNotFound;
    const PresentIndex::const_iterator stored = lists.contents.presentIndex.find(&key);
    if (stored == lists.contents.presentIndex.end()) return DetailsLookup::kNotFound;
    copied(0, ViewOfDetails(NodeOf(*stored)->details), context);
    return DetailsLookup::kFound;
}

DetailsLookup CopyPresentDetailsForTesting(const char* path, DeviceDetails* out) {
    struct Copy {
        DeviceDetails details;
        bool failed = false;
    } copy;
    const DetailsLookup lookup = CopyPresentDetails(
        path,
        [](std::size_t, const DeviceDetailsView& details, void* context) {
            auto* into = static_cast<Copy*>(context);
            into->details.interfaceNumber = details.interfaceNumber;
            into->details.busSpeed = details.busSpeed;
            into->details.busNumber = details.busNumber;
            try {  // the callback must not throw: a failed copy is reported after the lock
                into->details.location.assign(details.location);
                into->details.friendlyName.assign(details.friendlyName);
                into->details.parentInstanceId.assign(details.parentInstanceId);
            } catch (const std::bad_alloc&) {
                into->failed = true;
            }
        },
        &copy);
    if (copy.failed) throw std::bad_alloc();
    if (lookup == DetailsLookup::kFound) *out = std::move(copy.details);
    return lookup;
}

std::optional<PendingEvent> TakeOldestEvent() {
    DeviceLists& lists = Lists();
    std::unique_ptr<QueueNode> taken;  // freed after the lock has been released
    CheckedLock hold(lists.lock);
    Contents& c = lists.contents;
    if (c.pending.head == nullptr) return std::nullopt;
    QueueNode* const head = c.pending.head;
    std::optional<PendingEvent> oldest(EntryOf(*head));
    if (head->enumeration != nullptr) oldest->records = std::move(head->enumeration->records);
    taken = c.TakeOut(head);
    return oldest;
}

void ClearDeviceLists() {
    DeviceLists& lists = Lists();
    // Taken out whole and freed once the lock has been released: the storage goes back at
    // every stop, and nobody waits for it.
    Contents dropped;
    CheckedLock hold(lists.lock);
    lists.contents.SwapWith(dropped);
    lists.live = false;
    lists.reporting = false;
}

void BeginStartReport() {
    DeviceLists& lists = Lists();
    CheckedLock hold(lists.lock);
    lists.live = true;
    lists.reporting = true;
}

void EndStartReport() {
    DeviceLists& lists = Lists();
    {
        CheckedLock hold(lists.lock);
        if (!lists.live) return;  // the start's reports were dropped meanwhile
        auto node = std::make_unique<QueueNode>();
        node->kind = PendingKind::kStartEnumerated;
        node->sequence = lists.nextSequence++;
        lists.contents.pending.PushBack(node.release());
        lists.reporting = false;
    }
    TheWakeSignal().Raise();
}

SubscriptionPlace PlaceSubscription(std::uint64_t subscription, bool withRecords, bool withEnumerated,
                                    bool (*wanted)(const UsbInfo& info, const void* context), const void* context) {
    DeviceLists& lists = Lists();
    SubscriptionPlace place;
    {
        CheckedLock hold(lists.lock);
        place.firstSequence = lists.nextSequence;
        if (!lists.live) return place;
        // While a start reports its listing, its own entry gives the enumerated event, once the
        // rest of the listing has been heard.
        const bool enumerated = withEnumerated && !lists.reporting;
        auto node = std::make_unique<QueueNode>();
        node->enumeration = std::make_unique<Enumeration>();
        Enumeration& payload = *node->enumeration;
        if (withRecords) {
            for (const PresentNode* present = lists.contents.present.head; present != nullptr; present = present->next)
                if (wanted(present->info, context)) payload.records.push_back(present->info);
        }
        if (payload.records.empty() && !enumerated) return place;
        node->kind = PendingKind::kEnumeration;
        payload.subscription = subscription;
        payload.enumerated = enumerated;
        node->sequence = lists.nextSequence++;
        // The events posted from here on are the subscription's; an arrival that waits now
        // was posted before, and the subscription was given its record among these.
        if (!payload.records.empty()) lists.cancellableFrom = lists.nextSequence;
        lists.contents.pending.PushBack(node.release());
        place.enumerationQueued = true;
    }
    TheWakeSignal().Raise();
    return place;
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
    for (const QueueNode* node = lists.contents.pending.head; node != nullptr; node = node->next) {
        snapshot.push_back(EntryOf(*node));
        if (node->enumeration != nullptr) snapshot.back().records = node->enumeration->records;
    }
    return snapshot;
}

}  // namespace dw
