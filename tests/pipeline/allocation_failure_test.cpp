// What happens when memory runs out inside the pipeline and the subscription exports: the
// allocation failure reaches the caller, the lock is released, and the state is as the rules
// say (a change already made to the present list stays; nothing is queued; no wake-up).
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/wake_signal.h"
#include "pipeline_test_support.h"
#include "support/allocation_failure.h"

namespace {

using pipeline_test::MakeInfo;
using pipeline_test::PathOf;
using test_support::AllocationFailure;

class AllocationFailureTest : public pipeline_test::PipelineTest {
protected:
    void SetUp() override {
        if (!AllocationFailure::Available()) GTEST_SKIP() << "allocation functions cannot be replaced in this build";
        PipelineTest::SetUp();
    }
};

// "+name#tag" for each waiting event and "name#tag" for each present record, in order.
std::vector<std::string> Queue() {
    std::vector<std::string> queue;
    for (const dw::PendingEvent& e : dw::PendingEventsSnapshotForTesting())
        queue.push_back((e.event == Arrived ? "+" : "-") + PathOf(e.info) + "#" +
                        std::to_string(pipeline_test::TagOf(e.info)));
    return queue;
}
std::vector<std::string> Present() {
    std::vector<std::string> present;
    for (const UsbInfo& info : dw::PresentDevicesSnapshot())
        present.push_back(PathOf(info) + "#" + std::to_string(pipeline_test::TagOf(info)));
    return present;
}

// Each row is a post in a prepared state. The post runs with memory failing after its first
// k allocations, for k = 0, 1, 2, ... until it no longer fails. Each failure must reach the
// caller with the lock released, queue nothing and raise nothing, and leave the present list
// either as it was or with the post's own change to it (never anything else). The same post
// made again with memory must then leave exactly what one post leaves, and the lists must still
// agree with their indexes: every waiting event is taken, and removing every present device
// empties the list.
TEST_F(AllocationFailureTest, PostThatCannotAllocateQueuesNothingAndRaisesNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<NotifyEvent, std::string>> prepare;  // posted first; "take" takes one
        NotifyEvent event;
        std::string path;
        bool allocates;  // whether the post needs memory at all
    };
    // Thirteen devices present and waiting: one more makes both indexes grow.
    std::vector<std::pair<NotifyEvent, std::string>> crowd;
    for (int i = 0; i < 13; ++i) crowd.emplace_back(Arrived, "other" + std::to_string(i));
    const Case cases[] = {
        {"arrival of a new device", {}, Arrived, "dev", true},
        {"arrival of a new device into full indexes", crowd, Arrived, "dev", true},
        {"arrival of a present device after its arrival was taken",
         {{Arrived, "dev"}, {Arrived, "take"}},
         Arrived,
         "dev",
         true},
        {"arrival behind a waiting removal", {{Removed, "dev"}}, Arrived, "dev", true},
        {"removal of a present device after its arrival was taken",
         {{Arrived, "dev"}, {Arrived, "take"}},
         Removed,
         "dev",
         true},
        {"removal of an absent device", {}, Removed, "dev", true},
        {"removal that cancels a waiting arrival", {{Arrived, "dev"}}, Removed, "dev", false},
        {"arrival while an arrival waits", {{Arrived, "dev"}}, Arrived, "dev", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepare = [&c] {
            pipeline_test::ResetPipeline();
            int tag = 0;
            for (const auto& step : c.prepare) {
                if (step.second == "take") {
                    ASSERT_TRUE(dw::TakeOldestEvent());
                } else {
                    dw::PostDeviceEvent(step.first, MakeInfo(step.second, ++tag));
                }
            }
        };
        const UsbInfo info = MakeInfo(c.path, 99);

        // What one post leaves.
        prepare();
        const std::vector<std::string> presentBefore = Present();
        const std::vector<std::string> queueBefore = Queue();
        const std::uint64_t unitsBefore = dw::TheWakeSignal().CountForTesting();
        dw::PostDeviceEvent(c.event, info);
        const std::vector<std::string> presentAfter = Present();
        const std::vector<std::string> queueAfter = Queue();
        const std::uint64_t unitsAfter = dw::TheWakeSignal().CountForTesting();

        int failures = 0;
        for (int k = 0;; ++k) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(k));
            ASSERT_LT(k, 100) << "the post never stopped failing";
            prepare();
            ASSERT_EQ(dw::TheWakeSignal().CountForTesting(), unitsBefore);
            bool failed = false;
            try {
                const AllocationFailure failing(k);
                dw::PostDeviceEvent(c.event, info);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            if (!failed) {
                EXPECT_EQ(Present(), presentAfter);
                EXPECT_EQ(Queue(), queueAfter);
                break;
            }
            ++failures;
            // The lock was released on the way out: this thread can take it again.
            std::int32_t total = -1;
            EXPECT_NO_THROW(dw::CopyPresentDevicesBounded(nullptr, 0, &total));
            EXPECT_EQ(Queue(), queueBefore) << "queued despite the failure";
            EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), unitsBefore) << "raised despite the failure";
            const std::vector<std::string> present = Present();
            EXPECT_TRUE(present == presentBefore || present == presentAfter)
                << "the present list is neither as it was nor as the post leaves it";

            // The post again, with memory: as if it had been made once.
            dw::PostDeviceEvent(c.event, info);
            EXPECT_EQ(Present(), presentAfter);
            EXPECT_EQ(Queue(), queueAfter);
            EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), unitsAfter);
            while (dw::TakeOldestEvent()) {
            }
            for (const UsbInfo& record : dw::PresentDevicesSnapshot()) dw::PostDeviceEvent(Removed, record);
            EXPECT_TRUE(dw::PresentDevicesSnapshot().empty()) << "the present list and its index disagree";
        }
        EXPECT_EQ(failures > 0, c.allocates);
    }
}

// A registration that cannot get memory for its set leaves the set as it was and releases
// RegistryLock; the same registration succeeds once memory is there.
TEST_F(AllocationFailureTest, RegistrationThatCannotAllocateChangesNothing) {
    pipeline_test::TestObject known("known"), added("added");
    struct Case {
        const char* name;
        void (*prepare)(pipeline_test::TestObject& known);
        void (*attempt)(pipeline_test::TestObject& added);
        std::size_t callbacks, objects;  // sizes before and after the failed attempt
    };
    const Case cases[] = {
        {"function", [](pipeline_test::TestObject&) { DW_RegisterNotification(&pipeline_test::TestCallback<0>); },
         [](pipeline_test::TestObject&) { DW_RegisterNotification(&pipeline_test::TestCallback<1>); }, 1, 0},
        {"object", [](pipeline_test::TestObject& k) { DW_RegisterNotificationObject(&k); },
         [](pipeline_test::TestObject& a) { DW_RegisterNotificationObject(&a); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::ResetPipeline();
        c.prepare(known);
        bool threw = false;
        try {
            const AllocationFailure failing;
            c.attempt(added);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        EXPECT_FALSE(dw::RegistryLock().HeldByCaller());
        EXPECT_EQ(pipeline_test::CallbacksNow().size(), c.callbacks);
        EXPECT_EQ(pipeline_test::ObjectsNow().size(), c.objects);
        c.attempt(added);
        EXPECT_EQ(pipeline_test::CallbacksNow().size() + pipeline_test::ObjectsNow().size(),
                  c.callbacks + c.objects + 1);
    }
}

}  // namespace
