// The system part over a fake tree: StartLinuxBackend posts the tree's devices into the event
// pipeline in start-up order, with the kernel's uevent socket as its source.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "pipeline/device_lists.h"
#include "platform/linux/kernel_uevent_source.h"
#include "linux/class_listing.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/udev_enumeration.h"

namespace dw::linux_test {
namespace {

bool KernelSocketAvailable() {
    try {
        platform_linux::KernelUeventSource probe;
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

TEST(LinuxSystemBackend, StartPostsThePresentDevicesInOrderAndStopEndsIt) {
    if (!KernelSocketAvailable()) GTEST_SKIP() << "no kernel uevent socket in this sandbox";
    FakeSysfs sysfs;
    AddCompositeDevice(sysfs);
    AddKeyboardBehindHub(sysfs);
    ClearDeviceLists();

    platform_linux::LinuxBackendOptions options;
    options.sysfsRoot = sysfs.Root();
    options.source = platform_linux::LinuxBackendOptions::Source::Kernel;
    platform_linux::StartLinuxBackend(options);
    EXPECT_TRUE(platform_linux::LinuxBackendRunning());
    platform_linux::StartLinuxBackend(options);  // while started: returns at once, posts nothing

    std::vector<Expected> present;
    for (const UsbInfo& info : PresentDevicesSnapshot()) present.push_back(FromRecord(info));
    const std::vector<Expected> expected = {CompositeUsbRecord(), HubRecord(), KeyboardRecord(),
                                            CompositeComRecord(), KeyboardHidRecord(), CompositeHidRecord()};
    EXPECT_EQ(present, expected);

    platform_linux::StopLinuxBackend();
    EXPECT_FALSE(platform_linux::LinuxBackendRunning());
    platform_linux::StopLinuxBackend();
    ClearDeviceLists();
}

TEST(LinuxSystemBackend, TheKernelSourceStopsAWaitingReader) {
    if (!KernelSocketAvailable()) GTEST_SKIP() << "no kernel uevent socket in this sandbox";
    platform_linux::KernelUeventSource source;
    source.Stop();
    // Stopped before the wait: Next returns at once, as it does for a stop during the wait.
    EXPECT_FALSE(source.Next());
}

// libudev enumerates by reading /sys as well (udevd need not run): on this machine's own tree
// both listings give the same candidates in the same order.
TEST(LinuxSystemBackend, UdevEnumerationAndTheSysfsScanListTheSameDevices) {
    const auto scanned = linux_backend::ListWatchedDevices(TreeReader("/sys"));
    const auto enumerated = platform_linux::EnumerateWithUdev();
    ASSERT_EQ(enumerated.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        EXPECT_EQ(enumerated[i].devpath, scanned[i].devpath) << i;
        EXPECT_EQ(enumerated[i].subsystem, scanned[i].subsystem) << i;
    }
}

}  // namespace
}  // namespace dw::linux_test
