// The watcher's worker on its own: what it holds is reported only after its release, changes are
// reported in the order they were recorded even when a later arrival is read first, a worker
// that cannot start reader threads reads itself and loses nothing, and a stop drops what was not
// reported, telling the platform each change was taken in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "base/thread_start_fault.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "support/eventually.h"
#include "windows/watcher/change_worker.h"
#include "watcher_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace sim = dw::sim;
using dw::platform::GUID_DEVINTERFACE_USB_DEVICE;

class ChangeWorkerTest : public watcher_test::CleanMachineTest {
protected:
    void SetUp() override {
        watcher_test::CleanMachineTest::SetUp();
        const sim::ControllerRef controller = sim::AddHostController();
        hub_ = sim::AddHub(sim::Port(controller.rootHub, 1), sim::Hub(8));
    }
    void TearDown() override {
        dw::FailThreadStartAfterForTesting(-1);
        worker_.Stop();
        watcher_test::CleanMachineTest::TearDown();
    }

    // A device on port of the hub with one USB-device interface; its path.
    std::string AddStick(sim::ULONG port, const std::string& product) {
        const sim::NodeId node =
            sim::AddDevice(sim::Port(hub_, port),
                           sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", product, "S" + std::to_string(port)));
        nodes_.push_back(node);
        return sim::InterfacesOf(node, GUID_DEVINTERFACE_USB_DEVICE).front().path;
    }

    void Record(NotifyEvent event, const std::string& path) {
        dw::DeviceChange change;
        change.event = event;
        change.path = path;
        change.interfaceClass = GUID_DEVINTERFACE_USB_DEVICE;
        worker_.Record(change);
    }

    static std::vector<std::string> PostedProducts() {
        std::vector<std::string> products;
        for (const dw::PendingEvent& event : dw::PendingEventsSnapshotForTesting())
            products.push_back(std::string(event.event == Arrived ? "+" : "-") + event.info.product);
        return products;
    }

    dw::ChangeWorker worker_;
    sim::NodeId hub_ = sim::kNoNode;
    std::vector<sim::NodeId> nodes_;
};

TEST_F(ChangeWorkerTest, ReportsNothingWhileHoldingAndEverythingHeldOnceReleased) {
    const std::string first = AddStick(1, "First");
    const std::string second = AddStick(2, "Second");
    worker_.Start();
    Record(Arrived, first);
    Record(Arrived, second);
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());

    worker_.ReleaseHeldChanges();  // returns once both are reported, without a wait of the test's
    EXPECT_EQ(PostedProducts(), (std::vector<std::string>{"+First", "+Second"}));
}

// The first device answers every request late; the second at once, so its read ends first. The
// reports keep the messages' order, a removal behind them too.
TEST_F(ChangeWorkerTest, ReportsInMessageOrderWhenALaterReadEndsFirst) {
    const std::string slow = AddStick(1, "Slow");
    const std::string quick = AddStick(2, "Quick");
    const std::string known = AddStick(3, "Known");
    sim::StallDevice(nodes_[0], sim::FaultEffect::Delay, 300ms);
    dw::RememberDevice(dw::MakeCacheKey(known), watcher_test::MakeEntry(known, "Known"));
    worker_.Start();
    worker_.ReleaseHeldChanges();

    Record(Arrived, slow);
    Record(Arrived, quick);
    Record(Removed, known);
    ASSERT_TRUE(worker_.WaitForReportedForTesting(test_support::kPatience));
    EXPECT_EQ(PostedProducts(), (std::vector<std::string>{"+Slow", "+Quick", "-Known"}));
}

// No reader thread can be started: the worker reads the arrivals itself, one after the other.
TEST_F(ChangeWorkerTest, WithoutReaderThreadsTheWorkerReadsItselfAndLosesNothing) {
    const std::string first = AddStick(1, "First");
    const std::string second = AddStick(2, "Second");
    const std::string third = AddStick(3, "Third");
    worker_.Start();
    worker_.ReleaseHeldChanges();
    dw::FailThreadStartAfterForTesting(0);
    Record(Arrived, first);
    ASSERT_TRUE(worker_.WaitForReportedForTesting(test_support::kPatience));
    dw::FailThreadStartAfterForTesting(0);
    Record(Arrived, second);
    Record(Arrived, third);
    ASSERT_TRUE(worker_.WaitForReportedForTesting(test_support::kPatience));
    EXPECT_EQ(PostedProducts(), (std::vector<std::string>{"+First", "+Second", "+Third"}));
}

// A stop drops what it holds, reports none of it, and tells the platform each change was taken
// in (the simulator's plugs wait for that).
TEST_F(ChangeWorkerTest, AStopDropsWhatWasNotReportedAndTakesItIn) {
    const std::string first = AddStick(1, "First");
    worker_.Start();
    Record(Arrived, first);
    Record(Removed, first);
    Record(Arrived, first);
    const std::size_t takenBefore = sim::GetWindowManagerStats().deviceChangeTakenIn;
    worker_.Stop();
    EXPECT_FALSE(worker_.RunningForTesting());
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    EXPECT_EQ(sim::GetWindowManagerStats().deviceChangeTakenIn, takenBefore + 3);
}

}  // namespace
