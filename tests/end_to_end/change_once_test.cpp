// Each change is reported once: an arrival message of a device the library knows already, with
// the record it knows, reports nothing (a device listed at start whose message comes late, a
// message that came twice); one of another device at the same interface path is the removal of
// the old record and the arrival of the new one, and the present list shows the new one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devwatch.h"
#include "library_fixture.h"
#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "support/wide_text.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;
using e2e::kInitialCount;
using test_support::Wide;

using ChangeOnceTest = e2e::LibraryTest;

std::vector<UsbInfo> Present() {
    std::vector<UsbInfo> records(64);
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(records.data(), static_cast<std::int32_t>(records.size()), &total);
    records.resize(static_cast<std::size_t>(copied));
    return records;
}

const UsbInfo* FindRecord(const std::vector<UsbInfo>& records, const std::string& path) {
    for (const UsbInfo& record : records)
        if (path == record.interfacePath) return &record;
    return nullptr;
}

// The arrival message of every listed interface again after the start, as when the system's
// notification of a device plugged just before DW_Init comes late, or comes twice: nothing.
TEST_P(ChangeOnceTest, AnArrivalMessageOfADeviceListedAtStartReportsNothing) {
    const e2e::World world = e2e::BuildWorld();
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount));
    const std::vector<UsbInfo> before = Present();

    const std::pair<sim::NodeId, const GUID*> listed[] = {
        {world.keyboard, &GUID_DEVINTERFACE_USB_DEVICE},
        {world.keyboard, &GUID_DEVINTERFACE_HID},
        {world.webcam, &KSCATEGORY_CAPTURE},
        {world.serialAdapter, &GUID_DEVINTERFACE_COMPORT},
        {world.com1, &GUID_DEVINTERFACE_COMPORT},
    };
    for (const auto& [node, interfaceClass] : listed) {
        const std::string path = e2e::InterfaceOf(node, *interfaceClass).notificationPath;
        ASSERT_FALSE(path.empty());
        sim::BroadcastDeviceChange(DBT_DEVICEARRIVAL, sim::MakeDeviceInterfaceHeader(*interfaceClass, Wide(path)));
    }

    e2e::PostMarker("marker");
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));
    EXPECT_EQ(e2e::IndexOfPath(Events(), "marker"), static_cast<int>(kInitialCount)) << "an arrival was reported twice";
    std::vector<UsbInfo> after = Present();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(std::memcmp(&before[i], &after[i], sizeof(UsbInfo)), 0) << before[i].interfacePath;
}

// The device at a port is taken away without a message and another one with the same
// identifiers and serial number (so the same interface path) but other strings is plugged
// there: the first one's record is removed, the second one's arrives.
TEST_P(ChangeOnceTest, AnotherDeviceAtAKnownPathIsARemovalOfTheOldRecordAndAnArrivalOfTheNew) {
    const e2e::World world = e2e::BuildWorld();
    const sim::PortRef port = sim::Port(world.nestedHub, 2);
    const sim::NodeId first =
        sim::AddDevice(port, sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", "Stick A", "SN42"));
    const std::string path = e2e::InterfaceOf(first, GUID_DEVINTERFACE_USB_DEVICE).path;
    DW_Init();
    ASSERT_TRUE(WaitForCount(kInitialCount + 1));

    sim::Remove(first);  // no message
    const sim::NodeId second = sim::Plug(port, sim::UsbDevice(0x1A86, 0x7523).Strings("QinHeng", "Stick B", "SN42"));
    ASSERT_EQ(e2e::InterfaceOf(second, GUID_DEVINTERFACE_USB_DEVICE).path, path) << "the test needs one path";

    ASSERT_TRUE(WaitForCount(kInitialCount + 3));
    const std::vector<e2e::Received> events = Events();
    const e2e::Received& removal = events[kInitialCount + 1];
    const e2e::Received& arrival = events[kInitialCount + 2];
    EXPECT_EQ(removal.event, Removed);
    EXPECT_EQ(path, removal.info.interfacePath);
    EXPECT_STREQ(removal.info.product, "Stick A");
    EXPECT_EQ(arrival.event, Arrived);
    EXPECT_EQ(path, arrival.info.interfacePath);
    EXPECT_STREQ(arrival.info.product, "Stick B");

    const std::vector<UsbInfo> present = Present();
    const UsbInfo* record = FindRecord(present, path);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->product, "Stick B") << "the present list shows the device that is there";

    // Its removal carries the second device's record.
    sim::Unplug(second);
    ASSERT_TRUE(WaitForCount(kInitialCount + 4));
    EXPECT_EQ(Events().back().event, Removed);
    EXPECT_STREQ(Events().back().info.product, "Stick B");
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, ChangeOnceTest, e2e::PathForms(), e2e::PathFormName);

}  // namespace
