// The query exports (the unbounded and the bounded copy of the present list) and the rules of
// the subscription exports, without a dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "pipeline/pipeline_test_support.h"

namespace {

using pipeline_test::MakeInfo;
using pipeline_test::PathOf;
using pipeline_test::TagOf;

constexpr unsigned char kFill = 0xa5;  // what the host's array holds before the call
constexpr std::int32_t kUnset = -7;    // what the host's integers hold before the call

class QueryExportsTest : public pipeline_test::PipelineTest {
protected:
    // Posts arrivals of dev0..dev(n-1), tags 1..n.
    static void MakePresent(int n) {
        for (int i = 0; i < n; ++i) dw::PostDeviceEvent(Arrived, MakeInfo("dev" + std::to_string(i), i + 1));
    }
    static std::vector<UsbInfo> FilledArray(std::size_t n) {
        std::vector<UsbInfo> array(n);
        std::memset(array.data(), kFill, n * sizeof(UsbInfo));
        return array;
    }
    // Elements [0, copied) hold dev0.. in order; the rest is untouched.
    static void ExpectCopied(const std::vector<UsbInfo>& array, std::size_t copied) {
        std::vector<UsbInfo> untouched = FilledArray(1);
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i < copied) {
                EXPECT_EQ(PathOf(array[i]), "dev" + std::to_string(i)) << "element " << i;
                EXPECT_EQ(TagOf(array[i]), static_cast<int>(i) + 1) << "element " << i;
            } else {
                EXPECT_EQ(std::memcmp(&array[i], &untouched[0], sizeof(UsbInfo)), 0) << "element " << i << " written";
            }
        }
    }
};

TEST_F(QueryExportsTest, UsbInfosCopiesAllOrNothing) {
    struct Case {
        const char* name;
        int present;
        bool passArray, passCount;
        std::int32_t count;  // the integer afterwards
        std::size_t copied;
    };
    const Case cases[] = {
        {"empty list stores 0", 0, true, true, 0, 0},
        {"every device in order", 3, true, true, 3, 3},
        {"null array leaves the count alone", 2, false, true, kUnset, 0},
        {"null count writes no record", 2, true, false, kUnset, 0},
        {"both null", 2, false, false, kUnset, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dw::ClearDeviceLists();
        MakePresent(c.present);
        std::vector<UsbInfo> array = FilledArray(4);
        std::int32_t count = kUnset;
        DW_UsbInfos(c.passArray ? array.data() : nullptr, c.passCount ? &count : nullptr);
        EXPECT_EQ(count, c.count);
        ExpectCopied(array, c.copied);
    }
}

TEST_F(QueryExportsTest, UsbInfoListCopiesAtMostTheCapacity) {
    struct Case {
        const char* name;
        int present;
        bool passArray;
        std::int32_t capacity;
        bool passTotal;
        std::int32_t result, total;
    };
    const Case cases[] = {
        {"room to spare", 2, true, 4, true, 2, 2},
        {"exact room", 3, true, 3, true, 3, 3},
        {"short array is truncated, total tells", 4, true, 2, true, 2, 4},
        {"capacity 0 copies nothing, total still told", 2, true, 0, true, 0, 2},
        {"negative capacity copies nothing", 2, true, -1, true, 0, 2},
        {"null array: the total alone", 3, false, 4, true, 0, 3},
        {"null total is allowed", 2, true, 4, false, 2, kUnset},
        {"empty list", 0, true, 4, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dw::ClearDeviceLists();
        MakePresent(c.present);
        std::vector<UsbInfo> array = FilledArray(4);
        std::int32_t total = kUnset;
        const std::int32_t result =
            DW_UsbInfoList(c.passArray ? array.data() : nullptr, c.capacity, c.passTotal ? &total : nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(total, c.total);
        ExpectCopied(array, static_cast<std::size_t>(c.result));
    }
}

// The bounded copy's count and records come from one snapshot: while another thread keeps
// adding and removing devices, the records copied always match the total told (a full list
// of dev0..dev(total-1)) as long as there was room.
TEST_F(QueryExportsTest, UsbInfoListTotalAndRecordsAgree) {
    std::atomic<bool> stop{false};
    auto poster = std::async(std::launch::async, [&] {
        int round = 0;
        while (!stop.load()) {
            const int n = 1 + round++ % 6;
            for (int i = 0; i < n; ++i) dw::PostDeviceEvent(Arrived, MakeInfo("dev" + std::to_string(i), i + 1));
            for (int i = n; i-- > 0;) dw::PostDeviceEvent(Removed, MakeInfo("dev" + std::to_string(i), i + 1));
        }
    });
    std::vector<UsbInfo> array(8);
    int mismatches = 0;
    for (int i = 0; i < 20000 && mismatches == 0; ++i) {
        std::int32_t total = kUnset;
        const std::int32_t copied = DW_UsbInfoList(array.data(), 8, &total);
        if (copied != total) ++mismatches;
        for (std::int32_t k = 0; k < copied; ++k)
            if (PathOf(array[static_cast<std::size_t>(k)]) != "dev" + std::to_string(k)) ++mismatches;
    }
    stop.store(true);
    poster.get();
    EXPECT_EQ(mismatches, 0) << "a copy that disagrees with its total, or a list that is not a prefix";
}

// Subjects of the registration rows: two functions, two objects and the two null addresses.
pipeline_test::TestObject g_objectA("objA");
pipeline_test::TestObject g_objectB("objB");

enum class Op { kRegister, kUnregister };
struct Call {
    Op op;
    const char* subject;  // "cb0", "cb1", "objA", "objB", "nullCb", "nullObj"
};

void Perform(const Call& call) {
    const std::string s = call.subject;
    const bool reg = call.op == Op::kRegister;
    if (s == "cb0" || s == "cb1" || s == "nullCb") {
        NotificationCallback cb = s == "cb0"   ? &pipeline_test::TestCallback<0>
                                  : s == "cb1" ? &pipeline_test::TestCallback<1>
                                               : nullptr;
        reg ? DW_RegisterNotification(cb) : DW_UnregisterNotification(cb);
    } else {
        NotificationObject* obj = s == "objA" ? &g_objectA : s == "objB" ? &g_objectB : nullptr;
        reg ? DW_RegisterNotificationObject(obj) : DW_UnregisterNotificationObject(obj);
    }
}

std::set<std::string> Members() {
    std::set<std::string> members;
    for (NotificationCallback cb : pipeline_test::CallbacksNow())
        members.insert(cb == &pipeline_test::TestCallback<0>   ? "cb0"
                       : cb == &pipeline_test::TestCallback<1> ? "cb1"
                                                               : "cb?");
    for (NotificationObject* obj : pipeline_test::ObjectsNow())
        members.insert(obj == &g_objectA ? "objA" : obj == &g_objectB ? "objB" : "obj?");
    return members;
}

TEST_F(QueryExportsTest, RegistrationRules) {
    using O = Op;
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::set<std::string> members;
        std::size_t callbacks, objects;  // set sizes: null never lands in a set
    };
    const Case cases[] = {
        {"null function and null object are ignored", {{O::kRegister, "nullCb"}, {O::kRegister, "nullObj"}}, {}, 0, 0},
        {"registering twice keeps one entry",
         {{O::kRegister, "cb0"}, {O::kRegister, "cb0"}, {O::kRegister, "objA"}, {O::kRegister, "objA"}},
         {"cb0", "objA"},
         1,
         1},
        {"one unregistration removes a twice-registered entry",
         {{O::kRegister, "cb0"},
          {O::kRegister, "cb0"},
          {O::kUnregister, "cb0"},
          {O::kRegister, "objA"},
          {O::kRegister, "objA"},
          {O::kUnregister, "objA"}},
         {},
         0,
         0},
        {"unregistering an unknown address changes nothing",
         {{O::kRegister, "cb0"}, {O::kRegister, "objA"}, {O::kUnregister, "cb1"}, {O::kUnregister, "objB"}},
         {"cb0", "objA"},
         1,
         1},
        {"unregistering null changes nothing",
         {{O::kRegister, "cb1"}, {O::kRegister, "objB"}, {O::kUnregister, "nullCb"}, {O::kUnregister, "nullObj"}},
         {"cb1", "objB"},
         1,
         1},
        {"the two sets are independent",
         {{O::kRegister, "cb0"}, {O::kRegister, "objA"}, {O::kRegister, "objB"}, {O::kUnregister, "objA"}},
         {"cb0", "objB"},
         1,
         1},
        {"several of each",
         {{O::kRegister, "cb0"}, {O::kRegister, "cb1"}, {O::kRegister, "objA"}, {O::kRegister, "objB"}},
         {"cb0", "cb1", "objA", "objB"},
         2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::ResetPipeline();
        for (const Call& call : c.calls) Perform(call);
        EXPECT_EQ(Members(), c.members);
        EXPECT_EQ(pipeline_test::CallbacksNow().size(), c.callbacks);
        EXPECT_EQ(pipeline_test::ObjectsNow().size(), c.objects);
    }
}

// A thread that already holds RegistryLock (as the dispatcher does while a subscriber runs)
// gets the deadlock error from every subscription export at once, and the sets stay as they
// were. Null arguments are ignored before the lock is taken.
TEST_F(QueryExportsTest, SubscriptionExportsOnTheLockHoldingThreadThrowAndChangeNothing) {
    const Call calls[] = {
        {Op::kRegister, "cb1"},
        {Op::kUnregister, "cb0"},
        {Op::kRegister, "objB"},
        {Op::kUnregister, "objA"},
    };
    Perform({Op::kRegister, "cb0"});
    Perform({Op::kRegister, "objA"});
    const std::set<std::string> before = Members();
    for (const Call& call : calls) {
        SCOPED_TRACE(call.subject);
        std::unique_lock<dw::CheckedMutex> hold(dw::RegistryLock());
        try {
            Perform(call);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
        }
        EXPECT_TRUE(dw::RegistryLock().HeldByCaller());
        hold.unlock();
        EXPECT_EQ(Members(), before);
    }
}

// The query exports take only the device-list lock, so they work on a thread that holds
// RegistryLock.
TEST_F(QueryExportsTest, QueriesWorkWhileRegistryLockIsHeld) {
    MakePresent(2);
    std::lock_guard<dw::CheckedMutex> hold(dw::RegistryLock());
    std::vector<UsbInfo> array = FilledArray(2);
    std::int32_t count = kUnset;
    DW_UsbInfos(array.data(), &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(DW_UsbInfoList(array.data(), 2, nullptr), 2);
}

}  // namespace
