// What happens when memory runs out inside the pipeline and the subscription exports: the
// allocation failure reaches the caller, the lock is released, and the state is as the rules
// say (a change already made to the present list stays; nothing is queued; no wake-up).
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "pipeline_test_support.h"

namespace {

using pipeline_test::AllocationFailure;
using pipeline_test::MakeInfo;
using pipeline_test::PathOf;

class AllocationFailureTest : public pipeline_test::PipelineTest {
protected:
    void SetUp() override {
        if (!pipeline_test::AllocationFailure::Available()) GTEST_SKIP() << "allocation functions cannot be replaced in this build";
        PipelineTest::SetUp();
    }
};

// Each row posts one kind of event, with memory failing, until a post needs more storage and
// fails. Keeping the queue short (a take after every post) means only the present list can
// run out; removals of absent devices leave the list alone, so only the queue can.
TEST_F(AllocationFailureTest, PostThatCannotAllocateQueuesNothingAndRaisesNothing) {
    struct Case {
        const char* name;
        std::int32_t event;
        bool takeAfterEach;
        bool listKeepsTheNewDevice;  // the failure can only have come after the list grew
        bool listMayKeepTheNewDevice;
    };
    const Case cases[] = {
        {"arrivals, queue kept short: the list cannot grow", Arrived, true, false, false},
        {"removals of absent devices: the queue cannot grow", Removed, false, false, false},
        {"arrivals: either may run out first", Arrived, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_test::ResetPipeline();
        bool failed = false;
        for (int i = 0; i < 100000 && !failed; ++i) {
            const UsbInfo info = MakeInfo("dev" + std::to_string(i), i);
            const std::vector<UsbInfo> presentBefore = dw::PresentDevicesSnapshot();
            const std::size_t queueBefore = dw::PendingEventsSnapshot().size();
            const std::uint64_t unitsBefore = dw::WakeSignal::Count();
            try {
                const AllocationFailure failing;
                dw::PostDeviceEvent(c.event, info);
            } catch (const std::bad_alloc&) {
                failed = true;
                // The lock was released on the way out: this thread can take it again.
                std::int32_t total = -1;
                EXPECT_NO_THROW(dw::CopyPresentDevicesBounded(nullptr, 0, &total));
                EXPECT_EQ(dw::PendingEventsSnapshot().size(), queueBefore) << "queued despite the failure";
                EXPECT_EQ(dw::WakeSignal::Count(), unitsBefore) << "raised despite the failure";
                const std::vector<UsbInfo> present = dw::PresentDevicesSnapshot();
                const bool grew = present.size() == presentBefore.size() + 1 && PathOf(present.back()) == PathOf(info);
                if (c.listMayKeepTheNewDevice) {
                    EXPECT_TRUE(grew || present.size() == presentBefore.size());
                } else {
                    EXPECT_EQ(grew, c.listKeepsTheNewDevice);
                    if (!grew) {
                        EXPECT_EQ(present.size(), presentBefore.size());
                    }
                }
            }
            if (!failed && c.takeAfterEach) {
                ASSERT_TRUE(dw::TakeOldestEvent());
            }
        }
        EXPECT_TRUE(failed) << "no post ever needed more memory";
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
        {"function",
         [](pipeline_test::TestObject&) { DW_RegisterNotification(&pipeline_test::TestCallback<0>); },
         [](pipeline_test::TestObject&) { DW_RegisterNotification(&pipeline_test::TestCallback<1>); },
         1,
         0},
        {"object",
         [](pipeline_test::TestObject& k) { DW_RegisterNotificationObject(&k); },
         [](pipeline_test::TestObject& a) { DW_RegisterNotificationObject(&a); },
         0,
         1},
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
        EXPECT_EQ(pipeline_test::CallbacksNow().size() + pipeline_test::ObjectsNow().size(), c.callbacks + c.objects + 1);
    }
}

}  // namespace
