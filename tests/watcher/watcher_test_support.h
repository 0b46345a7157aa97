// Shared helpers of the watcher tests: a clean library state around every test, device-change
// headers and entries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "windows/assembly/device_changes.h"
#include "windows/discovery/device_entry.h"
#include "windows/discovery/interface_enumeration.h"
#include "pipeline/device_lists.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "support/table_rows.h"
#include "support/wide_text.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/watcher.h"

namespace watcher_test {

// Every test starts and ends with an empty pipeline and cache and a fresh window manager.
class CleanWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    static void Clean() {
        dw::TheWatcher().Worker().ReportRecordedForTesting();  // what a window procedure call left
        dw::sim::ResetWindowManager();
        dw::ClearDeviceLists();
        dw::ClearKnownDevices();
    }
};

// The same on an empty simulated machine, emptied again after the test.
class CleanMachineTest : public CleanWatcherTest {
protected:
    void SetUp() override {
        dw::sim::Reset();
        CleanWatcherTest::SetUp();
    }
    void TearDown() override {
        CleanWatcherTest::TearDown();
        dw::sim::Reset();
    }
};

using test_support::RowName;

inline dw::discovery::DeviceEntry MakeEntry(const std::string& path, const std::string& product) {
    dw::discovery::DeviceEntry entry;
    entry.interfacePath = path;
    entry.product = product;
    entry.manufacturer = product + " maker";
    entry.serialNumber = "SN-" + product;
    entry.portPath = "1.2";
    entry.hubPath = "1";
    entry.instanceId = "USB\\VID_1234&PID_5678\\" + product;
    entry.friendlyName = product + " (COM9)";
    entry.vendorId = 0x1234;
    entry.productId = 0x5678;
    entry.bcdDevice = 0x0100;
    return entry;
}

using test_support::Wide;

// Reads and reports one change on the calling thread, as the watcher's worker does.
inline void HandleChangeHere(NotifyEvent event, const std::string& path, const dw::platform::GUID& interfaceClass) {
    dw::DeviceChange change;
    change.event = event;
    change.path = path;
    change.interfaceClass = interfaceClass;
    dw::ReportDeviceChange(change,
                           event == Arrived ? dw::discovery::ReadArrivedDevice(path, interfaceClass) : std::nullopt);
}

// What the window procedure recorded since, read and reported on the calling thread.
inline void ReportRecorded() { dw::TheWatcher().Worker().ReportRecordedForTesting(); }

inline dw::platform::LPARAM AsLParam(const std::vector<dw::platform::BYTE>& bytes) {
    return bytes.empty() ? 0 : reinterpret_cast<dw::platform::LPARAM>(bytes.data());
}

}  // namespace watcher_test
