// The shared state of the event pipeline: the devices present now, the events waiting for
// delivery with the rules by which a new event cancels or absorbs a waiting one, and the
// wake-up count owed to the dispatcher. One instance per process, empty at load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devwatch.h"
#include "pipeline/device_details.h"

namespace dw {

// What a waiting entry asks of the dispatcher.
enum class PendingKind : std::uint8_t {
    // An arrival or removal of a device, for every subscriber.
    kDevice,
    // For one subscription only: the present devices it asked for when it subscribed, as
    // arrivals, and then its enumerated event when `enumerated` is set.
    kEnumeration,
    // A start has posted the arrivals of its listing: the enumerated event, for every
    // subscription that asked for one.
    kStartEnumerated,
};

struct PendingEvent {
    PendingEvent() = default;
    PendingEvent(NotifyEvent e, const UsbInfo& record) : event(e), info(record) {}

    NotifyEvent event = Arrived;
    UsbInfo info{};
    // The place of the entry among everything ever queued: rising, never reused. A subscription
    // hears the device events from the number it was given when it subscribed.
    std::uint64_t sequence = 0;
    PendingKind kind = PendingKind::kDevice;
    std::uint64_t subscription = 0;  // kEnumeration: the subscription it is for
    std::vector<UsbInfo> records;    // kEnumeration: its present devices, in order
    bool enumerated = false;         // kEnumeration: its enumerated event follows the records
};

// True when both records carry the same interface path: the bytes up to and including the
// first NUL, never more than the 512 bytes of the field.
bool SameDevice(const UsbInfo& a, const UsbInfo& b) noexcept;

// The one entry of every arrival and removal into the pipeline: updates the present list,
// coalesces with the waiting events, and wakes the dispatcher when it queued one. Any thread.
// An arrival that adds its record to the present list keeps a copy of `details` (when given)
// beside it until the device leaves the list; like the record, they are not refreshed by a
// later arrival of a present path.
void PostDeviceEvent(NotifyEvent event, const UsbInfo& info, const DeviceDetails* details = nullptr);

// Copies every present record, in list order, to out[0..n) and returns n. The caller
// guarantees room.
std::int32_t CopyPresentDevices(UsbInfo* out);

// Under one hold of the lock: stores the number of present devices in *total (when not null),
// copies at most capacity records (none when out is null or capacity <= 0), returns how many.
std::int32_t CopyPresentDevicesBounded(UsbInfo* out, std::int32_t capacity, std::int32_t* total);

// Under one hold of the lock, for the handle interface's listing: false when the pipeline is
// not live (the library is not started; nothing is stored). Otherwise stores the number of
// present records that `wanted` accepts in *total, copies the first `capacity` of them (in list
// order) to out, and returns true.
// When `copied` is given, it is called, under the same hold, for each record copied, with its
// index in out and its details (the default ones when the backend gave none); it must not throw
// or take a lock of the library.
using CopiedDetailsFunction = void (*)(std::size_t index, const DeviceDetailsView& details, void* context);
bool CopyPresentDevicesMatching(UsbInfo* out, std::int32_t capacity, std::int32_t* total,
                                bool (*wanted)(const UsbInfo& info, const void* context), const void* context,
                                CopiedDetailsFunction copied = nullptr, void* copiedContext = nullptr);

// What a look-up of a present device's details found.
enum class DetailsLookup : std::uint8_t {
    kNotLive,   // the library is not started
    kNotFound,  // no present record has the path
    kFound,     // `copied` was called with the device's details (default ones if the backend gave none)
};
// Under one hold of the lock: finds the present record whose interface path is `path` (compared
// as SameDevice compares records) and calls `copied` with index 0 and its details, under the
// same rules as the listing's. Copies nothing itself.
DetailsLookup CopyPresentDetails(const char* path, CopiedDetailsFunction copied, void* context) noexcept;
// The same into *out, as owned texts (for tests).
DetailsLookup CopyPresentDetailsForTesting(const char* path, DeviceDetails* out);

// Removes and returns the oldest waiting event, or nothing when the queue is empty.
std::optional<PendingEvent> TakeOldestEvent();

// Empties the present list and the queue; waiting events are dropped. The pipeline is no longer
// live (see BeginStartReport).
void ClearDeviceLists();

// A start is about to post the arrivals of its listing: from here until the next
// ClearDeviceLists the pipeline is live (a subscription made now may be given the present
// devices), and the listing is being reported until EndStartReport.
void BeginStartReport();

// The start has posted the arrivals of its listing: queues the entry after which every
// subscription that asked for it hears its enumerated event, and wakes the dispatcher.
void EndStartReport();

// How a new subscription is placed among the waiting events.
struct SubscriptionPlace {
    // The sequence number of the first device event that is the subscription's: the events
    // posted from now on. Those still waiting were posted before it subscribed.
    std::uint64_t firstSequence = 0;
    // True when an enumeration entry was queued for it.
    bool enumerationQueued = false;
};

// Under one hold of DeviceListLock, for a new subscription: its first sequence number and, while
// the pipeline is live, an enumeration entry at that very place in the queue, which holds the
// present records that `wanted` accepts when `withRecords` is set (so that none is heard twice
// or missed against the events posted meanwhile), and the enumerated event when
// `withEnumerated` is set and no start is reporting its listing (the start's own entry gives
// the enumerated event then). Nothing is queued when there would be nothing in it, or when the
// pipeline is not live. Throws std::bad_alloc; the queue is then unchanged.
SubscriptionPlace PlaceSubscription(std::uint64_t subscription, bool withRecords, bool withEnumerated,
                                    bool (*wanted)(const UsbInfo& info, const void* context), const void* context);

// Snapshots, each taken under the lock: the present list (the Linux backend reads it) and,
// for tests, the queue.
std::vector<UsbInfo> PresentDevicesSnapshot();
std::vector<PendingEvent> PendingEventsSnapshotForTesting();

}  // namespace dw
