// Which listed entry an arrival message is matched with: the first one, in listing order, whose
// path occurs (letter case aside) anywhere in the message's path; none when none does. The class
// of the message is listed afresh for every arrival.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/arrived_interface.h"
#include "windows/discovery/interface_enumeration.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "windows/watcher/window_procedure.h"
#include "watcher_test_support.h"

namespace {

using dw::platform::GUID;
using dw::platform::GUID_DEVINTERFACE_HID;

struct MatchRuleRow {
    const char* name;
    const char* path;
    const char* interfacePath;
    bool matches;
};

const MatchRuleRow kMatchRuleRows[] = {
    {"SameText", "\\\\?\\HID#VID_046D&PID_C31C#7&1", "\\\\?\\HID#VID_046D&PID_C31C#7&1", true},
    {"LowerCaseEntry", "\\\\?\\HID#VID_046D&PID_C31C#7&1", "\\\\?\\hid#vid_046d&pid_c31c#7&1", true},
    {"LowerCaseMessage", "\\\\?\\hid#vid_046d&pid_c31c#7&1", "\\\\?\\HID#VID_046D&PID_C31C#7&1", true},
    {"EntryInsideMessage", "\\\\?\\HID#VID_046D&PID_C31C#7&1#{guid}", "vid_046d&pid_c31c", true},
    {"EntryAtTheEnd", "\\\\?\\HID#VID_046D&PID_C31C#7&1", "#7&1", true},
    {"EmptyEntryMatchesAnything", "\\\\?\\HID#VID_046D", "", true},
    {"EmptyEntryMatchesEmptyPath", "", "", true},
    {"EntryLongerThanMessage", "\\\\?\\HID#VID_046D", "\\\\?\\HID#VID_046D&PID_C31C", false},
    {"EntryNotContiguous", "\\\\?\\HID#VID_046D&PID_C31C", "VID_046DPID_C31C", false},
    {"OneCharacterDiffers", "\\\\?\\HID#VID_046D&PID_C31C", "\\\\?\\HID#VID_046E", false},
    {"AnyEntryAgainstEmptyPath", "", "x", false},
    // Only ASCII letters are folded: a byte above 127 must match exactly.
    {"HighBytesAreNotFolded", "\\\\?\\HID#CAF\xC9", "\\\\?\\hid#caf\xE9", false},
    {"HighBytesMatchThemselves", "\\\\?\\HID#CAF\xE9", "\\\\?\\hid#caf\xE9", true},
};

TEST(ArrivalMatchRuleTest, FollowsTheTable) {
    for (const MatchRuleRow& row : kMatchRuleRows) {
        EXPECT_EQ(dw::discovery::ArrivalPathMatches(row.path, row.interfacePath), row.matches) << row.name;
    }
}

// A node of the test world: one HID interface with a given SetupDi path.
struct ListedDevice {
    const char* deviceId;
    const char* path;
};

struct ArrivalRow {
    const char* name;
    std::vector<ListedDevice> listed;  // in listing order
    const char* messagePath;
    int expected;  // index into listed, -1: the empty entry
};

const ArrivalRow kArrivalRows[] = {
    {"TheMatchingOne",
     {{"ROOT\\HID\\0001", "\\\\?\\root#hid#0001#{x}"}, {"ROOT\\HID\\0002", "\\\\?\\root#hid#0002#{x}"}},
     "\\\\?\\ROOT#HID#0002#{x}",
     1},
    {"FirstListedOfTwoThatOccur",
     {{"ROOT\\HID\\0001", "\\\\?\\root#hid#0001"}, {"ROOT\\HID\\0002", "\\\\?\\root#hid#0001#{x}"}},
     "\\\\?\\ROOT#HID#0001#{x}",
     0},
    {"FirstListedEvenWhenALaterOneIsLonger",
     {{"ROOT\\HID\\0001", "hid#0001"}, {"ROOT\\HID\\0002", "\\\\?\\root#hid#0001#{x}"}},
     "\\\\?\\ROOT#HID#0001#{x}",
     0},
    {"LaterOneWhenTheFirstDoesNotOccur",
     {{"ROOT\\HID\\0001", "\\\\?\\root#hid#0001#{x}#more"}, {"ROOT\\HID\\0002", "\\\\?\\root#hid#0001"}},
     "\\\\?\\ROOT#HID#0001#{x}",
     1},
    {"NoneOccurs",
     {{"ROOT\\HID\\0001", "\\\\?\\root#hid#0001"}, {"ROOT\\HID\\0002", "\\\\?\\root#hid#0002"}},
     "\\\\?\\ROOT#HID#0003",
     -1},
    {"EmptyClass", {}, "\\\\?\\ROOT#HID#0001", -1},
    {"EmptyMessagePath", {{"ROOT\\HID\\0001", "\\\\?\\root#hid#0001"}}, "", -1},
};

class ArrivalLookupTest : public watcher_test::CleanMachineTest, public ::testing::WithParamInterface<ArrivalRow> {};

TEST_P(ArrivalLookupTest, TakesTheFirstListedEntryThatOccurs) {
    const ArrivalRow& row = GetParam();
    for (const ListedDevice& device : row.listed) {
        dw::sim::AddNode(dw::sim::NodeSpec(device.deviceId).Interface(GUID_DEVINTERFACE_HID, device.path));
    }
    // A device of another class whose path occurs in every message: never looked at.
    dw::sim::AddNode(dw::sim::NodeSpec("ROOT\\PORTS\\0001").Interface(dw::platform::GUID_DEVINTERFACE_COMPORT, "#"));
    ASSERT_EQ(dw::discovery::EnumerateInterfaceClass(GUID_DEVINTERFACE_HID).size(), row.listed.size());

    const std::optional<dw::discovery::DeviceEntry> found =
        dw::discovery::ReadArrivedDevice(row.messagePath, GUID_DEVINTERFACE_HID);

    if (row.expected < 0) {
        EXPECT_FALSE(found.has_value());
        return;
    }
    ASSERT_TRUE(found.has_value());
    const ListedDevice& device = row.listed[static_cast<std::size_t>(row.expected)];
    EXPECT_EQ(found->interfacePath, device.path);
    EXPECT_EQ(found->instanceId, device.deviceId);
}

INSTANTIATE_TEST_SUITE_P(Listings, ArrivalLookupTest, ::testing::ValuesIn(kArrivalRows), watcher_test::RowName());

TEST_F(ArrivalLookupTest, EveryArrivalListsTheClassAfresh) {
    const std::string path = "\\\\?\\root#hid#0001#{x}";
    EXPECT_FALSE(dw::discovery::ReadArrivedDevice(path, GUID_DEVINTERFACE_HID).has_value());
    dw::sim::AddNode(dw::sim::NodeSpec("ROOT\\HID\\0001").Interface(GUID_DEVINTERFACE_HID, path));
    const std::optional<dw::discovery::DeviceEntry> found =
        dw::discovery::ReadArrivedDevice(path, GUID_DEVINTERFACE_HID);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->interfacePath, path);
}

// An arrival no listed entry matches (the device went again before it was read) is reported as
// nothing: a record of no device would stay in the present list with no removal ever to come.
TEST_F(ArrivalLookupTest, AnArrivalIsReportedWithTheMessageClassAndNotAtAllWhenNothingMatches) {
    dw::sim::AddNode(dw::sim::NodeSpec("ROOT\\HID\\0001").Interface(GUID_DEVINTERFACE_HID, "\\\\?\\root#hid#0001"));
    watcher_test::HandleChangeHere(Arrived, "\\\\?\\ROOT#HID#0009", GUID_DEVINTERFACE_HID);
    watcher_test::HandleChangeHere(Arrived, "\\\\?\\ROOT#HID#0001", GUID_DEVINTERFACE_HID);

    const std::vector<dw::PendingEvent> pending = dw::PendingEventsSnapshotForTesting();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].event, Arrived);
    EXPECT_EQ(pending[0].info.type, HidDevice);
    EXPECT_STREQ(pending[0].info.interfacePath, "\\\\?\\root#hid#0001");
    EXPECT_STREQ(pending[0].info.instanceId, "ROOT\\HID\\0001");
    EXPECT_TRUE(dw::PresentDevicesSnapshot().size() == 1u) << "no record of no device is present";
    EXPECT_NE(dw::FindDevice(dw::MakeCacheKey("\\\\?\\root#hid#0001")), nullptr) << "an arrival is remembered";
}

}  // namespace
