// Shared helpers of the assembly tests: a fixture base that leaves the process-wide cache and
// pipeline lists empty before and after every test, entry builders and field readers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "windows/assembly/device_changes.h"
#include "windows/assembly/device_record.h"
#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "windows/discovery/device_entry.h"
#include "pipeline/device_lists.h"
#include "support/same_entry.h"
#include "support/table_rows.h"

namespace dw_test {

// Every test starts and ends with an empty known-device cache, present list and event queue.
template <typename Base = ::testing::Test>
class CleanStateTest : public Base {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

private:
    static void Clear() {
        dw::ClearKnownDevices();
        dw::ClearDeviceLists();
    }
};

using test_support::CaseName;

// The text of a fixed record field up to its terminator (the whole field if it has none).
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    const std::size_t length = nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
    return std::string(field, length);
}

// True when every byte of the field after its first NUL is zero (and it has a NUL at all).
template <std::size_t N>
bool ZeroAfterTerminator(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    if (nul == nullptr) return false;
    for (const char* p = static_cast<const char*>(nul); p != field + N; ++p)
        if (*p != '\0') return false;
    return true;
}

// A fully populated entry; every text carries tag so that two entries can be told apart.
inline dw::discovery::DeviceEntry MakeEntry(const std::string& interfacePath, const std::string& tag) {
    dw::discovery::DeviceEntry e;
    e.className = "class-" + tag;
    e.description = "description-" + tag;
    e.driverKey = "driver-" + tag;
    e.instanceId = "USB\\VID_0000&PID_0000\\" + tag;
    e.classGuid = "{guid-" + tag + "}";
    e.deviceType = "type-" + tag;
    e.friendlyName = "Device " + tag + " (COM" + tag + ")";
    e.service = "service-" + tag;
    e.hardwareId = "hw-" + tag;
    e.interfacePath = interfacePath;
    e.portPath = "1.2." + tag;
    e.serialNumber = "serial-" + tag;
    e.manufacturer = "manufacturer-" + tag;
    e.product = "product-" + tag;
    e.bcdDevice = 0x0100;
    e.hubPath = "1." + tag;
    e.vendorId = 0x1111;
    e.productId = 0x2222;
    return e;
}

using test_support::ExpectSameEntry;

// The one event waiting in the queue, or nothing when the queue holds none or more than one.
inline std::optional<dw::PendingEvent> OnlyPendingEvent() {
    std::vector<dw::PendingEvent> pending = dw::PendingEventsSnapshotForTesting();
    if (pending.size() != 1) return std::nullopt;
    return pending.front();
}

}  // namespace dw_test
