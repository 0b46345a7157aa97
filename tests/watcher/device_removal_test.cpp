// Removal messages: the entry comes from the known-device cache, looked up by the upper-cased
// path, and is reported with the interface class of the message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "windows/watcher/window_procedure.h"
#include "watcher_test_support.h"

namespace {

using dw::platform::GUID;

// The path as the listing gives it (lower case); notifications spell the part before the class
// GUID in upper case.
const char* const kRememberedPath =
    "\\\\?\\usb#vid_046d&pid_0825#5&2b5c8e3a&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// One removal message, played against a cache that holds only kRememberedPath. The test body
// dereferences messageClass for each row, so it must not be null. Rows that expect no report put 0
// in type, which is then never compared.
struct RemovalRow {
    const char* name;
    const char* messagePath;
    NotifyEvent event;
    const GUID* messageClass;
    bool reported;
    std::int32_t type;  // of the reported record
};

// The first four rows reach the remembered entry once both spellings are upper-cased.
// ClassOfTheMessageWins sends the HID class with a path that ends in the USB-device class GUID,
// and expects HidDevice. The other rows guard against a loose match: one character too many, a
// bare prefix, and pid_0826 against pid_0825 must all miss, so the whole key has to be equal.
const RemovalRow kRemovalRows[] = {
    {"SamePath", kRememberedPath, Removed, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, true, UsbDevice},
    {"NotificationSpelling", "\\\\?\\USB#VID_046D&PID_0825#5&2B5C8E3A&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     Removed, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, true, UsbDevice},
    {"AllUpperCase", "\\\\?\\USB#VID_046D&PID_0825#5&2B5C8E3A&0&3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}", Removed,
     &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, true, UsbDevice},
    {"ClassOfTheMessageWins", kRememberedPath, Removed, &dw::platform::GUID_DEVINTERFACE_HID, true, HidDevice},
    {"OneCharacterMore", "\\\\?\\usb#vid_046d&pid_0825#5&2b5c8e3a&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}x", Removed,
     &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, false, 0},
    {"OnlyAPrefix", "\\\\?\\usb#vid_046d&pid_0825", Removed, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, false, 0},
    {"DiffersInMoreThanCase", "\\\\?\\usb#vid_046d&pid_0826#5&2b5c8e3a&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     Removed, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, false, 0},
    {"NeverSeen", "\\\\?\\HID#VID_1111&PID_2222#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", Removed,
     &dw::platform::GUID_DEVINTERFACE_HID, false, 0},
    {"EmptyPath", "", Removed, &dw::platform::GUID_DEVINTERFACE_USB_DEVICE, false, 0},
};

// The TEST_F cases further down share this fixture but run without a parameter, so they must not
// call GetParam().
class RemovalLookupTest : public watcher_test::CleanWatcherTest, public ::testing::WithParamInterface<RemovalRow> {};

// Remembers one device, handles one removal, then checks both sides of the outcome: what was
// queued for the caller and whether the cache still holds the entry.
TEST_P(RemovalLookupTest, ReportsTheRememberedEntryOrNothing) {
    const RemovalRow& row = GetParam();
    const dw::discovery::DeviceEntry remembered = watcher_test::MakeEntry(kRememberedPath, "Webcam C270");
    dw::RememberDevice(dw::MakeCacheKey(kRememberedPath), remembered);

    // The queue is read right after this call with no wait, so the event has to be queued by the
    // time it returns.
    watcher_test::HandleChangeHere(row.event, row.messagePath, *row.messageClass);

    const std::vector<dw::PendingEvent> pending = dw::PendingEventsSnapshotForTesting();
    if (!row.reported) {
        EXPECT_TRUE(pending.empty());
        EXPECT_NE(dw::FindDevice(dw::MakeCacheKey(kRememberedPath)), nullptr) << "an unmatched removal forgets nothing";
        return;
    }
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(pending.size(), 1u);
    const dw::PendingEvent& event = pending.front();
    EXPECT_EQ(event.event, row.event);
    // The one checked detail that follows the message rather than the cached entry.
    EXPECT_EQ(event.info.type, row.type);
    // The details are those known at arrival, the path included, not the message's spelling.
    EXPECT_STREQ(event.info.interfacePath, kRememberedPath);
    // MakeEntry was given only a path and the product name, so the other values expected from here
    // on depend on what that helper fills in. A change there has to be made here too.
    EXPECT_STREQ(event.info.product, "Webcam C270");
    EXPECT_STREQ(event.info.manufacturer, "Webcam C270 maker");
    EXPECT_STREQ(event.info.serialNumber, "SN-Webcam C270");
    EXPECT_STREQ(event.info.portPath, "1.2");
    EXPECT_STREQ(event.info.hubPath, "1");
    // Both ids agree with vid_046d and pid_0825 in the remembered path.
    EXPECT_EQ(event.info.vendorId, 0x046D);
    EXPECT_EQ(event.info.productId, 0x0825);
    EXPECT_EQ(event.info.bcdDevice, 0x0100);
    EXPECT_EQ(dw::FindDevice(dw::MakeCacheKey(kRememberedPath)), nullptr) << "a reported removal forgets the device";
}

INSTANTIATE_TEST_SUITE_P(Paths, RemovalLookupTest, ::testing::ValuesIn(kRemovalRows), watcher_test::RowName());

// The device is not remembered again between the two messages, so the second lookup misses just as
// in the NeverSeen row.
TEST_F(RemovalLookupTest, ASecondRemovalOfTheSamePathYieldsNothing) {
    dw::RememberDevice(dw::MakeCacheKey(kRememberedPath), watcher_test::MakeEntry(kRememberedPath, "Cam"));
    watcher_test::HandleChangeHere(Removed, kRememberedPath, dw::platform::GUID_DEVINTERFACE_USB_DEVICE);
    // Delivered: the queue no longer holds the first removal, which a second one would merge
    // with; only the forgotten cache entry keeps the second from being reported.
    ASSERT_TRUE(dw::TakeOldestEvent());
    watcher_test::HandleChangeHere(Removed, kRememberedPath, dw::platform::GUID_DEVINTERFACE_USB_DEVICE);
    EXPECT_TRUE(dw::PendingEventsSnapshotForTesting().empty()) << "the second removal was reported";
}

// Two entries are cached and one is removed, which tells erasing a single key apart from emptying
// the whole cache.
TEST_F(RemovalLookupTest, OnlyTheRemovedDeviceIsForgotten) {
    const std::string other = "\\\\?\\HID#VID_046D&PID_C31C&MI_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    dw::RememberDevice(dw::MakeCacheKey(kRememberedPath), watcher_test::MakeEntry(kRememberedPath, "Cam"));
    dw::RememberDevice(dw::MakeCacheKey(other), watcher_test::MakeEntry(other, "Keyboard"));

    watcher_test::HandleChangeHere(Removed, kRememberedPath, dw::platform::GUID_DEVINTERFACE_USB_DEVICE);

    EXPECT_EQ(dw::FindDevice(dw::MakeCacheKey(kRememberedPath)), nullptr);
    const dw::discovery::DeviceEntry* kept = dw::FindDevice(dw::MakeCacheKey(other));
    // Stops the test here if the entry is gone, because the next line dereferences the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->product, "Keyboard");
}

}  // namespace
