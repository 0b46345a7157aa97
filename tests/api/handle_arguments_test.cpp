// The statuses of the handle interface: each bad argument of each function is refused with its
// status and changes nothing; the statuses have their names; a start that cannot be made and
// memory that cannot be had come back as statuses, never as exceptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/handle_test_support.h"
#include "pipeline/subscriptions.h"
#include "base/thread_start_fault.h"
#include "support/allocation_failure.h"

namespace {

using handle_test::HandleTest;

// A valid callback for calls whose status alone matters: because it is never null, a refusal has
// to come from the argument under test.
void Ignore(std::int32_t, const UsbInfo*, void*) {}

// Starts from the header's initializer, which is accepted as it stands, so the status a row gets
// belongs to the one field it changed.
devwatch_filter AnyFilter() {
    devwatch_filter filter = DEVWATCH_FILTER_INIT;
    return filter;
}

// A filter of a newer header: the first version and `extra` bytes after it.
struct LargerFilter {
    // Has to stay the first member: the calls receive this member's address and read on past it as
    // far as `size` says, into `extra`.
    devwatch_filter filter;
    // Zeroed when the struct is built with `{}`; the tests then set or leave these bytes to choose
    // between a refused and an accepted filter.
    unsigned char extra[12];
};

TEST(HandleStatusNames, EveryStatusHasItsName) {
    // The last three rows are numbers that are no status. INT32_MIN is among them because it
    // cannot be negated in 32 bits, so a lookup that turned the status into an index that way
    // would overflow.
    const struct {
        std::int32_t status;
        const char* name;
    } rows[] = {
        {DEVWATCH_OK, "ok"},
        {DEVWATCH_ERROR_INVALID_ARGUMENT, "invalid argument"},
        {DEVWATCH_ERROR_NO_MEMORY, "out of memory"},
        {DEVWATCH_ERROR_NOT_STARTED, "not started"},
        {DEVWATCH_ERROR_SYSTEM, "system error"},
        {DEVWATCH_ERROR_IN_CALLBACK, "not allowed inside a callback"},
        {DEVWATCH_ERROR_NOT_SUPPORTED, "not supported"},
        {DEVWATCH_ERROR_BUFFER_TOO_SMALL, "buffer too small"},
        {DEVWATCH_ERROR_NOT_FOUND, "not found"},
        {1, "unknown status"},
        {-9, "unknown status"},
        {INT32_MIN, "unknown status"},
    };
    for (const auto& row : rows) EXPECT_STREQ(devwatch_status_name(row.status), row.name) << row.status;
    // The header's constant and the built library have to agree, or a host could not tell which
    // interface it talks to.
    EXPECT_EQ(devwatch_version(), DEVWATCH_VERSION);
}

// Each row is one call with one thing wrong (or, for the last rows of a function, nothing
// wrong but what the function cannot do); the library runs, so "not started" is not the reason.
TEST_F(HandleTest, EachBadArgumentHasItsStatusAndChangesNothing) {
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    // The baseline each row is held against: a refused call that still left a subscription behind
    // would raise the count.
    const std::size_t subscriptionsBefore = dw::SubscriptionCountForTesting();

    // The calls are stored rather than made here, so each runs inside the loop below, under its
    // own trace. Some hold references to `records` and `details`, which therefore have to outlive
    // the table.
    struct Row {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t status;
    };
    // The handle starts at 99 so that the 0 expected afterwards proves the refused call wrote it;
    // starting from 0 would hide a call that left it untouched.
    const auto subscribe = [](const devwatch_filter* filter, std::uint32_t flags) {
        devwatch_subscription handle = 99;
        const std::int32_t status = devwatch_subscribe(filter, flags, Ignore, nullptr, &handle);
        EXPECT_EQ(handle, 0u) << "a refused subscription gives no handle";
        return status;
    };
    // Applies one change to an otherwise acceptable filter and passes no flags, so that nothing
    // else can be the cause of the refusal.
    const auto withFilter = [subscribe](const std::function<void(devwatch_filter&)>& change) {
        devwatch_filter filter = AnyFilter();
        change(filter);
        return subscribe(&filter, 0);
    };
    // The count starts at -5, which no listing can return, so reading 0 shows that the refusal
    // itself set it.
    const auto list = [](const devwatch_filter* filter, UsbInfo* records, devwatch_details* details,
                         std::int32_t capacity) {
        std::int32_t count = -5;
        const std::int32_t status = devwatch_list(filter, records, details, capacity, &count);
        EXPECT_EQ(count, 0) << "a refused listing counts nothing";
        return status;
    };
    UsbInfo records[2];
    devwatch_details details[2] = {};
    // The size has to be filled in by the caller before the call. Without it the last row would be
    // refused for its size, as in "details of size 0", and never reach the search for the path.
    details[0].size = sizeof(devwatch_details);

    const Row rows[] = {
        {"subscribe without a callback",
         [] {
             // Written out because the `subscribe` helper passes a callback every time, and here
             // the callback is what is missing.
             devwatch_subscription handle = 99;
             const std::int32_t status = devwatch_subscribe(nullptr, 0, nullptr, nullptr, &handle);
             EXPECT_EQ(handle, 0u);
             return status;
         },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"subscribe without a handle", [] { return devwatch_subscribe(nullptr, 0, Ignore, nullptr, nullptr); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"subscribe with an unknown flag", [subscribe] { return subscribe(nullptr, 0x4); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"filter of size 0", [withFilter] { return withFilter([](devwatch_filter& f) { f.size = 0; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"filter shorter than the first version",
         [withFilter] { return withFilter([](devwatch_filter& f) { f.size = sizeof f - 4; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"filter of an absurd size", [withFilter] { return withFilter([](devwatch_filter& f) { f.size = 1u << 20; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"newer filter asking for something unknown",
         [subscribe] {
             // The size covers the extra bytes and one of them is not zero: the caller asks for
             // something this library does not know. That is "not supported" rather than "invalid
             // argument"; the same filter with zero bytes is accepted at the end of this test.
             LargerFilter larger{AnyFilter(), {}};
             larger.filter.size = sizeof larger;
             larger.extra[5] = 1;
             return subscribe(&larger.filter, 0);
         },
         DEVWATCH_ERROR_NOT_SUPPORTED},
        {"kind bit 0, which is no kind",
         [withFilter] { return withFilter([](devwatch_filter& f) { f.kinds = DEVWATCH_BIT(0); }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"kind bit 5", [withFilter] { return withFilter([](devwatch_filter& f) { f.kinds = DEVWATCH_BIT(5); }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"the enumerated event in the event mask",
         [withFilter] {
             // The enumerated event is asked for with the DEVWATCH_SUBSCRIBE_ENUMERATED flag, not
             // through the event mask.
             return withFilter([](devwatch_filter& f) { f.events = DEVWATCH_BIT(DEVWATCH_EVENT_ENUMERATED); });
         },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"vendor id below any", [withFilter] { return withFilter([](devwatch_filter& f) { f.vendor_id = -2; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"vendor id above 0xFFFF",
         [withFilter] { return withFilter([](devwatch_filter& f) { f.vendor_id = 0x10000; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"product id above 0xFFFF",
         [withFilter] { return withFilter([](devwatch_filter& f) { f.product_id = 0x10000; }); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"unsubscribe handle 0", [] { return devwatch_unsubscribe(0); }, DEVWATCH_ERROR_NOT_FOUND},
        {"unsubscribe a handle never given", [] { return devwatch_unsubscribe(~std::uint64_t{0}); },
         DEVWATCH_ERROR_NOT_FOUND},
        {"unsubscribe twice",
         [] {
             // The row makes and ends its own subscription, so the count is back at the baseline
             // when the loop checks it.
             devwatch_subscription handle = 0;
             EXPECT_EQ(devwatch_subscribe(nullptr, 0, Ignore, nullptr, &handle), DEVWATCH_OK);
             EXPECT_EQ(devwatch_unsubscribe(handle), DEVWATCH_OK);
             return devwatch_unsubscribe(handle);
         },
         DEVWATCH_ERROR_NOT_FOUND},
        {"list without a count", [&] { return devwatch_list(nullptr, records, nullptr, 2, nullptr); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"list with a negative capacity", [&] { return list(nullptr, records, nullptr, -1); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"list a capacity into no array", [&] { return list(nullptr, nullptr, nullptr, 2); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"list with a bad filter",
         [&] {
             // The listing has to check its filter as subscribing does: bit 9 stands for no kind,
             // just like bits 0 and 5 above.
             devwatch_filter filter = AnyFilter();
             filter.kinds = DEVWATCH_BIT(9);
             return list(&filter, records, nullptr, 2);
         },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"list with details too short",
         [&] {
             // Eight bytes is not zero but still too short, so a check for a missing size alone
             // would not catch it.
             devwatch_details shortDetails[2] = {};
             shortDetails[0].size = 8;
             return list(nullptr, records, shortDetails, 2);
         },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"details of no path", [&] { return devwatch_get_details(nullptr, details); }, DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"details into nothing", [] { return devwatch_get_details("\\\\?\\USB#X", nullptr); },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"details of size 0",
         [] {
             devwatch_details none = {};
             return devwatch_get_details("\\\\?\\USB#X", &none);
         },
         DEVWATCH_ERROR_INVALID_ARGUMENT},
        {"details of a path no present device has", [&] { return devwatch_get_details("\\\\?\\USB#X", details); },
         DEVWATCH_ERROR_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The streamed text is evaluated only when the comparison fails; the row's call then runs
        // a second time, and the name shown is that of the second result.
        EXPECT_EQ(row.call(), row.status) << devwatch_status_name(row.call());
        EXPECT_EQ(dw::SubscriptionCountForTesting(), subscriptionsBefore);
    }

    // What is right is taken: a newer filter whose unknown bytes are zero, and every field set.
    LargerFilter larger{AnyFilter(), {}};
    // The size takes in the extra bytes, which `{}` left at zero. A host built against a newer
    // header can thus use this library as long as it asks for nothing new.
    larger.filter.size = sizeof larger;
    larger.filter.kinds = DEVWATCH_BIT(DEVWATCH_KIND_USB) | DEVWATCH_BIT(DEVWATCH_KIND_COM);
    larger.filter.events = DEVWATCH_BIT(DEVWATCH_EVENT_ARRIVED);
    // The two ids sit on the edges of the accepted range: 0xFFFF is the highest, one below the
    // refused 0x10000, and 0 is an id like any other.
    larger.filter.vendor_id = 0xFFFF;
    larger.filter.product_id = 0;
    handle_test::Subscribed taken(Ignore, nullptr, &larger.filter,
                                  DEVWATCH_SUBSCRIBE_ENUMERATE | DEVWATCH_SUBSCRIBE_ENUMERATED);
    EXPECT_EQ(taken.Status(), DEVWATCH_OK);
    EXPECT_NE(taken.Handle(), 0u);
}

// Calls that need the library started say it is not, and change nothing.
TEST_F(HandleTest, WithoutAReferenceListingAndClosingSayNotStarted) {
    std::int32_t count = -5;
    UsbInfo records[4];
    EXPECT_EQ(devwatch_list(nullptr, records, nullptr, 4, &count), DEVWATCH_ERROR_NOT_STARTED);
    EXPECT_EQ(count, 0);
    devwatch_details details{};
    // Set correctly so that the missing start is the only thing left to refuse.
    details.size = sizeof details;
    EXPECT_EQ(devwatch_get_details("\\\\?\\USB#X", &details), DEVWATCH_ERROR_NOT_STARTED);
    EXPECT_EQ(devwatch_close(), DEVWATCH_ERROR_NOT_STARTED);
    // DW_Init's reference is not the handle interface's to give back.
    DW_Init();
    // The library runs here, yet the close is refused: what counts is whether an open is
    // outstanding, not whether the library is running.
    EXPECT_EQ(devwatch_close(), DEVWATCH_ERROR_NOT_STARTED);
    EXPECT_TRUE(handle_test::Running());
    DW_Uninit();
    EXPECT_FALSE(handle_test::Running());
}

// The listing copies what fits and says how many there are.
TEST_F(HandleTest, ListingIntoAShortArrayCopiesWhatFits) {
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    std::int32_t count = -1;
    // No array together with capacity 0 is the way to ask for the count alone. It differs from the
    // refused row above, which claimed room for 2 records without an array.
    EXPECT_EQ(devwatch_list(nullptr, nullptr, nullptr, 0, &count), DEVWATCH_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, static_cast<std::int32_t>(handle_test::kPresentAtStart));
    // One record more than the capacity of 2 passed below; the third shows whether the listing
    // writes too far.
    UsbInfo records[3];
    // The fill marks what was not written: 0x5A is 'Z', while an interface path starts with a
    // backslash, 0x5C.
    std::memset(records, 0x5A, sizeof records);
    EXPECT_EQ(devwatch_list(nullptr, records, nullptr, 2, &count), DEVWATCH_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, static_cast<std::int32_t>(handle_test::kPresentAtStart));
    // The last record within the capacity is filled although the status is an error, so a caller
    // may use what did fit.
    EXPECT_NE(records[1].interfacePath[0], 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(records[2].interfacePath[0]), 0x5Au) << "nothing past the capacity";
}

// A start that cannot make its threads: the system error as a status, no reference held, the
// library stopped; the next open starts it.
TEST_F(HandleTest, AnOpenThatCannotStartHoldsNoReference) {
    // The number of thread starts that still succeed. With 0 the very first fails; with 1 the
    // second does, when one thread is already running and has to be ended again.
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        dw::FailThreadStartAfterForTesting(allowed);
        EXPECT_EQ(devwatch_open(), DEVWATCH_ERROR_SYSTEM);
        // Turns the failure off before the checks, so that it cannot reach the next round or the
        // open after the loop.
        dw::FailThreadStartAfterForTesting(-1);
        EXPECT_FALSE(handle_test::Running());
        EXPECT_EQ(devwatch_close(), DEVWATCH_ERROR_NOT_STARTED);
    }
    // Two failed starts must leave nothing behind that hinders this one, and the listing has to be
    // complete again.
    EXPECT_EQ(devwatch_open(), DEVWATCH_OK);
    EXPECT_EQ(handle_test::ListedPaths().size(), handle_test::kPresentAtStart);
}

// Memory that runs out while subscribing: the status, no handle, nothing subscribed.
TEST_F(HandleTest, ASubscriptionWithoutMemoryIsNotMade) {
    // Without replaced allocation functions nothing would fail, and the test would pass without
    // having tested anything.
    if (!test_support::AllocationFailure::Available()) GTEST_SKIP() << "allocation functions cannot be replaced here";
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    handle_test::Log log;
    bool made = false;
    // Moves the failure one allocation further each round until the subscription succeeds. If
    // subscribing took three allocations, rounds 0, 1 and 2 would fail and round 3 would succeed.
    // The limit of 16 ends the loop should it never succeed.
    for (int succeed = 0; succeed < 16 && !made; ++succeed) {
        SCOPED_TRACE(succeed);
        devwatch_subscription handle = 7;
        std::int32_t status = DEVWATCH_OK;
        {
            // Limited to this block, so that the checks below, which may allocate too, run with
            // memory available again.
            test_support::AllocationFailure failing(succeed);
            status = devwatch_subscribe(nullptr, DEVWATCH_SUBSCRIBE_ENUMERATE, handle_test::LogCallback, &log, &handle);
        }
        if (status == DEVWATCH_OK) {
            made = true;
            EXPECT_EQ(devwatch_unsubscribe(handle), DEVWATCH_OK);
            continue;
        }
        EXPECT_EQ(status, DEVWATCH_ERROR_NO_MEMORY);
        EXPECT_EQ(handle, 0u);
        // Compared with 0 and not with a baseline, since this test holds no other subscription.
        EXPECT_EQ(dw::SubscriptionCountForTesting(), 0u);
    }
    // Guards the loop itself: if every round were refused, the checks inside it would all pass.
    EXPECT_TRUE(made) << "the subscription was made once memory was there";
}

}  // namespace
