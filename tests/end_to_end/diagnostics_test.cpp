// The diagnostic channel through the whole library: a start, a live arrival and removal, and
// injected faults leave lines that say what happened and why a field is empty; with the
// channel off nothing is written.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/watcher.h"

namespace e2e {
namespace {

namespace sim = dw::sim;
using dw::LogLevel;

// Collects the channel's lines in memory so that tests can search them. The capture and the level
// are set through global functions, so they outlast a test unless TearDown resets them.
class DiagnosticsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The lock lets a line arrive from another thread while the test reads the list.
        dw::CaptureLogLinesForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back(line);
        });
    }
    // The base teardown runs first, with the capture still in place. The capture must then go
    // before the fixture is destroyed, because its lambda holds this. The level goes back to Off
    // for whatever test runs next.
    void TearDown() override {
        LibraryTest::TearDown();
        dw::CaptureLogLinesForTesting({});
        dw::SetDiagnosticLevelForTesting(LogLevel::Off);
    }
    // Returns a copy taken under the lock, so callers can walk it while new lines arrive.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    // True when a line contains every one of the texts.
    bool Logged(const std::vector<std::string>& texts) const {
        // The texts must all be in the same line but may stand in any order. This lets a test
        // leave out parts that vary, such as a device path or an error code.
        for (const std::string& line : Lines()) {
            bool all = true;
            for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : Lines()) all += "\n  " + line;
        return all;
    }

private:
    // Mutable because the const method Lines has to lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_P(DiagnosticsTest, OffWritesNothingWhateverHappens) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Off);
    const World world = BuildWorld();
    // Gives the library something to warn about, so silence is due to the level and not to a lack
    // of events.
    sim::FailInterfaceDetail(world.keyboard);
    DW_Init();
    // Waits until the start has listed a device; an empty log before that would prove nothing.
    ASSERT_TRUE(Eventually([] {
        std::int32_t total = 0;
        DW_UsbInfoList(nullptr, 0, &total);
        return total > 0;
    }));
    DW_Uninit();
    EXPECT_TRUE(Lines().empty()) << All();
}

TEST_P(DiagnosticsTest, AStartAndALiveChangeAreTraced) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Info);
    const World world = BuildWorld();
    DW_Init();
    // Plugged and unplugged at once; both changes must still be traced.
    const sim::NodeId camera = sim::Plug(sim::Port(world.hub, 4), LiveCamera());
    sim::Unplug(camera);
    // A stop drops the changes its watcher has not reported yet.
    ASSERT_TRUE(dw::TheWatcher().Worker().WaitForReportedForTesting(e2e::kPatience));
    DW_Uninit();
    EXPECT_TRUE(Logged({"devwatch info start: DW_Init"})) << All();
    EXPECT_TRUE(Logged({"devwatch info discovery: class usb listed: "})) << All();
    EXPECT_TRUE(Logged({"devwatch info start: started: "})) << All();
    EXPECT_TRUE(Logged({"devwatch info watcher: arrival of capture interface "})) << All();
    EXPECT_TRUE(Logged({"devwatch info watcher: removal of capture interface "})) << All();
    EXPECT_TRUE(Logged({"devwatch info start: stopped"})) << All();
}

TEST_P(DiagnosticsTest, InjectedFaultsSayWhatFailed) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Warn);
    const World world = BuildWorld();
    // Each of the four faults has its own expected line below. They are set before DW_Init because
    // the start is what reads these parts.
    sim::FailInterfaceDetail(world.keyboard);
    sim::RejectClass(dw::platform::KSCATEGORY_CAPTURE);
    sim::RejectExConnectionRequest(world.hub, 2);  // the webcam's port: the older request answers
    sim::MalformStringDescriptor(world.serialAdapter, 2, sim::FaultEffect::OddLength);
    DW_Init();
    DW_Uninit();
    // Split in two because the hub's name stands between the parts.
    EXPECT_TRUE(Logged({"devwatch warn discovery: connection information (EX) of port 2 to hub ", " failed (error 0x"}))
        << All();
    EXPECT_TRUE(
        Logged({"devwatch warn discovery: string 2 (language 0x409) of the device on port 2: malformed answer "
                "(odd length), taken as none"}))
        << All();
    EXPECT_TRUE(Logged({"devwatch warn discovery: usb interface of device node ", "cannot be read (error 0x"}))
        << All();
    EXPECT_TRUE(Logged({"devwatch warn discovery: class capture cannot be listed (error 0x"})) << All();
    EXPECT_FALSE(Logged({"devwatch info"})) << "info lines at the warn level:" << All();
}

TEST_P(DiagnosticsTest, AWatcherThatCannotHearChangesSaysWhy) {
    // Each of these leaves a start that reports the present devices and then hears nothing: the
    // error line is the only sign a host gets.
    struct Fault {
        sim::WindowOp op;
        const char* line;
    };
    const Fault faults[] = {
        {sim::WindowOp::RegisterClass, "devwatch error watcher: the window class cannot be registered (error 0x8)"},
        {sim::WindowOp::CreateWindow, "devwatch error watcher: the message window cannot be created (error 0x8)"},
        {sim::WindowOp::RegisterDeviceNotification,
         "devwatch error watcher: the window cannot be registered for device notifications (error 0x8)"},
    };
    dw::SetDiagnosticLevelForTesting(LogLevel::Error);
    BuildWorld();
    for (const Fault& fault : faults) {
        // The fault stays on for the whole round, so a repeated attempt fails too.
        // ERROR_NOT_ENOUGH_MEMORY is 8, the "error 0x8" in the expected lines.
        sim::FailWindowOp(fault.op, dw::platform::ERROR_NOT_ENOUGH_MEMORY, sim::kFailAlways);
        DW_Init();
        DW_Uninit();
        // Cleared after each round, so the next one meets only its own fault. The captured lines
        // pile up, but the three texts differ, so an earlier round cannot satisfy a later check.
        sim::ClearWindowFaults();
        EXPECT_TRUE(Logged({fault.line})) << All();
    }
    // The earlier error lines are still in the list, so the test compares counts. This last start
    // also shows that the failed ones leave nothing behind that makes a later start fail.
    const std::size_t before = Lines().size();
    DW_Init();
    DW_Uninit();
    EXPECT_EQ(Lines().size(), before) << "a start that hears changes writes no error:" << All();
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, DiagnosticsTest, PathForms(), PathFormName);

}  // namespace
}  // namespace e2e
