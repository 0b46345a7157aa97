// The start-up window: devices plugged and unplugged from another thread while DW_Init lists
// the present devices. The listing is paused at chosen calls (the moments) and a device is
// plugged, unplugged, or both; afterwards the present list must match the machine, and what the
// subscriber heard must be each change once: no device reported that is not there, none
// reported twice, a device that left reported removed with the details of its arrival, and the
// undisturbed devices in the order of an undisturbed start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "library_fixture.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_messages.h"

namespace {

using dw::sim::Op;

// A seam call of the listing, counted by kind on the listing thread. A class's own set is the
// one opened while no other set is open (the hub walk opens and closes its sets inside a class
// listing), and closed as the last open one.
enum class Call { ClassOpened, HubRequest, ClassClosed };

bool IsCall(Op op, Call call) {
    switch (call) {
        case Call::ClassOpened:
            return (op == Op::SetupDiGetClassDevsA || op == Op::SetupDiGetClassDevsW) && dw::sim::OpenSetCount() == 0;
        case Call::HubRequest: return op == Op::DeviceIoControl;
        case Call::ClassClosed: return op == Op::SetupDiDestroyDeviceInfoList && dw::sim::OpenSetCount() == 1;
    }
    return false;
}

// A moment inside the listing: on entry to the nth call of its kind.
struct Moment {
    const char* name;
    Call call;
    int nth;
};

// The classes are listed one set each (COM ports, USB devices, HID, capture), every interface
// of a USB device with a walk of its hubs.
const Moment kMoments[] = {
    {"BeforeTheFirstClass", Call::ClassOpened, 1},  {"AtTheFirstHubRequest", Call::HubRequest, 1},
    {"BeforeTheSecondClass", Call::ClassOpened, 2}, {"BeforeTheThirdClass", Call::ClassOpened, 3},
    {"BeforeTheFourthClass", Call::ClassOpened, 4}, {"AtTheEndOfTheListing", Call::ClassClosed, 4},
};
const Moment kEndOfListing = {"AtTheEndOfTheListing", Call::ClassClosed, 4};

enum class Action {
    Plug,                // a camera (USB device, capture and HID interfaces) is plugged in
    Unplug,              // the keyboard (USB, HID) and the serial adapter (USB, COM) go
    PlugAndUnplug,       // the camera comes and goes at the same moment
    PlugUnplugAtTheEnd,  // the camera comes at the moment and goes at the end of the listing
};

const char* ActionName(Action action) {
    switch (action) {
        case Action::Plug: return "Plug";
        case Action::Unplug: return "Unplug";
        case Action::PlugAndUnplug: return "PlugAndUnplug";
        case Action::PlugUnplugAtTheEnd: return "PlugUnplugAtTheEnd";
    }
    return "";
}

// Changes of the machine to make at moments of the listing, each on a thread of its own while
// the listing waits (as a host thread would plug while DW_Init runs).
class ListingScript {
public:
    void At(const Moment& moment, std::function<void()> change) { steps_.push_back({moment, std::move(change)}); }

    // Installs the hook for listings on the calling thread.
    void Arm() {
        lister_ = std::this_thread::get_id();
        dw::sim::SetCallHook([this](Op op) { OnCall(op); });
    }
    static void Disarm() { dw::sim::SetCallHook({}); }

    int StepsRun() const { return run_; }

private:
    struct Step {
        Moment moment;
        std::function<void()> change;
    };

    void OnCall(Op op) {
        if (std::this_thread::get_id() != lister_) return;
        for (Call call : {Call::ClassOpened, Call::HubRequest, Call::ClassClosed}) {
            if (!IsCall(op, call)) continue;
            const int count = ++counts_[call];
            for (const Step& step : steps_) {
                if (step.moment.call != call || step.moment.nth != count) continue;
                std::thread other(step.change);
                other.join();
                ++run_;
            }
        }
    }

    std::thread::id lister_;
    std::vector<Step> steps_;
    std::map<Call, int> counts_;  // the listing thread's own: only it touches them
    int run_ = 0;
};

struct Row {
    Moment moment;
    Action action;
};

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const Moment& moment : kMoments)
        for (Action action : {Action::Plug, Action::Unplug, Action::PlugAndUnplug, Action::PlugUnplugAtTheEnd})
            rows.push_back({moment, action});
    return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return std::string(info.param.moment.name) + "_" + ActionName(info.param.action);
}

std::vector<std::string> PathsOf(const std::vector<e2e::Received>& events) {
    std::vector<std::string> paths;
    for (const e2e::Received& received : events) paths.emplace_back(received.info.interfacePath);
    return paths;
}

class StartupWindowTest : public e2e::LibraryRowTest<Row> {};

TEST_P(StartupWindowTest, PresentListMatchesTheMachineAndEveryChangeIsHeardOnce) {
    const Row row = TableRow();
    const e2e::World world = e2e::BuildWorld();
    const std::string marker = "MARKER#END";

    // An undisturbed start first: the order the initial arrivals keep.
    DW_Init();
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));
    const std::vector<std::string> baseline = PathsOf(Events());
    DW_Uninit();
    e2e::FunctionRecording().Clear();

    const dw::sim::PortRef cameraPort = dw::sim::Port(world.nestedHub, 2);
    dw::sim::NodeId camera = dw::sim::kNoNode;
    const auto plugCamera = [&] { camera = dw::sim::Plug(cameraPort, e2e::LiveCamera()); };
    const auto unplugCamera = [&] { dw::sim::Unplug(camera); };
    ListingScript script;
    switch (row.action) {
        case Action::Plug: script.At(row.moment, plugCamera); break;
        case Action::Unplug:
            script.At(row.moment, [&] {
                dw::sim::Unplug(world.keyboard);
                dw::sim::Unplug(world.serialAdapter);
            });
            break;
        case Action::PlugAndUnplug:
            script.At(row.moment, [&] {
                plugCamera();
                unplugCamera();
            });
            break;
        case Action::PlugUnplugAtTheEnd:
            script.At(row.moment, plugCamera);
            script.At(kEndOfListing, unplugCamera);
            break;
    }

    script.Arm();
    DW_Init();
    ListingScript::Disarm();
    ASSERT_EQ(script.StepsRun(), row.action == Action::PlugUnplugAtTheEnd ? 2 : 1) << "a moment never came";

    e2e::PostMarker(marker);
    ASSERT_TRUE(e2e::Eventually([&] { return e2e::IndexOfPath(Events(), marker) >= 0; }));
    std::vector<e2e::Received> heard = Events();
    heard.erase(heard.begin() + e2e::IndexOfPath(heard, marker), heard.end());

    // The present list is the machine, each interface once.
    const std::set<std::string> machine = e2e::MachinePaths();
    UsbInfo present[64];
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(present, 64, &total);
    ASSERT_EQ(copied, total);
    std::multiset<std::string> listed;
    for (std::int32_t i = 0; i < copied; ++i) listed.insert(present[i].interfacePath);
    listed.erase(marker);
    EXPECT_EQ(listed, std::multiset<std::string>(machine.begin(), machine.end()));
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), machine.size());

    // Each path's history, as the subscriber heard it.
    std::map<std::string, std::string> history;
    std::map<std::string, UsbInfo> arrivalOf;
    for (const e2e::Received& received : heard) {
        const std::string path = received.info.interfacePath;
        ASSERT_FALSE(path.empty()) << "a record of no device was reported";
        history[path] += received.event == Arrived ? "A" : "R";
        if (received.event == Arrived) {
            arrivalOf[path] = received.info;
        } else if (arrivalOf.count(path) != 0) {
            EXPECT_EQ(std::memcmp(&arrivalOf[path], &received.info, sizeof(UsbInfo)), 0)
                << "the removal of " << path << " carries other details than its arrival";
        }
    }
    const std::set<std::string> before(baseline.begin(), baseline.end());
    for (const std::string& path : baseline) {
        const std::string& heardOf = history[path];
        if (machine.count(path) != 0) {
            EXPECT_EQ(heardOf, "A") << path << " stayed: one arrival";
        } else {
            EXPECT_TRUE(heardOf.empty() || heardOf == "AR") << path << " left: heard '" << heardOf << "'";
        }
    }
    for (const auto& [path, heardOf] : history) {
        if (before.count(path) != 0) continue;
        if (machine.count(path) != 0) {
            EXPECT_EQ(heardOf, "A") << path << " came: one arrival";
        } else {
            EXPECT_TRUE(heardOf == "AR") << path << " came and went: heard '" << heardOf << "'";
        }
    }
    for (const std::string& path : machine) {
        if (before.count(path) == 0) {
            EXPECT_EQ(history[path], "A") << path << " came and was never heard of";
        }
    }

    // The devices nobody touched keep the order of the undisturbed start.
    std::vector<std::string> steadyBefore, steadyNow;
    for (const std::string& path : baseline)
        if (machine.count(path) != 0) steadyBefore.push_back(path);
    for (const std::string& path : PathsOf(heard))
        if (machine.count(path) != 0 && before.count(path) != 0) steadyNow.push_back(path);
    EXPECT_EQ(steadyNow, steadyBefore);
}

INSTANTIATE_TEST_SUITE_P(MomentsAndChanges, StartupWindowTest,
                         ::testing::Combine(::testing::ValuesIn(AllRows()), e2e::PathForms()),
                         [](const ::testing::TestParamInfo<std::tuple<Row, dw::sim::InterfacePathForm>>& row) {
                             return RowName(::testing::TestParamInfo<Row>(std::get<0>(row.param), row.index)) + "_" +
                                    dw::sim::InterfacePathFormName(std::get<1>(row.param));
                         });

}  // namespace

namespace {

class StartupWindowTokenTest : public e2e::LibraryTest {};

// Only the library itself can make its watcher hold changes: a register message from anyone
// else (without the library's token) registers at most, and live changes go on being reported.
TEST_P(StartupWindowTokenTest, AForeignRegisterMessageDoesNotMakeTheWatcherHold) {
    const e2e::World world = e2e::BuildWorld();
    DW_Init();
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount));
    dw::platform::SendMessageW(e2e::LibraryWindow(), dw::kRegisterNotificationsMessage, 0, 0);
    dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
    EXPECT_TRUE(WaitForCount(e2e::kInitialCount + 3));
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, StartupWindowTokenTest, e2e::PathForms(), e2e::PathFormName);

}  // namespace

namespace {

// Held arrivals of devices the listing saw otherwise than they are: each is reported by what
// the device is when its held arrival is read, not dropped because the listing saw its path.
class HeldArrivalTest : public e2e::LibraryTest {
protected:
    // What the start reported and the changes it held, up to a marker after them.
    std::vector<e2e::Received> HeardUntilMarker() {
        e2e::PostMarker("MARKER#END");
        EXPECT_TRUE(e2e::Eventually([&] { return e2e::IndexOfPath(Events(), "MARKER#END") >= 0; }));
        std::vector<e2e::Received> heard = Events();
        const int marker = e2e::IndexOfPath(heard, "MARKER#END");
        if (marker >= 0) heard.erase(heard.begin() + marker, heard.end());
        return heard;
    }
};

std::vector<const e2e::Received*> EventsOf(const std::vector<e2e::Received>& events, const std::string& path) {
    std::vector<const e2e::Received*> found;
    for (const e2e::Received& r : events)
        if (path == r.info.interfacePath) found.push_back(&r);
    return found;
}

const UsbInfo* PresentRecord(const std::vector<UsbInfo>& present, const std::string& path) {
    for (const UsbInfo& info : present)
        if (path == info.interfacePath) return &info;
    return nullptr;
}

std::vector<UsbInfo> PresentRecords() {
    std::vector<UsbInfo> present(64);
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(present.data(), 64, &total);
    present.resize(static_cast<std::size_t>(copied));
    return present;
}

// The serial adapter is plugged as the listing begins, and the first read of its COM port's
// friendly name fails: the listing remembers the port without a name and does not report it.
// Its held arrival reads the name, and the port is reported then, once.
TEST_P(HeldArrivalTest, AComPortListedWithoutItsNameIsReportedByItsHeldArrival) {
    const e2e::World world = e2e::BuildWorld();
    dw::sim::Remove(world.serialAdapter);
    dw::sim::NodeId adapter = dw::sim::kNoNode;
    ListingScript script;
    script.At(kMoments[0], [&] {
        adapter = dw::sim::Plug(dw::sim::Port(world.controller.rootHub, 2),
                                dw::sim::UsbDevice(0x2341, 0x0043)
                                    .Strings("Arduino LLC", "Arduino Uno", "75237333536351F0B1E1")
                                    .Serial("COM7"));
        dw::sim::Fault nameOnce;
        nameOnce.ops = {Op::SetupDiGetDeviceRegistryPropertyA};
        nameOnce.node = e2e::InterfaceOf(adapter, dw::platform::GUID_DEVINTERFACE_COMPORT).node;
        nameOnce.code = dw::platform::SPDRP_FRIENDLYNAME;
        nameOnce.times = 1;
        dw::sim::InjectFault(nameOnce);
    });
    script.Arm();
    DW_Init();
    ListingScript::Disarm();
    ASSERT_EQ(script.StepsRun(), 1);

    const std::string comPath = e2e::InterfaceOf(adapter, dw::platform::GUID_DEVINTERFACE_COMPORT).path;
    const std::vector<e2e::Received> heard = HeardUntilMarker();
    const std::vector<const e2e::Received*> com = EventsOf(heard, comPath);
    ASSERT_EQ(com.size(), 1u) << "the COM port is reported once";
    EXPECT_EQ(com[0]->event, Arrived);
    EXPECT_STREQ(com[0]->info.comPortName, "COM7");
    const std::vector<UsbInfo> records = PresentRecords();
    const UsbInfo* present = PresentRecord(records, comPath);
    ASSERT_NE(present, nullptr) << "the COM port is present";
    EXPECT_STREQ(present->comPortName, "COM7");
    EXPECT_EQ(EventsOf(heard, e2e::InterfaceOf(adapter, dw::platform::GUID_DEVINTERFACE_USB_DEVICE).path).size(), 1u)
        << "its USB device is reported once";
}

// A keyboard re-enumerates at its port while the listing runs (a bootloader coming up with
// another product identifier) after the USB devices were listed and before the HID devices
// are: the old keyboard is reported and removed, the new one arrives, and in the end every
// present record is the new keyboard's, as a fresh listing reads it.
TEST_P(HeldArrivalTest, ADeviceSwappedAtItsPortDuringTheListingEndsWithTheNewDevicesRecords) {
    const e2e::World world = e2e::BuildWorld();
    const e2e::Expected oldUsb = e2e::Expect(world.keyboard, dw::platform::GUID_DEVINTERFACE_USB_DEVICE, UsbDevice,
                                             0x046D, 0xC31C, "Logitech", "USB Keyboard", "", "1.1", "1");
    dw::sim::NodeId bootloader = dw::sim::kNoNode;
    ListingScript script;
    script.At(kMoments[3], [&] {  // before the HID class
        dw::sim::Unplug(world.keyboard);
        bootloader =
            dw::sim::Plug(dw::sim::Port(world.hub, 1),
                          dw::sim::UsbDevice(0x046D, 0xC31D).Strings("Logitech", "Keyboard Bootloader", "").Hid());
    });
    script.Arm();
    DW_Init();
    ListingScript::Disarm();
    ASSERT_EQ(script.StepsRun(), 1);

    const std::vector<e2e::Received> heard = HeardUntilMarker();
    const std::vector<UsbInfo> present = PresentRecords();

    // The old keyboard: listed as a USB device, then removed; gone from the present list. Its
    // arrival and removal are both heard, or neither: a removal posted while its arrival still
    // waits for the dispatcher cancels the pair in the queue.
    const std::vector<const e2e::Received*> old = EventsOf(heard, oldUsb.interfacePath);
    if (!old.empty()) {
        ASSERT_EQ(old.size(), 2u);
        EXPECT_EQ(old[0]->event, Arrived);
        EXPECT_EQ(old[1]->event, Removed);
    }
    EXPECT_EQ(PresentRecord(present, oldUsb.interfacePath), nullptr);

    // The new one: each of its interfaces present with its own identifiers and strings, and the
    // last thing heard of each is that record's arrival.
    for (const dw::platform::GUID* cls :
         {&dw::platform::GUID_DEVINTERFACE_USB_DEVICE, &dw::platform::GUID_DEVINTERFACE_HID}) {
        const e2e::Expected expected =
            e2e::Expect(bootloader, *cls, *cls == dw::platform::GUID_DEVINTERFACE_HID ? HidDevice : UsbDevice, 0x046D,
                        0xC31D, "Logitech", "Keyboard Bootloader", "", "1.1", "1");
        const UsbInfo* record = PresentRecord(present, expected.interfacePath);
        ASSERT_NE(record, nullptr) << expected.interfacePath;
        e2e::ExpectRecord(*record, expected, "present: " + expected.interfacePath);
        const std::vector<const e2e::Received*> events = EventsOf(heard, expected.interfacePath);
        ASSERT_FALSE(events.empty()) << expected.interfacePath << " was never reported";
        EXPECT_EQ(events.back()->event, Arrived);
        EXPECT_EQ(std::memcmp(&events.back()->info, record, sizeof(UsbInfo)), 0) << expected.interfacePath;
    }
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), e2e::MachinePaths().size());
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, HeldArrivalTest, e2e::PathForms(), e2e::PathFormName);

}  // namespace

namespace {

// What a DW_Init called inside the first notification did: 0 not yet called, 1 returned,
// 2 refused with the deadlock error, 3 another error.
std::atomic<int> g_initInside{0};

void InitInsideTheFirstNotification(std::int32_t, UsbInfo*) {
    int expected = 0;
    if (!g_initInside.compare_exchange_strong(expected, -1)) return;
    try {
        DW_Init();
        g_initInside.store(1);
    } catch (const std::system_error& error) {
        g_initInside.store(error.code() == std::errc::resource_deadlock_would_occur ? 2 : 3);
    } catch (...) {
        g_initInside.store(3);
    }
}

class InitInsideAStartTest : public e2e::LibraryTest {};

// The initial arrivals are delivered while the start still reports the changes it held (here
// the arrival of a device that does not answer, plugged as the listing began, which takes a
// request deadline to read). The start's registration exists: a DW_Init inside one of them is
// a second DW_Init while started and returns at once, and the start then completes.
TEST_P(InitInsideAStartTest, ADwInitInsideAnInitialArrivalReturnsAtOnce) {
    const e2e::World world = e2e::BuildWorld();
    dw::sim::Fault dead;
    dead.ops = {Op::DeviceIoControl};
    dead.node = world.nestedHub;
    dead.port = 1;
    dead.effect = dw::sim::FaultEffect::Hang;
    dw::sim::InjectFault(dead);
    ListingScript script;
    script.At(kMoments[0], [&] {
        dw::sim::Plug(dw::sim::Port(world.nestedHub, 1),
                      dw::sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", "Stick", "D1"));
    });

    g_initInside.store(0);
    DW_RegisterNotification(InitInsideTheFirstNotification);
    script.Arm();
    DW_Init();
    ListingScript::Disarm();
    const bool called = e2e::Eventually([] { return g_initInside.load() > 0; });
    DW_UnregisterNotification(InitInsideTheFirstNotification);
    ASSERT_EQ(script.StepsRun(), 1);
    ASSERT_TRUE(called);
    EXPECT_EQ(g_initInside.load(), 1) << "2: refused with the deadlock error; 3: another error";

    // The start completed: every device heard (the dead one too), one watcher, live changes heard.
    ASSERT_TRUE(WaitForCount(e2e::kInitialCount + 1));
    EXPECT_EQ(dw::sim::GetWindowManagerStats().windowThreads, 1u);
    dw::sim::ClearFaults();
    const std::size_t before = Events().size();
    dw::sim::Plug(dw::sim::Port(world.nestedHub, 2), e2e::LiveCamera());
    EXPECT_TRUE(WaitForCount(before + 3));
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, InitInsideAStartTest, e2e::PathForms(), e2e::PathFormName);

}  // namespace
