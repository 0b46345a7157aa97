// libdevwatch.so on the Linux backend, as a host sees it through the DW_ exports: the start-up
// arrivals and the present list of this machine, repeated starts, and a start that fails (a bad
// DEVWATCH_LINUX_SOURCE) leaving nothing behind. The QEMU suite (scripts/test-linux) tests the
// same library against real kernel drivers with devices coming and going.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "devwatch.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<UsbInfo> g_arrivals;

void OnDevice(std::int32_t event, UsbInfo* info) {
    if (event != Arrived || info == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_arrivals.push_back(*info);
    g_arrived.notify_all();
}

std::vector<UsbInfo> Present() {
    std::vector<UsbInfo> records(256);
    std::int32_t total = 0;
    const std::int32_t copied = DW_UsbInfoList(records.data(), static_cast<std::int32_t>(records.size()), &total);
    records.resize(static_cast<std::size_t>(copied));
    return records;
}

bool Same(const UsbInfo& a, const UsbInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class LinuxLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DEVWATCH_LINUX_SOURCE");
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_arrivals.clear();
        }
        DW_RegisterNotification(OnDevice);
    }
    void TearDown() override {
        DW_Uninit();
        DW_UnregisterNotification(OnDevice);
        unsetenv("DEVWATCH_LINUX_SOURCE");
    }

    // Starts on the kernel's uevents (no udevd needed); skips where no source can be opened.
    void StartOnKernelSource() {
        setenv("DEVWATCH_LINUX_SOURCE", "kernel", 1);
        try {
            DW_Init();
        } catch (const std::system_error& e) {
            GTEST_SKIP() << "no kernel uevent socket here: " << e.what();
        }
    }

    // Waits until the subscriber has been told of as many arrivals as the present list holds.
    static std::vector<UsbInfo> ArrivalsOnceDelivered(std::size_t count) {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_arrived.wait_for(lock, std::chrono::seconds(30), [count] { return g_arrivals.size() >= count; });
        return g_arrivals;
    }
};

TEST_F(LinuxLibrary, StartUpArrivalsAreThePresentList) {
    StartOnKernelSource();
    if (IsSkipped()) return;
    const std::vector<UsbInfo> present = Present();
    const std::vector<UsbInfo> arrivals = ArrivalsOnceDelivered(present.size());
    ASSERT_EQ(arrivals.size(), present.size());
    for (std::size_t i = 0; i < present.size(); ++i) {
        EXPECT_TRUE(Same(arrivals[i], present[i])) << "record " << i << ": " << present[i].instanceId;
        EXPECT_EQ(present[i].instanceId[0], '/') << "an instance id is a sysfs path";
        EXPECT_GE(present[i].type, UsbDevice);
        EXPECT_LE(present[i].type, ComPort);
    }
}

TEST_F(LinuxLibrary, StartsAgainAfterAStopWithTheSameList) {
    StartOnKernelSource();
    if (IsSkipped()) return;
    DW_Init();  // started: returns at once
    const std::vector<UsbInfo> first = Present();
    DW_Uninit();
    EXPECT_TRUE(Present().empty()) << "the stop clears the present list";
    DW_Init();
    const std::vector<UsbInfo> second = Present();
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(Same(first[i], second[i])) << first[i].instanceId;
}

TEST_F(LinuxLibrary, ABadSourceFailsTheStartAndLeavesNothingBehind) {
    setenv("DEVWATCH_LINUX_SOURCE", "carrier-pigeon", 1);
    try {
        DW_Init();
        FAIL() << "DW_Init started with an unknown source";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::invalid_argument));
    }
    EXPECT_TRUE(Present().empty());
    DW_Uninit();            // nothing to stop: does nothing
    StartOnKernelSource();  // the next start starts afresh
}

}  // namespace
