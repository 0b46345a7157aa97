// What a listed device and a heard removal do to the known-device cache and the pipeline, for
// every kind of interface class and whether the path was known before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "assembly_test_support.h"
#include "platform/interface_classes.h"

namespace {

using dw::platform::GUID;

constexpr GUID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

enum class Cls { Usb, Hid, Capture, Com, Other };

const GUID& ClassOf(Cls c) {
    switch (c) {
        case Cls::Usb: return dw::platform::GUID_DEVINTERFACE_USB_DEVICE;
        case Cls::Hid: return dw::platform::GUID_DEVINTERFACE_HID;
        case Cls::Capture: return dw::platform::KSCATEGORY_CAPTURE;
        case Cls::Com: return dw::platform::GUID_DEVINTERFACE_COMPORT;
        case Cls::Other: return kOtherClass;
    }
    return kOtherClass;
}

// What the cache holds under the device's key afterwards.
enum class Held { Nothing, NewEntry };

struct ActionRow {
    const char* name;
    Cls cls;
    NotifyEvent event;
    bool cached;                 // an older entry is stored under the key beforehand
    const char* newFriendly;     // friendlyName of the entry listed
    const char* cachedFriendly;  // friendlyName of the older, cached entry
    Held held;
    bool posted;
    std::int32_t type;        // of the posted record
    const char* comPortName;  // of the posted record
};

// The device is listed, and its removal heard, in lower case and cached in upper case, so every
// row also shows that the key is case-folded.
const char* const kPath = "\\\\?\\usb#vid_046d&pid_c52b#5&1&0&2#{guid}";
const char* const kCachedPath = "\\\\?\\USB#VID_046D&PID_C52B#5&1&0&2#{GUID}";
// A second device that sits in the cache throughout and must never be touched.
const char* const kBystanderPath = "\\\\?\\hid#bystander";

class ActionTableTest : public dw_test::CleanStateTest<::testing::TestWithParam<ActionRow>> {};

TEST_P(ActionTableTest, CacheAndPostingFollowTheTable) {
    const ActionRow& row = GetParam();
    const dw::discovery::DeviceEntry bystander = dw_test::MakeEntry(kBystanderPath, "by");
    dw::RememberDevice(dw::MakeCacheKey(kBystanderPath), bystander);

    dw::discovery::DeviceEntry old = dw_test::MakeEntry(kCachedPath, "old");
    old.friendlyName = row.cachedFriendly;
    if (row.cached) dw::RememberDevice(dw::MakeCacheKey(kCachedPath), old);

    dw::discovery::DeviceEntry fresh = dw_test::MakeEntry(kPath, "new");
    fresh.friendlyName = row.newFriendly;

    if (row.event == Arrived) {
        dw::ReportListedDevice(fresh, ClassOf(row.cls));
    } else {
        dw::ReportHeardRemoval(kPath, ClassOf(row.cls));
    }

    // The cache.
    const std::string key = dw::MakeCacheKey(kPath);
    const dw::discovery::DeviceEntry* held = dw::FindDevice(key);
    switch (row.held) {
        case Held::Nothing: EXPECT_EQ(held, nullptr); break;
        case Held::NewEntry:
            ASSERT_NE(held, nullptr);
            dw_test::ExpectSameEntry(*held, dw::RememberedPart(fresh));
            break;
    }
    const dw::discovery::DeviceEntry* stillThere = dw::FindDevice(dw::MakeCacheKey(kBystanderPath));
    ASSERT_NE(stillThere, nullptr);
    dw_test::ExpectSameEntry(*stillThere, dw::RememberedPart(bystander));
    EXPECT_EQ(dw::KnownDeviceCountForTesting(), row.held == Held::Nothing ? 1u : 2u);

    // The pipeline.
    if (!row.posted) {
        EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
        EXPECT_TRUE(dw::PresentDevicesSnapshot().empty());
        return;
    }
    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->event, row.event);
    EXPECT_EQ(posted->info.type, row.type);
    EXPECT_EQ(dw_test::FieldText(posted->info.comPortName), row.comPortName);
    EXPECT_TRUE(dw_test::ZeroAfterTerminator(posted->info.comPortName));
    // An arrival's record is built from the entry listed, a removal's from the entry known (whose
    // upper-case path has no "vid" or "pid": its identifiers come from its descriptor).
    if (row.event == Arrived) {
        EXPECT_EQ(dw_test::FieldText(posted->info.interfacePath), kPath);
        EXPECT_EQ(dw_test::FieldText(posted->info.product), "product-new");
        EXPECT_EQ(posted->info.vendorId, 0x046d);
        EXPECT_EQ(posted->info.productId, 0xc52b);
    } else {
        EXPECT_EQ(dw_test::FieldText(posted->info.interfacePath), kCachedPath);
        EXPECT_EQ(dw_test::FieldText(posted->info.product), "product-old");
        EXPECT_EQ(posted->info.vendorId, 0x1111);
        EXPECT_EQ(posted->info.productId, 0x2222);
    }
    // An arrival enters the present list; a removal of a device never listed leaves it empty.
    EXPECT_EQ(dw::PresentDevicesSnapshot().size(), row.event == Arrived ? 1u : 0u);
}

// clang-format off
const ActionRow kRows[] = {
    // Arrivals of the three plain kinds: stored (replacing an older entry), posted.
    {"UsbArrivalUnknown",      Cls::Usb,     Arrived, false, "New (COM2)", "Old (COM1)", Held::NewEntry, true,  UsbDevice,     ""},
    {"UsbArrivalKnown",        Cls::Usb,     Arrived, true,  "New (COM2)", "Old (COM1)", Held::NewEntry, true,  UsbDevice,     ""},
    {"HidArrivalUnknown",      Cls::Hid,     Arrived, false, "New (COM2)", "Old (COM1)", Held::NewEntry, true,  HidDevice,     ""},
    {"HidArrivalKnown",        Cls::Hid,     Arrived, true,  "New (COM2)", "Old (COM1)", Held::NewEntry, true,  HidDevice,     ""},
    {"CaptureArrivalUnknown",  Cls::Capture, Arrived, false, "New (COM2)", "Old (COM1)", Held::NewEntry, true,  CaptureDevice, ""},
    {"CaptureArrivalKnown",    Cls::Capture, Arrived, true,  "New (COM2)", "Old (COM1)", Held::NewEntry, true,  CaptureDevice, ""},
    // COM port arrivals: the name from the new entry; posted only with a name.
    {"ComArrivalUnknown",      Cls::Com,     Arrived, false, "New (COM2)", "Old (COM1)", Held::NewEntry, true,  ComPort,       "COM2"},
    {"ComArrivalKnown",        Cls::Com,     Arrived, true,  "New (COM2)", "Old (COM1)", Held::NewEntry, true,  ComPort,       "COM2"},
    {"ComArrivalNoName",       Cls::Com,     Arrived, false, "Serial",     "Old (COM1)", Held::NewEntry, false, 0,             ""},
    {"ComArrivalKnownNoName",  Cls::Com,     Arrived, true,  "",           "Old (COM1)", Held::NewEntry, false, 0,             ""},
    {"ComArrivalEmptyPair",    Cls::Com,     Arrived, false, "Serial ()",  "Old (COM1)", Held::NewEntry, false, 0,             ""},
    // No kind: stored all the same, never posted.
    {"OtherArrivalUnknown",    Cls::Other,   Arrived, false, "New (COM2)", "Old (COM1)", Held::NewEntry, false, 0,             ""},
    {"OtherArrivalKnown",      Cls::Other,   Arrived, true,  "New (COM2)", "Old (COM1)", Held::NewEntry, false, 0,             ""},
    // Removals of the three plain kinds: erased and posted when known, no COM name; a removal of a
    // path not known reports nothing, whatever its kind.
    {"UsbRemovalKnown",        Cls::Usb,     Removed, true,  "New (COM2)", "Old (COM1)", Held::Nothing,  true,  UsbDevice,     ""},
    {"UsbRemovalUnknown",      Cls::Usb,     Removed, false, "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
    {"HidRemovalKnown",        Cls::Hid,     Removed, true,  "New (COM2)", "Old (COM1)", Held::Nothing,  true,  HidDevice,     ""},
    {"HidRemovalUnknown",      Cls::Hid,     Removed, false, "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
    {"CaptureRemovalKnown",    Cls::Capture, Removed, true,  "New (COM2)", "Old (COM1)", Held::Nothing,  true,  CaptureDevice, ""},
    {"CaptureRemovalUnknown",  Cls::Capture, Removed, false, "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
    // COM port removals: the name from the known entry, posted even when empty.
    {"ComRemovalKnown",        Cls::Com,     Removed, true,  "New (COM2)", "Old (COM1)", Held::Nothing,  true,  ComPort,       "COM1"},
    {"ComRemovalKnownNoName",  Cls::Com,     Removed, true,  "New (COM2)", "Serial",     Held::Nothing,  true,  ComPort,       ""},
    {"ComRemovalUnknown",      Cls::Com,     Removed, false, "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
    // No kind: the known entry is erased all the same, nothing posted.
    {"OtherRemovalKnown",      Cls::Other,   Removed, true,  "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
    {"OtherRemovalUnknown",    Cls::Other,   Removed, false, "New (COM2)", "Old (COM1)", Held::Nothing,  false, 0,             ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, ActionTableTest, ::testing::ValuesIn(kRows), dw_test::CaseName<ActionRow>);

class AssemblySequenceTest : public dw_test::CleanStateTest<> {};

// Two arrivals of one path: one cache entry, the later; both reach the pipeline, which is
// seen here by taking the first out before the second comes.
TEST_F(AssemblySequenceTest, RepeatedArrivalKeepsLaterEntryAndPostsBoth) {
    const dw::discovery::DeviceEntry first = dw_test::MakeEntry(kPath, "first");
    const dw::discovery::DeviceEntry second = dw_test::MakeEntry(kCachedPath, "second");

    dw::ReportListedDevice(first, dw::platform::GUID_DEVINTERFACE_HID);
    const auto taken = dw::TakeOldestEvent();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(dw_test::FieldText(taken->info.product), "product-first");

    dw::ReportListedDevice(second, dw::platform::GUID_DEVINTERFACE_HID);
    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->event, Arrived);
    EXPECT_EQ(dw_test::FieldText(posted->info.product), "product-second");

    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 1u);
    const dw::discovery::DeviceEntry* held = dw::FindDevice(dw::MakeCacheKey(kPath));
    ASSERT_NE(held, nullptr);
    dw_test::ExpectSameEntry(*held, dw::RememberedPart(second));
}

// A COM port whose friendly name carries no port name: its arrival is remembered but not
// posted, and its removal is posted with an empty name and the details known at arrival.
TEST_F(AssemblySequenceTest, UnnamedComPortIsRemovedWithEmptyName) {
    dw::discovery::DeviceEntry port = dw_test::MakeEntry("\\\\?\\acpi#pnp0501#1#{86e0d1e0}", "1");
    port.friendlyName = "Communications Port";
    dw::ReportListedDevice(port, dw::platform::GUID_DEVINTERFACE_COMPORT);
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty());
    ASSERT_EQ(dw::KnownDeviceCountForTesting(), 1u);

    dw::ReportHeardRemoval("\\\\?\\ACPI#PNP0501#1#{86E0D1E0}", dw::platform::GUID_DEVINTERFACE_COMPORT);

    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->event, Removed);
    EXPECT_EQ(posted->info.type, ComPort);
    EXPECT_EQ(dw_test::FieldText(posted->info.comPortName), "");
    EXPECT_EQ(dw_test::FieldText(posted->info.serialNumber), "serial-1");
}

// Arrival in one letter case, removal in another: one key, so the removal finds and erases it
// and carries the port name known at arrival.
TEST_F(AssemblySequenceTest, RemovalInOtherLetterCaseFindsArrival) {
    dw::discovery::DeviceEntry arrival = dw_test::MakeEntry("\\\\?\\ftdibus#vid_0403+pid_6001#{86e0d1e0}", "a");
    arrival.friendlyName = "USB Serial Port (COM5)";
    dw::ReportListedDevice(arrival, dw::platform::GUID_DEVINTERFACE_COMPORT);
    ASSERT_TRUE(dw::TakeOldestEvent().has_value());

    dw::ReportHeardRemoval("\\\\?\\FTDIBUS#VID_0403+PID_6001#{86E0D1E0}", dw::platform::GUID_DEVINTERFACE_COMPORT);

    EXPECT_EQ(dw::KnownDeviceCountForTesting(), 0u);
    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(dw_test::FieldText(posted->info.comPortName), "COM5");
}

}  // namespace
