// The subscriptions of the handle interface (include/devwatch_api.h): a callback with the host's
// context pointer, a filter, and a handle that ends it. They are kept apart from the subscribers
// of the eight exports: their own lock, never held while a callback runs, so that a callback may
// subscribe and unsubscribe (itself included) without waiting and without failing.
//
// Each subscription hears the device events posted from the moment it subscribed (the sequence
// number PlaceSubscription gave it), in order, on the dispatcher's thread, after the subscribers
// of the eight exports; subscriptions are called in the order they were made. One that asked for
// them first hears the devices present when it subscribed, as arrivals, and an enumerated event
// once those, or the arrivals of a start's listing, have been delivered to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devwatch.h"
#include "pipeline/device_lists.h"

namespace dw {

// The event code of the enumerated event, which comes with no record.
constexpr std::int32_t kEnumeratedEvent = 2;

// Which device events a subscription hears: every field must match.
struct SubscriptionFilter {
    static constexpr std::int32_t kAnyId = -1;

    std::uint32_t kinds = 0;          // bits 1 << UsbInfoType; 0: every kind
    std::int32_t vendorId = kAnyId;   // or one vendor identifier
    std::int32_t productId = kAnyId;  // or one product identifier
    std::uint32_t events = 0;         // bits 1 << NotifyEvent; 0: arrivals and removals

    bool MatchesDevice(const UsbInfo& info) const noexcept;
    bool MatchesEvent(std::int32_t event) const noexcept;
};

struct SubscriptionRequest {
    SubscriptionFilter filter;
    bool presentDevices = false;  // the devices present now first, as arrivals
    bool enumerated = false;      // an enumerated event once those (or a start's listing) are heard
    void (*callback)(std::int32_t event, const UsbInfo* info, void* userData) = nullptr;
    void* userData = nullptr;
};

// Adds a subscription and returns its handle: never 0, never given twice in a process. Any
// thread, also inside a callback. When `handleOut` is given, the handle is stored there before
// the callback can first be called, so that the callback may end its own subscription through
// it. Throws std::bad_alloc; nothing is subscribed (nor stored) then.
std::uint64_t AddSubscription(const SubscriptionRequest& request, std::uint64_t* handleOut = nullptr);

// Ends the subscription: false when the handle names none (never made, or ended already). On
// the dispatcher's thread (inside any callback, its own included) it never waits: a running
// call of its callback ends as it will, and no other follows. On any other thread it waits for
// a running call of its callback to return; once it has returned, the callback is not called
// again. Never throws.
bool RemoveSubscription(std::uint64_t handle) noexcept;

// For the dispatcher: delivers one waiting entry to the subscriptions it is for. What escapes a
// callback is caught, logged, and ends only that call.
void DeliverToSubscriptions(const PendingEvent& pending);

// In the child of fork(): the lock may have been held, and a call under way, on a thread of the
// parent. Made afresh, with no call under way.
void ForgetSubscriptionCallAfterFork() noexcept;

std::size_t SubscriptionCountForTesting();

}  // namespace dw
