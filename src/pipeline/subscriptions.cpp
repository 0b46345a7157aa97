// The subscriptions of the handle interface. One lock guards the set and the handle of the call
// under way; the dispatcher holds it while it picks the next subscription of an entry and gives
// it up for the call itself, so that a callback may take it (subscribe, unsubscribe) without
// waiting. A subscription is shared between the set and the call under way, so that one ended
// inside its own callback lives until that call has returned.
#include "pipeline/subscriptions.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "pipeline/dispatcher.h"
#include "pipeline/subscriber_errors.h"

namespace dw {
namespace {

struct Subscription {
    std::uint64_t handle = 0;
    SubscriptionRequest request;
    std::uint64_t firstSequence = 0;
    bool active = true;  // cleared, under the registry's lock, when it is ended
};

using SharedSubscription = std::shared_ptr<Subscription>;

struct Registry {
    CheckedMutex lock;
    std::condition_variable_any callEnded;
    // In handle order, which is the order of subscription.
    std::map<std::uint64_t, SharedSubscription> byHandle DW_GUARDED_BY(lock);
    std::uint64_t nextHandle DW_GUARDED_BY(lock) = 1;
    std::uint64_t calling DW_GUARDED_BY(lock) = 0;  // the subscription whose callback runs, or 0
};

// Built at load and never destroyed: a dispatcher still delivering at process exit must find it.
Registry& Subscriptions() {
    static NeverDestroyed<Registry> registry;
    return *registry;
}

[[maybe_unused]] const bool kSubscriptionsBuiltAtLoad = (Subscriptions(), true);

// What PlaceSubscription asks of each present record: the subscription's filter, as an arrival.
bool WantedAmongPresent(const UsbInfo& info, const void* context) {
    const auto* filter = static_cast<const SubscriptionFilter*>(context);
    return filter->MatchesDevice(info) && filter->MatchesEvent(Arrived);
}

bool HasBit(std::uint32_t bits, std::int32_t value) noexcept {
    return value >= 0 && value < 32 && (bits & (std::uint32_t{1} << value)) != 0;
}

// Calls the subscription's callback with the registry's lock given up, and takes it again (the
// caller's CheckedLock still releases it at its end). The
// callback gets a copy of the record of its own, as every subscriber does.
void Call(Registry& registry, SharedSubscription subscription, std::int32_t event, const UsbInfo* info)
    DW_REQUIRES(registry.lock) {
    registry.calling = subscription->handle;
    registry.lock.unlock();
    UsbInfo scratch;
    const UsbInfo* given = nullptr;
    if (info != nullptr) {
        scratch = *info;
        given = &scratch;
    }
    try {
        subscription->request.callback(event, given, subscription->request.userData);
    } catch (...) {
        LogEscapedException("subscription", static_cast<std::uintptr_t>(subscription->handle), event, info);
    }
    registry.lock.lock();
    registry.calling = 0;
    registry.callEnded.notify_all();
}

// Calls, in subscription order, every subscription that `hears` accepts. The set may change
// while a callback runs: the walk goes on after the last handle called.
template <typename Hears>
void CallEach(Registry& registry, std::int32_t event, const UsbInfo* info, Hears hears) DW_REQUIRES(registry.lock) {
    std::uint64_t after = 0;
    for (;;) {
        const auto next = registry.byHandle.upper_bound(after);
        if (next == registry.byHandle.end()) return;
        after = next->first;
        if (hears(*next->second)) Call(registry, next->second, event, info);
    }
}

}  // namespace

bool SubscriptionFilter::MatchesDevice(const UsbInfo& info) const noexcept {
    if (kinds != 0 && !HasBit(kinds, info.type)) return false;
    if (vendorId != kAnyId && info.vendorId != vendorId) return false;
    if (productId != kAnyId && info.productId != productId) return false;
    return true;
}

bool SubscriptionFilter::MatchesEvent(std::int32_t event) const noexcept {
    return events == 0 || HasBit(events, event);
}

std::uint64_t AddSubscription(const SubscriptionRequest& request, std::uint64_t* handleOut) {
    Registry& registry = Subscriptions();
    auto subscription = std::make_shared<Subscription>();
    subscription->request = request;
    // Placed while the registry's lock is held, so that the dispatcher, which picks the
    // subscriptions of an entry under that lock, sees it only with its place.
    CheckedLock held(registry.lock);
    const std::uint64_t handle = registry.nextHandle;
    subscription->handle = handle;
    const auto inserted = registry.byHandle.emplace(handle, subscription).first;
    try {
        const SubscriptionPlace place = PlaceSubscription(handle, request.presentDevices, request.enumerated,
                                                          WantedAmongPresent, &subscription->request.filter);
        subscription->firstSequence = place.firstSequence;
    } catch (...) {
        registry.byHandle.erase(inserted);
        throw;
    }
    ++registry.nextHandle;
    if (handleOut != nullptr) *handleOut = handle;
    return handle;
}

bool RemoveSubscription(std::uint64_t handle) noexcept {
    Registry& registry = Subscriptions();
    try {
        CheckedLock held(registry.lock);
        const auto found = registry.byHandle.find(handle);
        if (found == registry.byHandle.end()) return false;
        found->second->active = false;
        registry.byHandle.erase(found);
        // Inside a callback the call under way is this thread's own (or another subscriber's,
        // which holds nothing of this one): nothing to wait for.
        if (!OnDispatcherThread()) {
            while (registry.calling == handle) registry.callEnded.wait(held);
        }
        return true;
    } catch (...) {
        // Only a lock error of the caller's making could come here; nothing was changed.
        DW_LOG(Error, "subscription", "ending subscription ", handle, " failed");
        return false;
    }
}

void DeliverToSubscriptions(const PendingEvent& pending) {
    Registry& registry = Subscriptions();
    CheckedLock held(registry.lock);
    switch (pending.kind) {
        case PendingKind::kDevice: {
            const auto code = static_cast<std::int32_t>(pending.event);
            CallEach(registry, code, &pending.info, [&](const Subscription& s) {
                return pending.sequence >= s.firstSequence && s.request.filter.MatchesEvent(code) &&
                       s.request.filter.MatchesDevice(pending.info);
            });
            return;
        }
        case PendingKind::kEnumeration: {
            const auto found = registry.byHandle.find(pending.subscription);
            if (found == registry.byHandle.end()) return;
            const SharedSubscription subscription = found->second;
            for (const UsbInfo& record : pending.records) {
                if (!subscription->active) return;
                Call(registry, subscription, Arrived, &record);
            }
            if (pending.enumerated && subscription->active) Call(registry, subscription, kEnumeratedEvent, nullptr);
            return;
        }
        case PendingKind::kStartEnumerated:
            CallEach(registry, kEnumeratedEvent, nullptr, [&](const Subscription& s) {
                return s.request.enumerated && s.firstSequence <= pending.sequence;
            });
            return;
    }
}

void ForgetSubscriptionCallAfterFork() noexcept DW_NO_THREAD_SAFETY_ANALYSIS {
    Registry& registry = Subscriptions();
    if (!registry.lock.HeldByCaller()) {
        if (registry.lock.try_lock()) {
            registry.lock.unlock();
        } else {
            new (&registry.lock) CheckedMutex();
        }
    }
    // A waiter of the parent's would block whoever signals it here.
    new (&registry.callEnded) std::condition_variable_any();
    registry.calling = 0;
}

std::size_t SubscriptionCountForTesting() {
    Registry& registry = Subscriptions();
    CheckedLock held(registry.lock);
    return registry.byHandle.size();
}

}  // namespace dw
