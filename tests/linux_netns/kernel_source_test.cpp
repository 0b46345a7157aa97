// libdevwatch.so on the kernel's uevent socket, with real kernel messages: the process enters
// the namespace bed of uevent_bed.h before anything else (its own main), a fake tree is mounted
// over /sys, and the kernel relays the adds and removes the test sends it as its own. Devices
// plugged and unplugged reach the subscriber in order with their records; a message a process
// sends to the uevent group itself is not believed.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "devwatch.h"
#include "linux/fake_sysfs.h"
#include "linux/heard_events.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "linux_netns/uevent_bed.h"

namespace dw::linux_test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

std::string g_tree;        // the folder mounted over /sys
std::string g_skipReason;  // why there is no bed, or empty

class LinuxKernelSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
        sender_ = linux_bed::RequestSocket();
        ASSERT_GE(sender_, 0);
        ForgetHeardEvents();
        setenv("DEVWATCH_LINUX_SOURCE", "kernel", 1);
        DW_RegisterNotification(RecordHeardEvent);
    }
    void TearDown() override {
        if (!g_skipReason.empty()) return;
        DW_Uninit();
        DW_UnregisterNotification(RecordHeardEvent);
        unsetenv("DEVWATCH_LINUX_SOURCE");
        close(sender_);
    }

    // The kernel relays the event as its own.
    void Relay(const std::string& action, const std::string& devpath, const std::string& subsystem,
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> fields = {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem};
        fields.insert(fields.end(), extra.begin(), extra.end());
        ASSERT_TRUE(linux_bed::SendToKernel(sender_, linux_bed::KernelRequest(action, devpath, fields)));
    }

    int sender_ = -1;
};

const std::string kUsbDevice = "DEVTYPE=usb_device";

TEST_F(LinuxKernelSource, APlugAndAnUnplugReachTheSubscriberInOrderWithTheirRecords) {
    FakeSysfs sysfs(g_tree);
    sysfs.AddRootHub(kRootHub);
    sysfs.AddUsbDevice({kHub,
                        {{"idVendor", "0409"},
                         {"idProduct", "55aa"},
                         {"bcdDevice", "0101"},
                         {"manufacturer", "QEMU"},
                         {"product", "QEMU USB Hub"},
                         {"serial", "314159-hub"},
                         {"busnum", "1"},
                         {"devnum", "2"}},
                        "bus/usb/001/002"});
    DW_Init();
    ASSERT_EQ(HeardAfter(0, 1, kGenerous).size(), 1u);  // the hub

    AddKeyboardBehindHub(sysfs);
    Relay("add", kKeyboard, "usb", {kUsbDevice, "DEVNAME=bus/usb/001/003"});
    Relay("add", kKeyboard + "/1-2.3:1.0", "usb", {"DEVTYPE=usb_interface"});
    Relay("add", kKeyboardHidraw, "hidraw", {"DEVNAME=hidraw0"});
    // Unplugged once both arrivals are in: a node gone before its add is handled is not reported.
    ASSERT_EQ(HeardAfter(1, 2, kGenerous).size(), 2u);
    sysfs.Remove(kKeyboard);
    Relay("remove", kKeyboardHidraw, "hidraw", {"DEVNAME=hidraw0"});
    Relay("remove", kKeyboard + "/1-2.3:1.0", "usb", {"DEVTYPE=usb_interface"});
    Relay("remove", kKeyboard, "usb", {kUsbDevice, "DEVNAME=bus/usb/001/003"});

    const std::vector<HeardEvent> expected = {{Arrived, KeyboardRecord()},
                                              {Arrived, KeyboardHidRecord()},
                                              {Removed, KeyboardHidRecord()},
                                              {Removed, KeyboardRecord()}};
    EXPECT_EQ(HeardAfter(1, 4, kGenerous), expected);
}

// A process may send to the uevent group too (it has the capability in its own namespace): its
// message is sent first, the kernel's after it, so a believed forgery would be heard first.
TEST_F(LinuxKernelSource, AMessageAProcessSendsToTheGroupIsNotBelieved) {
    FakeSysfs sysfs(g_tree);
    DW_Init();
    AddCompositeDevice(sysfs);
    AddKeyboardBehindHub(sysfs);

    const int forger = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(forger, 0);
    const std::string forged = KernelMessage("add", kComposite, "usb", {kUsbDevice, "DEVNAME=bus/usb/001/004"});
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    group.nl_groups = 1;
    ASSERT_EQ(sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group),
              static_cast<ssize_t>(forged.size()));
    close(forger);
    Relay("add", kKeyboard, "usb", {kUsbDevice, "DEVNAME=bus/usb/001/003"});

    const auto heard = HeardAfter(0, 1, kGenerous);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), (HeardEvent{Arrived, KeyboardRecord()}));
}

}  // namespace
}  // namespace dw::linux_test

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // The bed first: a process with threads cannot enter a user namespace.
    std::string folder = (fs::temp_directory_path() / "dw-netns-sysfs-XXXXXX").string();
    if (mkdtemp(&folder[0]) == nullptr) {
        dw::linux_test::g_skipReason = "mkdtemp failed";
    } else {
        dw::linux_test::g_tree = folder;
        dw::linux_test::g_skipReason = dw::linux_bed::EnterBed(folder);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!dw::linux_test::g_tree.empty()) {
        if (dw::linux_test::g_skipReason.empty()) dw::linux_bed::LeaveBed();
        std::error_code ec;
        fs::remove_all(dw::linux_test::g_tree, ec);
    }
    return result;
}
