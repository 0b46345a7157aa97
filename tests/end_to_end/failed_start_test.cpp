// A start whose thread cannot be created: DW_Init raises the system's error, leaves nothing of
// itself behind, and the next DW_Init starts fully (initial arrivals and live changes heard).
#include <gtest/gtest.h>

#include <system_error>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "library_fixture.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"
#include "base/thread_start_fault.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace {

struct FailedStartRow {
    const char* name;
    int startsBeforeFailure;  // a start makes the watcher's worker, the watcher thread, then the dispatcher's
};

const FailedStartRow kFailedStartRows[] = {
    {"WatcherWorker", 0},
    {"WatcherThread", 1},
    {"DispatcherThread", 2},
};

class FailedStartTest : public e2e::LibraryRowTest<FailedStartRow> {
protected:
    void TearDown() override {
        dw::FailThreadStartAfterForTesting(-1);
        e2e::LibraryRowTest<FailedStartRow>::TearDown();
    }
};

TEST_P(FailedStartTest, LeavesNothingBehindAndTheNextStartFullyStarts) {
    const e2e::World world = e2e::BuildWorld();
    const std::size_t threadsBefore = e2e::ThreadCount();

    dw::FailThreadStartAfterForTesting(TableRow().startsBeforeFailure);
    try {
        DW_Init();
        ADD_FAILURE() << "DW_Init returned although a thread could not be created";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    dw::FailThreadStartAfterForTesting(-1);

    // Nothing of the failed start is left, and nothing of it was delivered.
    EXPECT_FALSE(dw::TheDispatcher().Running());
    EXPECT_FALSE(dw::TheWatcher().ThreadActiveForTesting());
    EXPECT_EQ(dw::TheWatcher().DeviceNotificationHandleForTesting().load(), nullptr);
    EXPECT_FALSE(dw::TheWatcher().WindowClassRegistered().load());
    const dw::sim::WindowManagerStats stats = dw::sim::GetWindowManagerStats();
    EXPECT_EQ(stats.windows, 0u);
    EXPECT_EQ(stats.registrations, 0u);
    EXPECT_EQ(stats.windowThreads, 0u);
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
    EXPECT_TRUE(dw::PresentDevicesSnapshot().empty());
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(e2e::Eventually([&] { return e2e::ThreadCount() == threadsBefore; }));

    // The next start reports the present devices and then live changes.
    DW_Init();
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));
    dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
    EXPECT_TRUE(WaitForCount(e2e::kInitialCount + 3));
    UsbInfo present[32];
    std::int32_t total = 0;
    EXPECT_EQ(DW_UsbInfoList(present, 32, &total), static_cast<std::int32_t>(e2e::kInitialCount + 3));
}

INSTANTIATE_TEST_SUITE_P(ThreadStarts, FailedStartTest, e2e::RowsOnBothForms(kFailedStartRows),
                         e2e::RowFormName<FailedStartRow>);

}  // namespace
