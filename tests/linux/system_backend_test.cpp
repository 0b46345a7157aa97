// The system part over a fake tree: StartLinuxBackend posts the tree's devices into the event
// pipeline in start-up order, with the kernel's uevent socket as its source.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <system_error>
#include <vector>

#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "pipeline/device_lists.h"
#include "linux/portable/class_listing.h"
#include "linux/system/kernel_uevent_source.h"
#include "linux/system/linux_backend.h"
#include "linux/system/udev_enumeration.h"
#include "linux/system/wake_pipe.h"

namespace dw::linux_test {
namespace {

bool KernelSocketAvailable() {
    try {
        linux_system::KernelUeventSource probe;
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

    linux_system::LinuxBackendOptions options;
    options.sysfsRoot = sysfs.Root();
    options.source = linux_system::LinuxBackendOptions::Source::Kernel;
    linux_system::StartLinuxBackend(options);
    EXPECT_TRUE(linux_system::LinuxBackendRunning());
    linux_system::StartLinuxBackend(options);  // while started: returns at once, posts nothing

    std::vector<Expected> present;
    for (const UsbInfo& info : PresentDevicesSnapshot()) present.push_back(FromRecord(info));
    const std::vector<Expected> expected = {CompositeUsbRecord(), HubRecord(),         KeyboardRecord(),
                                            CompositeComRecord(), KeyboardHidRecord(), CompositeHidRecord()};
    EXPECT_EQ(present, expected);

    linux_system::StopLinuxBackend();
    EXPECT_FALSE(linux_system::LinuxBackendRunning());
    linux_system::StopLinuxBackend();
    ClearDeviceLists();
}

TEST(LinuxSystemBackend, AnInterruptEndsTheNextWaitOfEitherKindOfWaiter) {
    if (!KernelSocketAvailable()) GTEST_SKIP() << "no kernel uevent socket in this sandbox";
    linux_system::KernelUeventSource source;
    for (const auto wakes :
         {linux_backend::SourceWaiter::Wakes::WhileReady, linux_backend::SourceWaiter::Wakes::OnArrival}) {
        const auto waiter = source.NewWaiter(wakes);
        waiter->Interrupt();
        waiter->Interrupt();
        // Interrupted before the wait: it returns at once, as it does for an interrupt during it.
        EXPECT_FALSE(waiter->Wait());
        std::thread later([&] { waiter->Interrupt(); });
        EXPECT_FALSE(waiter->Wait());  // ended by the interrupt from the other thread
        later.join();
    }
}

// The backend's thread's waiter, told not to listen, is not woken by a message; told to listen
// again, it reports the message that came meanwhile at once, so nothing is left waiting.
TEST(LinuxSystemBackend, AWaiterThatDoesNotListenIsNotWokenAndListeningAgainReportsWhatCame) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto source = linux_system::KernelUeventSource::OverSocketForTesting(pair[0]);
    const auto made = source->NewWaiter(linux_backend::SourceWaiter::Wakes::OnArrival);
    auto& waiter = dynamic_cast<linux_system::DescriptorWaiter&>(*made);
    const std::string message = KernelMessage("add", kKeyboard, "usb", {"DEVTYPE=usb_device"});
    const auto send = [&] {
        ASSERT_EQ(::send(pair[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    };

    send();
    EXPECT_TRUE(waiter.ArrivalReportedForTesting());  // listening from the start
    waiter.Listen(false);
    send();
    EXPECT_FALSE(waiter.ArrivalReportedForTesting());
    waiter.Listen(false);  // twice is the same
    EXPECT_FALSE(waiter.ArrivalReportedForTesting());
    waiter.Listen(true);
    EXPECT_TRUE(waiter.Wait());  // the messages that came meanwhile, reported at once
    while (source->TakeReady()) {
    }
    waiter.Listen(true);
    EXPECT_FALSE(waiter.ArrivalReportedForTesting());  // nothing waits now
    close(pair[1]);
}

// A socket in place of the kernel's (as a test bed puts one) hands messages over with an empty
// sender address; a zeroed address must not pass for the kernel's port 0.
TEST(LinuxSystemBackend, TheKernelSourceBelievesNoMessageWithoutTheKernelsAddress) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto source = linux_system::KernelUeventSource::OverSocketForTesting(pair[0]);
    const std::string message = KernelMessage("add", kKeyboard, "usb", {"DEVTYPE=usb_device"});
    ASSERT_EQ(send(pair[1], message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    EXPECT_FALSE(source->TakeReady());
    EXPECT_FALSE(source->TakeReady());  // nothing left either
    close(pair[1]);
}

// libudev enumerates by reading /sys as well (udevd need not run): on this machine's own tree
// both listings give the same candidates in the same order.
TEST(LinuxSystemBackend, UdevEnumerationAndTheSysfsScanListTheSameDevices) {
    const auto scanned = linux_backend::ListWatchedDevices(TreeReader("/sys"));
    const auto enumerated = linux_system::EnumerateWithUdev();
    ASSERT_EQ(enumerated.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        EXPECT_EQ(enumerated[i].devpath, scanned[i].devpath) << i;
        EXPECT_EQ(enumerated[i].subsystem, scanned[i].subsystem) << i;
    }
}

}  // namespace
}  // namespace dw::linux_test
