// The present-device list, the waiting queue and the coalescing of new events with waiting
// ones, driven by hand (no dispatcher task runs in these tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/wake_signal.h"
#include "pipeline_test_support.h"
#include "support/allocation_failure.h"

namespace {

using pipeline_test::MakeInfo;
using pipeline_test::PathOf;
using pipeline_test::TagOf;

// Short names for the paths a sequence uses. "usb" and "USB" differ only in letter case;
// "usbx" extends "usb" by one byte; "long" and "longz" fill the whole field without a
// terminator and differ only in its last byte.
const std::map<std::string, std::string>& Paths() {
    static const std::map<std::string, std::string> paths = {
        {"usb", "\\\\?\\usb#vid_046d&pid_c52b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
        {"USB", "\\\\?\\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
        {"usbx", "\\\\?\\usb#vid_046d&pid_c52b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}x"},
        {"hid", "\\\\?\\hid#vid_046d&pid_c52b&mi_00#7&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
        {"com", "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"},
        {"long", std::string(512, 'p')},
        {"longz", std::string(511, 'p') + "z"},
    };
    return paths;
}

std::string NameOfPath(const std::string& path) {
    for (const auto& entry : Paths())
        if (entry.second == path) return entry.first;
    return "?" + path;
}

// "usb#3": the device named usb, tag 3.
std::string Render(const UsbInfo& info) { return NameOfPath(PathOf(info)) + "#" + std::to_string(TagOf(info)); }
std::string Render(const dw::PendingEvent& e) { return (e.event == Arrived ? "+" : "-") + Render(e.info); }

// A step is "+name#tag" (arrival), "-name#tag" (removal) or "take" (the dispatcher's take).
void RunStep(const std::string& step, std::vector<std::string>& taken) {
    if (step == "take") {
        const std::optional<dw::PendingEvent> e = dw::TakeOldestEvent();
        taken.push_back(e ? Render(*e) : "none");
        return;
    }
    const NotifyEvent event = step[0] == '+' ? Arrived : Removed;
    const std::size_t hash = step.find('#');
    const std::string name = step.substr(1, hash - 1);
    const int tag = std::stoi(step.substr(hash + 1));
    dw::PostDeviceEvent(event, MakeInfo(Paths().at(name), tag));
}

struct CoalescingCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> taken;    // what each take gave, in order
    std::vector<std::string> queue;    // waiting afterwards, oldest first
    std::vector<std::string> present;  // present afterwards, in list order
    std::uint64_t wakeUnits;           // units raised over the sequence
};

class DeviceListsTest : public pipeline_test::PipelineTest {};

TEST_F(DeviceListsTest, PostsAndTakesFollowTheCoalescingTable) {
    const CoalescingCase cases[] = {
        {"arrival then removal before a take cancel out", {"+usb#1", "-usb#2"}, {}, {}, {}, 1},
        {"removal then arrival both wait, removal first", {"-usb#1", "+usb#2"}, {}, {"-usb#1", "+usb#2"}, {"usb#2"}, 2},
        {"removal, arrival, removal leave the first removal", {"-usb#1", "+usb#2", "-usb#3"}, {}, {"-usb#1"}, {}, 2},
        {"removal, arrival, arrival drop the second arrival",
         {"-usb#1", "+usb#2", "+usb#3"},
         {},
         {"-usb#1", "+usb#2"},
         {"usb#2"},
         2},
        {"two arrivals keep the first, list keeps the first record",
         {"+usb#1", "+usb#2"},
         {},
         {"+usb#1"},
         {"usb#1"},
         1},
        {"second arrival after a take is queued, list not refreshed",
         {"+usb#1", "take", "+usb#2"},
         {"+usb#1"},
         {"+usb#2"},
         {"usb#1"},
         2},
        {"two removals keep the first", {"-usb#1", "-usb#2"}, {}, {"-usb#1"}, {}, 1},
        {"removal after its arrival was taken is queued", {"+usb#1", "take", "-usb#2"}, {"+usb#1"}, {"-usb#2"}, {}, 2},
        {"removal cancels the arrival behind a taken removal",
         {"-usb#1", "+usb#2", "take", "-usb#3"},
         {"-usb#1"},
         {},
         {},
         2},
        {"paths differing in case are two devices", {"+usb#1", "+USB#2", "-usb#3"}, {}, {"+USB#2"}, {"USB#2"}, 2},
        {"a path extended by one byte is another device",
         {"+usb#1", "+usbx#2", "-usbx#3"},
         {},
         {"+usb#1"},
         {"usb#1"},
         2},
        {"other paths untouched, order kept",
         {"+usb#1", "+hid#2", "+com#3", "-hid#4"},
         {},
         {"+usb#1", "+com#3"},
         {"usb#1", "com#3"},
         3},
        {"removal closes the gap in the list",
         {"+usb#1", "+hid#2", "+com#3", "take", "take", "take", "-hid#4"},
         {"+usb#1", "+hid#2", "+com#3"},
         {"-hid#4"},
         {"usb#1", "com#3"},
         4},
        {"removal of an absent device is queued", {"-com#1"}, {}, {"-com#1"}, {}, 1},
        {"takes go oldest first, an empty take gives nothing",
         {"+usb#1", "-hid#2", "take", "take", "take"},
         {"+usb#1", "-hid#2", "none"},
         {},
         {"usb#1"},
         2},
        {"a full-length path without terminator is one device", {"+long#1", "-long#2"}, {}, {}, {}, 1},
        {"full-length paths differing in the last byte are two devices",
         {"+long#1", "+longz#2", "-long#3"},
         {},
         {"+longz#2"},
         {"longz#2"},
         2},
    };
    for (const CoalescingCase& c : cases) {
        SCOPED_TRACE(c.name);
        dw::ClearDeviceLists();
        const std::uint64_t unitsBefore = dw::TheWakeSignal().CountForTesting();
        std::vector<std::string> taken;
        for (const std::string& step : c.steps) RunStep(step, taken);

        std::vector<std::string> queue, present;
        for (const dw::PendingEvent& e : dw::PendingEventsSnapshotForTesting()) queue.push_back(Render(e));
        for (const UsbInfo& info : dw::PresentDevicesSnapshot()) present.push_back(Render(info));
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(queue, c.queue);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(dw::TheWakeSignal().CountForTesting() - unitsBefore, c.wakeUnits);
    }
}

// Whole records go in and come out: every byte of the posted record, not only its path.
TEST_F(DeviceListsTest, RecordsAreKeptWhole) {
    UsbInfo info = MakeInfo(Paths().at("hid"), 7);
    for (std::size_t i = 0; i < sizeof info.instanceId - 1; ++i) info.instanceId[i] = static_cast<char>('a' + i % 26);
    info.vendorId = 0x046d;
    info.bcdDevice = 0x1234;
    dw::PostDeviceEvent(Arrived, info);

    const std::vector<UsbInfo> present = dw::PresentDevicesSnapshot();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(std::memcmp(&present[0], &info, sizeof info), 0);
    const std::optional<dw::PendingEvent> taken = dw::TakeOldestEvent();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->event, Arrived);
    EXPECT_EQ(std::memcmp(&taken->info, &info, sizeof info), 0);
}

// A path field with no NUL in it is compared over its 512 bytes and not one byte further.
// Each record is a heap block of its own whose bytes after the path are non-zero, so a
// comparison that ran on as text would either see the differing bytes behind the field or,
// where they agree, run off the end of the block (which AddressSanitizer reports).
TEST(DeviceIdentity, UnterminatedPathIsComparedOverItsFieldOnly) {
    struct Case {
        const char* name;
        char trailA, trailB;  // every byte behind the path field
        char lastB;           // last byte of b's path field
        bool same;
    };
    const Case cases[] = {
        {"same path, same bytes behind it", 'q', 'q', 'p', true},
        {"same path, other bytes behind it", 'q', 'r', 'p', true},
        {"paths differing in the last byte", 'q', 'q', 'z', false},
    };
    constexpr std::size_t kBehind = offsetof(UsbInfo, interfacePath) + sizeof(UsbInfo{}.interfacePath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = std::make_unique<UsbInfo>();
        auto b = std::make_unique<UsbInfo>();
        std::memset(a->interfacePath, 'p', sizeof a->interfacePath);
        std::memset(b->interfacePath, 'p', sizeof b->interfacePath);
        b->interfacePath[sizeof b->interfacePath - 1] = c.lastB;
        std::memset(reinterpret_cast<char*>(a.get()) + kBehind, c.trailA, sizeof(UsbInfo) - kBehind);
        std::memset(reinterpret_cast<char*>(b.get()) + kBehind, c.trailB, sizeof(UsbInfo) - kBehind);
        EXPECT_EQ(dw::SameDevice(*a, *b), c.same);
        EXPECT_EQ(dw::SameDevice(*b, *a), c.same);
    }
}

TEST(DeviceIdentity, ComparesBytesUpToTheFirstNulOnly) {
    struct Case {
        const char* name;
        std::string a, b;  // whole field contents; the rest is zero
        bool same;
    };
    const Case cases[] = {
        {"equal paths", "abc", "abc", true},
        {"bytes after the terminator do not count", std::string("abc\0x", 5), std::string("abc\0y", 5), true},
        {"letter case counts", "abc", "abC", false},
        {"a prefix is another path", "abc", "abcd", false},
        {"two empty paths", "", "", true},
        {"empty and non-empty", "", "a", false},
        {"no trimming of blanks", "abc ", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbInfo a = MakeInfo(c.a, 1);
        UsbInfo b = MakeInfo(c.b, 2);  // other tag: other fields never take part
        EXPECT_EQ(dw::SameDevice(a, b), c.same);
        EXPECT_EQ(dw::SameDevice(b, a), c.same);
    }
}

TEST_F(DeviceListsTest, CopyPresentDevicesCopiesTheListInOrderAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> arrivals;
    };
    const Case cases[] = {
        {"empty list", {}},
        {"one device", {"hid"}},
        {"three devices in order of arrival", {"com", "usb", "hid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dw::ClearDeviceLists();
        int tag = 0;
        for (const std::string& name : c.arrivals) dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at(name), ++tag));

        std::vector<UsbInfo> out(c.arrivals.size() + 1);
        std::memset(out.data(), 0x5a, out.size() * sizeof(UsbInfo));
        const UsbInfo untouched = out.back();
        ASSERT_EQ(dw::CopyPresentDevices(out.data()), static_cast<std::int32_t>(c.arrivals.size()));
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            EXPECT_EQ(PathOf(out[i]), Paths().at(c.arrivals[i]));
            EXPECT_EQ(TagOf(out[i]), static_cast<int>(i + 1));
        }
        EXPECT_EQ(std::memcmp(&out.back(), &untouched, sizeof untouched), 0) << "wrote past the list";
    }
}

// The details an arrival brings stay beside its present record until the device leaves: not
// refreshed by a later arrival of the path, gone with its removal, default where none were given;
// the listing hands them out beside the records it copies.
TEST_F(DeviceListsTest, DetailsStayBesideThePresentRecordUntilItsRemoval) {
    using dw::DetailsLookup;
    dw::DeviceDetails found;
    EXPECT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("usb").c_str(), &found), DetailsLookup::kNotLive);
    dw::BeginStartReport();

    dw::DeviceDetails first;
    first.interfaceNumber = 2;
    first.busSpeed = DEVWATCH_SPEED_HIGH;
    first.busNumber = 3;
    first.location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)";
    first.friendlyName = "";  // an empty text among filled ones
    first.parentInstanceId = std::string(300, 'i');
    dw::DeviceDetails second = first;
    second.location = "elsewhere";
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("usb"), 1), &first);
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("usb"), 2), &second);
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("hid"), 3));

    ASSERT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("usb").c_str(), &found), DetailsLookup::kFound);
    EXPECT_TRUE(found == first) << found.location;
    ASSERT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("hid").c_str(), &found), DetailsLookup::kFound);
    EXPECT_TRUE(found == dw::DeviceDetails{});
    EXPECT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("USB").c_str(), &found), DetailsLookup::kNotFound)
        << "paths are compared byte for byte";
    EXPECT_EQ(dw::CopyPresentDetailsForTesting(std::string(600, 'p').c_str(), &found), DetailsLookup::kNotFound);

    struct Listed {
        std::vector<std::string> locations;
        std::vector<std::int32_t> interfaces;
    } listed;
    UsbInfo out[2];
    std::int32_t total = 0;
    ASSERT_TRUE(dw::CopyPresentDevicesMatching(
        out, 2, &total, [](const UsbInfo&, const void*) { return true; }, nullptr,
        [](std::size_t index, const dw::DeviceDetailsView& details, void* context) {
            auto* into = static_cast<Listed*>(context);
            EXPECT_EQ(index, into->locations.size());
            into->locations.emplace_back(details.location);
            into->interfaces.push_back(details.interfaceNumber);
        },
        &listed));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(listed.locations, (std::vector<std::string>{first.location, ""}));
    EXPECT_EQ(listed.interfaces, (std::vector<std::int32_t>{2, -1}));

    // What no host's field could hold is kept as "not known": a text of 64 KiB or more, a number
    // beyond 16 bits.
    dw::DeviceDetails huge;
    huge.interfaceNumber = 70000;
    huge.busNumber = -70000;
    huge.busSpeed = DEVWATCH_SPEED_FULL;
    huge.location = std::string(70000, 'l');
    huge.friendlyName = "kept";
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("com"), 6), &huge);
    ASSERT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("com").c_str(), &found), DetailsLookup::kFound);
    EXPECT_EQ(found.interfaceNumber, -1);
    EXPECT_EQ(found.busNumber, 0);
    EXPECT_EQ(found.busSpeed, DEVWATCH_SPEED_FULL);
    EXPECT_TRUE(found.location.empty());
    EXPECT_EQ(found.friendlyName, "kept");

    dw::PostDeviceEvent(Removed, MakeInfo(Paths().at("usb"), 4));
    EXPECT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("usb").c_str(), &found), DetailsLookup::kNotFound);
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("usb"), 5), &second);
    ASSERT_EQ(dw::CopyPresentDetailsForTesting(Paths().at("usb").c_str(), &found), DetailsLookup::kFound);
    EXPECT_EQ(found.location, "elsewhere") << "a device back after its removal brings its own details";
}

// Readers see an arrival in the list at once, before anything has been delivered.
TEST_F(DeviceListsTest, ArrivalIsInTheListBeforeItIsTaken) {
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("usb"), 1));
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("hid"), 2));
    UsbInfo out[2];
    ASSERT_EQ(dw::CopyPresentDevices(out), 2);
    EXPECT_EQ(PathOf(out[1]), Paths().at("hid"));
    EXPECT_EQ(dw::PendingEventsSnapshotForTesting().size(), 2u);
}

TEST_F(DeviceListsTest, ClearDropsListAndQueueButKeepsWakeUnits) {
    dw::PostDeviceEvent(Arrived, MakeInfo(Paths().at("usb"), 1));
    dw::PostDeviceEvent(Removed, MakeInfo(Paths().at("hid"), 2));
    const std::uint64_t units = dw::TheWakeSignal().CountForTesting();
    dw::ClearDeviceLists();
    EXPECT_TRUE(dw::PresentDevicesSnapshot().empty());
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    EXPECT_FALSE(dw::TakeOldestEvent());
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), units);
}

// What the lists held goes back at once when they are emptied (as every stop empties them):
// the present records, the waiting events and the storage of both indexes, however many
// devices there were.
TEST_F(DeviceListsTest, ClearGivesAllStorageBack) {
    if (!test_support::AllocationFailure::Available()) GTEST_SKIP() << "the heap is not counted in this build";
    const long long before = test_support::LiveHeapBytes();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) dw::PostDeviceEvent(Arrived, MakeInfo("dev" + std::to_string(i), i));
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(dw::TakeOldestEvent());
        for (int i = 0; i < 3000; i += 2) dw::PostDeviceEvent(Removed, MakeInfo("dev" + std::to_string(i), i));
        for (int i = 0; i < 500; ++i) dw::PostDeviceEvent(Removed, MakeInfo("gone" + std::to_string(i), i));
        ASSERT_FALSE(dw::PendingEventsSnapshotForTesting().empty());
        ASSERT_FALSE(dw::PresentDevicesSnapshot().empty());
        EXPECT_GT(test_support::LiveHeapBytes(), before);
        dw::ClearDeviceLists();
        EXPECT_EQ(test_support::LiveHeapBytes(), before)
            << "round " << round << ": storage kept after the lists were emptied";
    }
}

// Wait takes exactly one unit per return, and a waiter sleeps until a unit is raised.
TEST_F(DeviceListsTest, WakeSignalHandsOutOneUnitPerWait) {
    dw::TheWakeSignal().Raise();
    dw::TheWakeSignal().Raise();
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), 2u);
    dw::TheWakeSignal().Wait();
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), 1u);
    dw::TheWakeSignal().Wait();
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), 0u);

    // With no unit the waiter must not return before one is raised: it reads, once it is back,
    // whether the raise has happened. The pause only gives a Wait that fails to sleep time to
    // return too early; a Wait that sleeps passes however long it is.
    pipeline_test::Gate waiting, woke;
    std::atomic<bool> raised{false};
    std::atomic<bool> raisedWhenItWoke{false};
    std::thread waiter([&] {
        waiting.Open();
        dw::TheWakeSignal().Wait();
        raisedWhenItWoke.store(raised.load());
        woke.Open();
    });
    ASSERT_TRUE(waiting.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raised.store(true);
    dw::TheWakeSignal().Raise();
    EXPECT_TRUE(woke.Wait());
    waiter.join();
    EXPECT_TRUE(raisedWhenItWoke.load()) << "Wait returned without a unit";
    EXPECT_EQ(dw::TheWakeSignal().CountForTesting(), 0u);
}

}  // namespace
