// Subscriptions of the handle interface on the simulated machine: the context pointer, filters,
// unsubscribing inside callbacks (its own, another's) and outside them, the present devices
// given to a new subscription without duplicates against concurrent plugs, and the enumerated
// event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/handle_test_support.h"
#include "support/table_rows.h"
#include "windows/watcher/watcher.h"

namespace {

using handle_test::HandleTest;
using handle_test::Heard;
using handle_test::kCameraInterfaces;
using handle_test::kPresentAtStart;
using handle_test::Log;
using handle_test::Subscribed;

std::size_t Arrivals(const std::vector<Heard>& events) {
    std::size_t n = 0;
    for (const Heard& h : events) n += h.event == DEVWATCH_EVENT_ARRIVED ? 1 : 0;
    return n;
}

std::size_t EventsOf(const std::vector<Heard>& events, std::int32_t event) {
    std::size_t n = 0;
    for (const Heard& h : events) n += h.event == event ? 1 : 0;
    return n;
}

// Waits until the watcher has reported what its window recorded and everything posted until
// then has been delivered: a subscription made now with the enumerated flag hears its
// enumerated event after every earlier event.
void Settle() {
    ASSERT_TRUE(dw::TheWatcher().Worker().WaitForReportedForTesting(handle_test::kPatience));
    Log marker;
    Subscribed last(marker, nullptr, DEVWATCH_SUBSCRIBE_ENUMERATED);
    ASSERT_EQ(last.Status(), DEVWATCH_OK);
    ASSERT_TRUE(marker.WaitForEvent(DEVWATCH_EVENT_ENUMERATED));
}

// ---- Context and filters -----------------------------------------------------------------------

// Each callback gets its own user_data, on the dispatcher's thread, never the host's.
TEST_F(HandleTest, EachCallbackGetsItsOwnContextOnTheDispatcherThread) {
    Log first, second;
    Subscribed a(first), b(second);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    ASSERT_TRUE(second.WaitFor([](const auto& e) { return e.size() == kPresentAtStart; }));
    ASSERT_TRUE(first.WaitFor([](const auto& e) { return e.size() == kPresentAtStart; }));
    for (const Log* log : {&first, &second}) {
        for (const Heard& h : log->Events()) {
            EXPECT_EQ(h.event, DEVWATCH_EVENT_ARRIVED);
            EXPECT_NE(h.thread, std::this_thread::get_id());
            EXPECT_FALSE(h.path.empty());
        }
    }
}

struct FilterRow {
    const char* name;
    std::function<void(devwatch_filter&)> set;
    std::function<bool(const Heard&)> device;  // which devices it accepts
    std::function<bool(std::int32_t)> event;   // which events
};
using test_support::operator<<;

bool AnyEvent(std::int32_t) { return true; }

const FilterRow kFilterRows[] = {
    {"nothing_set", [](devwatch_filter&) {}, [](const Heard&) { return true; }, AnyEvent},
    {"usb_devices", [](devwatch_filter& f) { f.kinds = DEVWATCH_BIT(DEVWATCH_KIND_USB); },
     [](const Heard& h) { return h.type == UsbDevice; }, AnyEvent},
    {"hid_and_com",
     [](devwatch_filter& f) { f.kinds = DEVWATCH_BIT(DEVWATCH_KIND_HID) | DEVWATCH_BIT(DEVWATCH_KIND_COM); },
     [](const Heard& h) { return h.type == HidDevice || h.type == ComPort; }, AnyEvent},
    {"one_vendor", [](devwatch_filter& f) { f.vendor_id = handle_test::kCameraVendor; },
     [](const Heard& h) { return h.vendorId == handle_test::kCameraVendor; }, AnyEvent},
    {"vendor_and_product_of_different_devices",
     [](devwatch_filter& f) {
         f.vendor_id = handle_test::kKeyboardVendor;
         f.product_id = 0x6366;
     },
     [](const Heard&) { return false; }, AnyEvent},
    {"removals", [](devwatch_filter& f) { f.events = DEVWATCH_BIT(DEVWATCH_EVENT_REMOVED); },
     [](const Heard&) { return true; }, [](std::int32_t e) { return e == DEVWATCH_EVENT_REMOVED; }},
    {"arrivals_of_capture_devices",
     [](devwatch_filter& f) {
         f.kinds = DEVWATCH_BIT(DEVWATCH_KIND_CAPTURE);
         f.events = DEVWATCH_BIT(DEVWATCH_EVENT_ARRIVED);
     },
     [](const Heard& h) { return h.type == CaptureDevice; },
     [](std::int32_t e) { return e == DEVWATCH_EVENT_ARRIVED; }},
};

class FilterTest : public HandleTest, public ::testing::WithParamInterface<FilterRow> {};
INSTANTIATE_TEST_SUITE_P(Rows, FilterTest, ::testing::ValuesIn(kFilterRows), test_support::CaseName<FilterRow>);

// A filtered subscription hears what an unfiltered one (made after it, so called after it)
// hears that the filter accepts, in the same order; the listing with the filter has the present
// devices it accepts.
TEST_P(FilterTest, HearsAndListsWhatItAccepts) {
    const FilterRow& row = GetParam();
    devwatch_filter filter = DEVWATCH_FILTER_INIT;
    row.set(filter);
    Log filtered, everything;
    Subscribed chosen(filtered, &filter), witness(everything);
    ASSERT_EQ(chosen.Status(), DEVWATCH_OK);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    ASSERT_TRUE(everything.WaitFor([](const auto& e) { return e.size() == kPresentAtStart; }));
    const dw::sim::NodeId camera = handle_test::PlugCamera(world_);
    ASSERT_TRUE(everything.WaitFor([](const auto& e) { return e.size() == kPresentAtStart + kCameraInterfaces; }));

    std::set<std::string> accepted;
    for (const Heard& h : everything.Events())
        if (row.device(h)) accepted.insert(h.path);
    EXPECT_EQ(handle_test::ListedPaths(&filter), accepted);

    dw::sim::Unplug(camera);
    ASSERT_TRUE(everything.WaitFor([](const auto& e) { return e.size() == kPresentAtStart + 2 * kCameraInterfaces; }));
    std::vector<std::string> expected, heard;
    for (const Heard& h : everything.Events())
        if (row.device(h) && row.event(h.event)) expected.push_back(std::to_string(h.event) + " " + h.path);
    for (const Heard& h : filtered.Events()) heard.push_back(std::to_string(h.event) + " " + h.path);
    EXPECT_EQ(heard, expected);
}

// ---- Unsubscribing -----------------------------------------------------------------------------

// A subscription that ends a subscription (maybe itself) at its first call.
struct Actor {
    Log log;
    devwatch_subscription handle = 0;
    Actor* target = nullptr;
    std::atomic<std::int32_t> status{1};
};

void ActorCallback(std::int32_t event, const UsbInfo* device, void* userData) {
    auto* actor = static_cast<Actor*>(userData);
    actor->log.Add(event, device);
    if (actor->target != nullptr && actor->status.load() == 1)
        actor->status = devwatch_unsubscribe(actor->target->handle);
}

// A subscriber of the eight exports that ends one subscription at its first call.
std::atomic<Actor*> g_oldStyleTarget{nullptr};
std::atomic<std::int32_t> g_oldStyleStatus{1};
void OldStyleUnsubscriber(std::int32_t, UsbInfo*) {
    if (Actor* target = g_oldStyleTarget.exchange(nullptr)) g_oldStyleStatus = devwatch_unsubscribe(target->handle);
}

struct UnsubscribeRow {
    const char* name;
    // Sets the actors up (subscribed in the order a, b) and says who ends whom.
    std::function<void(Actor& a, Actor& b)> arrange;
    bool subscribeWhileRunning;      // a and b with the present devices, after the start
    std::size_t heardByA, heardByB;  // arrivals: of the present devices and the camera's
    bool aEnded, bEnded;
};
constexpr std::size_t kAll = kPresentAtStart + kCameraInterfaces;
const UnsubscribeRow kUnsubscribeRows[] = {
    {"itself", [](Actor& a, Actor&) { a.target = &a; }, false, 1, kAll, true, false},
    {"a_later_one", [](Actor& a, Actor& b) { a.target = &b; }, false, kAll, 0, false, true},
    {"an_earlier_one", [](Actor& a, Actor& b) { b.target = &a; }, false, 1, kAll, true, false},
    {"itself_among_its_present_devices", [](Actor& a, Actor&) { a.target = &a; }, true, 1, kAll, true, false},
    {"from_a_subscriber_of_the_eight_exports", [](Actor& a, Actor&) { g_oldStyleTarget = &a; }, false, 0, kAll, true,
     false},
};

class UnsubscribeInsideTest : public HandleTest, public ::testing::WithParamInterface<UnsubscribeRow> {
protected:
    void TearDown() override {
        DW_UnregisterNotification(OldStyleUnsubscriber);
        g_oldStyleTarget = nullptr;
        HandleTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(Rows, UnsubscribeInsideTest, ::testing::ValuesIn(kUnsubscribeRows),
                         test_support::CaseName<UnsubscribeRow>);

// Inside a callback, ending a subscription neither waits nor fails, and it takes effect at once:
// the ended one hears nothing after the running call (nor the rest of its present devices, nor
// its enumerated event), whatever calls it; the others hear everything.
TEST_P(UnsubscribeInsideTest, TakesEffectAfterTheRunningCallWithoutWaiting) {
    const UnsubscribeRow& row = GetParam();
    Actor a, b;
    row.arrange(a, b);
    g_oldStyleStatus = 1;
    DW_RegisterNotification(OldStyleUnsubscriber);
    const std::uint32_t flags =
        row.subscribeWhileRunning ? DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED : 0;
    Log everything;
    if (row.subscribeWhileRunning) {
        ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
        Settle();
    }
    ASSERT_EQ(devwatch_subscribe(nullptr, flags, ActorCallback, &a, &a.handle), DEVWATCH_OK);
    ASSERT_EQ(devwatch_subscribe(nullptr, flags, ActorCallback, &b, &b.handle), DEVWATCH_OK);
    Subscribed witness(everything);
    if (!row.subscribeWhileRunning) {
        ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
        ASSERT_TRUE(everything.WaitFor([](const auto& e) { return e.size() == kPresentAtStart; }));
    }
    handle_test::PlugCamera(world_);
    ASSERT_TRUE(everything.WaitFor([](const std::vector<Heard>& events) {
        std::size_t camera = 0;
        for (const Heard& h : events) camera += h.vendorId == handle_test::kCameraVendor ? 1 : 0;
        return camera == kCameraInterfaces;
    }));
    Settle();

    EXPECT_EQ(Arrivals(a.log.Events()), row.heardByA);
    EXPECT_EQ(Arrivals(b.log.Events()), row.heardByB);
    for (Actor* actor : {&a, &b}) {
        SCOPED_TRACE(actor == &a ? "a" : "b");
        if (actor->target != nullptr) {
            EXPECT_EQ(actor->status.load(), DEVWATCH_OK);
        }
        const bool ended = actor == &a ? row.aEnded : row.bEnded;
        // An ended one is ended already; the other ends here.
        EXPECT_EQ(devwatch_unsubscribe(actor->handle), ended ? DEVWATCH_ERROR_NOT_FOUND : DEVWATCH_OK);
        const std::size_t enumerated = EventsOf(actor->log.Events(), DEVWATCH_EVENT_ENUMERATED);
        EXPECT_EQ(enumerated, row.subscribeWhileRunning && !ended ? 1u : 0u);
    }
    if (g_oldStyleStatus.load() != 1) {
        EXPECT_EQ(g_oldStyleStatus.load(), DEVWATCH_OK);
    }
}

// Outside a callback, ending a subscription waits for a running call of its callback; after
// it, the callback is not called again.
TEST_F(HandleTest, UnsubscribingOnAnotherThreadWaitsForTheRunningCall) {
    struct Blocking {
        std::promise<void> inside;
        std::shared_future<void> release;
        std::atomic<bool> returned{false};
        std::atomic<int> calls{0};
    } blocking;
    std::promise<void> release;
    blocking.release = release.get_future().share();
    const auto callback = [](std::int32_t, const UsbInfo*, void* userData) {
        auto* b = static_cast<Blocking*>(userData);
        if (b->calls.fetch_add(1) != 0) return;
        b->inside.set_value();
        b->release.wait();
        // Gives an unsubscription that did not wait the time to return before this call does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        b->returned = true;
    };
    devwatch_subscription handle = 0;
    ASSERT_EQ(devwatch_subscribe(nullptr, 0, callback, &blocking, &handle), DEVWATCH_OK);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    ASSERT_EQ(blocking.inside.get_future().wait_for(handle_test::kPatience), std::future_status::ready);
    auto ended = std::async(std::launch::async, [&] {
        release.set_value();
        const std::int32_t status = devwatch_unsubscribe(handle);
        return std::make_pair(status, blocking.returned.load());
    });
    ASSERT_EQ(ended.wait_for(handle_test::kPatience), std::future_status::ready);
    const auto [status, returnedFirst] = ended.get();
    EXPECT_EQ(status, DEVWATCH_OK);
    EXPECT_TRUE(returnedFirst) << "the unsubscription returned while the callback ran";
    handle_test::PlugCamera(world_);
    Settle();
    EXPECT_EQ(blocking.calls.load(), 1);
}

// What a callback throws stays with that call: the later subscriptions hear the event, and the
// thrower hears the later ones.
TEST_F(HandleTest, ACallbackThatThrowsSilencesNoOther) {
    std::atomic<int> throws{0};
    const auto thrower = [](std::int32_t, const UsbInfo*, void* userData) {
        ++*static_cast<std::atomic<int>*>(userData);
        throw std::runtime_error("the callback's own error");
    };
    Subscribed first(thrower, &throws);
    Log after;
    Subscribed second(after);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    handle_test::PlugCamera(world_);
    ASSERT_TRUE(after.WaitFor([](const auto& e) { return e.size() == kPresentAtStart + kCameraInterfaces; }));
    EXPECT_EQ(throws.load(), static_cast<int>(kPresentAtStart + kCameraInterfaces));
}

// ---- The present devices and the enumerated event ---------------------------------------------

// Subscriptions made while a device comes and goes on another thread: each hears every device
// once, arrivals only of devices it does not hold and removals only of those it holds, one
// enumerated event, and ends holding what the listing holds.
TEST_F(HandleTest, PresentDevicesAreGivenOnceAgainstConcurrentPlugs) {
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    std::atomic<bool> stop{false};
    std::thread plugger([&] {
        while (!stop.load()) dw::sim::Unplug(handle_test::PlugCamera(world_));
    });
    constexpr int kSubscriptions = 40;
    std::vector<std::unique_ptr<Log>> logs;
    std::vector<std::unique_ptr<Subscribed>> subscriptions;
    for (int i = 0; i < kSubscriptions; ++i) {
        logs.push_back(std::make_unique<Log>());
        subscriptions.push_back(std::make_unique<Subscribed>(
            *logs.back(), nullptr, DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED));
        ASSERT_EQ(subscriptions.back()->Status(), DEVWATCH_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
    }
    stop = true;
    plugger.join();
    Settle();

    const std::set<std::string> listed = handle_test::ListedPaths();
    for (int i = 0; i < kSubscriptions; ++i) {
        SCOPED_TRACE("subscription " + std::to_string(i));
        std::set<std::string> holds;
        int enumerated = 0;
        for (const Heard& h : logs[static_cast<std::size_t>(i)]->Events()) {
            if (h.event == DEVWATCH_EVENT_ENUMERATED) {
                ++enumerated;
            } else if (h.event == DEVWATCH_EVENT_ARRIVED) {
                EXPECT_TRUE(holds.insert(h.path).second) << "arrived twice: " << h.path;
            } else {
                EXPECT_EQ(holds.erase(h.path), 1u) << "removed without arriving: " << h.path;
            }
        }
        EXPECT_EQ(enumerated, 1);
        EXPECT_EQ(holds, listed);
    }
}

struct EnumeratedRow {
    const char* name;
    bool subscribeWhileRunning;
    std::uint32_t flags;
    std::uint32_t kinds;
    std::size_t arrivalsBefore;  // before the enumerated event
    std::size_t cameraArrivals;  // after it
    bool enumerated;
};
const EnumeratedRow kEnumeratedRows[] = {
    {"before_the_start", false, DEVWATCH_SUBSCRIBE_ENUMERATED, 0, kPresentAtStart, kCameraInterfaces, true},
    {"before_the_start_with_a_filter", false, DEVWATCH_SUBSCRIBE_ENUMERATED, DEVWATCH_BIT(DEVWATCH_KIND_COM), 1, 0,
     true},
    {"while_running_with_the_present_devices", true, DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED, 0,
     kPresentAtStart, kCameraInterfaces, true},
    {"while_running_with_the_present_usb_devices", true, DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED,
     DEVWATCH_BIT(DEVWATCH_KIND_USB), 2, 1, true},
    {"while_running_without_the_present_devices", true, DEVWATCH_SUBSCRIBE_ENUMERATED, 0, 0, kCameraInterfaces, true},
    {"while_running_without_the_enumerated_event", true, DEVWATCH_SUBSCRIBE_ENUMERATE, 0, kPresentAtStart,
     kCameraInterfaces, false},
};

class EnumeratedTest : public HandleTest, public ::testing::WithParamInterface<EnumeratedRow> {};
INSTANTIATE_TEST_SUITE_P(Rows, EnumeratedTest, ::testing::ValuesIn(kEnumeratedRows),
                         test_support::CaseName<EnumeratedRow>);

// The enumerated event comes once, after the arrivals it covers and before any later event (the
// camera plugged after it).
TEST_P(EnumeratedTest, ComesOnceAfterTheArrivalsItCovers) {
    const EnumeratedRow& row = GetParam();
    devwatch_filter filter = DEVWATCH_FILTER_INIT;
    filter.kinds = row.kinds;
    Log log, everything;
    std::unique_ptr<Subscribed> subscribed;
    if (!row.subscribeWhileRunning) subscribed = std::make_unique<Subscribed>(log, &filter, row.flags);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    if (row.subscribeWhileRunning) {
        Settle();
        subscribed = std::make_unique<Subscribed>(log, &filter, row.flags);
    }
    ASSERT_EQ(subscribed->Status(), DEVWATCH_OK);
    Subscribed witness(everything);
    handle_test::PlugCamera(world_);
    ASSERT_TRUE(everything.WaitFor([](const auto& e) { return Arrivals(e) >= kCameraInterfaces; }));
    Settle();

    const std::vector<Heard> events = log.Events();
    std::size_t before = 0;
    while (before < events.size() && events[before].event == DEVWATCH_EVENT_ARRIVED) ++before;
    if (row.enumerated) {
        ASSERT_LT(before, events.size());
        EXPECT_EQ(events[before].event, DEVWATCH_EVENT_ENUMERATED);
        EXPECT_EQ(before, row.arrivalsBefore);
    }
    EXPECT_EQ(EventsOf(events, DEVWATCH_EVENT_ENUMERATED), row.enumerated ? 1u : 0u);
    EXPECT_EQ(Arrivals(events), row.arrivalsBefore + row.cameraArrivals);
}

// A subscription made while the start lists (paused in its listing) hears the start's arrivals
// and then one enumerated event, the start's.
TEST_F(HandleTest, ASubscriptionMadeDuringTheListingHearsTheStartsEnumeratedEvent) {
    std::promise<void> paused, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<bool> armed{true};
    std::atomic<std::thread::id> starter{};
    dw::sim::SetCallHook([&](dw::sim::Op op) {
        if (op != dw::sim::Op::SetupDiGetClassDevsW || std::this_thread::get_id() != starter.load()) return;
        if (!armed.exchange(false)) return;
        paused.set_value();
        resumed.wait();
    });
    auto opened = std::async(std::launch::async, [&] {
        starter = std::this_thread::get_id();
        return devwatch_open();
    });
    ASSERT_EQ(paused.get_future().wait_for(handle_test::kPatience), std::future_status::ready);
    Log log;
    Subscribed during(log, nullptr, DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED);
    ASSERT_EQ(during.Status(), DEVWATCH_OK);
    resume.set_value();
    ASSERT_EQ(opened.wait_for(handle_test::kPatience), std::future_status::ready);
    EXPECT_EQ(opened.get(), DEVWATCH_OK);
    dw::sim::SetCallHook({});
    ASSERT_TRUE(log.WaitForEvent(DEVWATCH_EVENT_ENUMERATED));
    Settle();
    const std::vector<Heard> events = log.Events();
    ASSERT_EQ(events.size(), kPresentAtStart + 1);
    EXPECT_EQ(events.back().event, DEVWATCH_EVENT_ENUMERATED);
}

// Every start's arrivals end with an enumerated event of their own; closing right after it
// loses none of them, however often (DW_Uninit right after DW_Init drops what is undelivered).
TEST_F(HandleTest, ClosingAfterTheEnumeratedEventLosesNoArrival) {
    Log log;
    Subscribed subscribed(log, nullptr, DEVWATCH_SUBSCRIBE_ENUMERATED);
    constexpr std::size_t kStarts = 30;
    for (std::size_t start = 1; start <= kStarts; ++start) {
        ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
        ASSERT_TRUE(log.WaitFor([&](const auto& e) { return EventsOf(e, DEVWATCH_EVENT_ENUMERATED) == start; }));
        ASSERT_EQ(devwatch_close(), DEVWATCH_OK);
    }
    const std::vector<Heard> events = log.Events();
    ASSERT_EQ(events.size(), kStarts * (kPresentAtStart + 1));
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].event,
                  (i + 1) % (kPresentAtStart + 1) == 0 ? DEVWATCH_EVENT_ENUMERATED : DEVWATCH_EVENT_ARRIVED)
            << i;
}

}  // namespace
