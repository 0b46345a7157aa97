// An arrival heard after the start, against what is known of its path: reported once. A path
// not known arrives; a known one whose record would read the same reports nothing (the entry is
// remembered afresh); a known one whose record changed is the removal of the old record, when
// it was reported, and the arrival of the new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembly_test_support.h"
#include "platform/interface_classes.h"

namespace {

const char* const kPath = "\\\\?\\usb#vid_046d&pid_c52b#5&1&0&2#{guid}";

struct HeardRow {
    const char* name;
    bool com;            // a COM port (its name from the friendly name) or a USB device
    bool known;          // an entry is stored under the path beforehand
    const char* before;  // its product and friendly name
    const char* now;     // the product and friendly name read now
    const char* posted;  // what is posted, in order: +product / -product, space-separated
};

const HeardRow kRows[] = {
    {"NotKnown", false, false, "", "Receiver (COM3)", "+Receiver"},
    {"KnownTheSame", false, true, "Receiver (COM3)", "Receiver (COM3)", ""},
    {"KnownAnotherDevice", false, true, "Receiver (COM3)", "Bootloader (COM3)", "-Receiver +Bootloader"},
    // What the record does not show is no other device.
    {"KnownOnlyTheDriverDiffers", false, true, "Receiver (COM3)", "Receiver (COM3)#driver", ""},
    {"ComPortNamedNowNotBefore", true, true, "Receiver", "Receiver (COM3)", "+Receiver"},
    {"ComPortNamedBeforeNotNow", true, true, "Receiver (COM3)", "Receiver", "-Receiver"},
    {"ComPortUnnamedBothTimes", true, true, "Receiver", "Receiver", ""},
    {"ComPortRenamed", true, true, "Receiver (COM3)", "Receiver (COM4)", "-Receiver +Receiver"},
};

// An entry whose product is the text before " (" (or "#"), its friendly name the text before "#";
// what follows "#" is the driver key.
dw::discovery::DeviceEntry Entry(const std::string& text) {
    dw::discovery::DeviceEntry entry = dw_test::MakeEntry(kPath, "x");
    const std::size_t hash = text.find('#');
    entry.friendlyName = text.substr(0, hash);
    entry.driverKey = hash == std::string::npos ? "driver" : text.substr(hash + 1);
    entry.product = entry.friendlyName.substr(0, entry.friendlyName.find(" ("));
    return entry;
}

class HeardArrivalTest : public dw_test::CleanStateTest<::testing::TestWithParam<HeardRow>> {};

TEST_P(HeardArrivalTest, IsReportedOnce) {
    const HeardRow& row = GetParam();
    const dw::platform::GUID& cls =
        row.com ? dw::platform::GUID_DEVINTERFACE_COMPORT : dw::platform::GUID_DEVINTERFACE_USB_DEVICE;
    if (row.known) dw::RememberDevice(dw::MakeCacheKey(kPath), Entry(row.before));

    dw::ReportHeardArrival(Entry(row.now), cls);

    std::string posted;
    for (const dw::PendingEvent& event : dw::PendingEventsSnapshotForTesting()) {
        if (!posted.empty()) posted += ' ';
        posted += (event.event == Arrived ? "+" : "-") + dw_test::FieldText(event.info.product);
    }
    // A removal followed by an arrival of one path both wait in the queue.
    EXPECT_EQ(posted, row.posted);
    // Whatever was reported, the cache holds the entry read now, whole.
    const dw::discovery::DeviceEntry* cached = dw::FindDevice(dw::MakeCacheKey(kPath));
    ASSERT_NE(cached, nullptr);
    dw_test::ExpectSameEntry(*cached, dw::RememberedPart(Entry(row.now)));
}

INSTANTIATE_TEST_SUITE_P(Rows, HeardArrivalTest, ::testing::ValuesIn(kRows), dw_test::CaseName<HeardRow>);

}  // namespace
