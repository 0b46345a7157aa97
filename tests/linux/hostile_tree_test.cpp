// Trees made to hurt the reader: files that would block it (FIFOs), files far longer than sysfs
// ever makes them, and DEVNAMEs that point outside /dev. The listing completes, reads no more
// than its bound, and opens nothing outside /dev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/portable/backend_core.h"
#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "linux/system/video_capture_probe.h"

namespace dw::linux_test {
namespace {

constexpr auto kGenerous = std::chrono::seconds(10);

// Lists the tree on a thread of its own and waits for it generously. A listing that blocks is
// a failure; the FIFOs named are then opened for writing and closed, which ends the blocked
// read, so that the thread can be joined.
std::vector<Expected> ListWithin(const FakeSysfs& sysfs, const std::vector<std::string>& fifos,
                                 std::vector<std::string>* probed = nullptr) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<Expected> posted;
    std::thread lister([&] {
        linux_backend::BackendCore core(
            TreeReader(sysfs.Root()),
            [&](const std::string&, const std::string& node) {
                if (probed != nullptr) probed->push_back(node);
                return true;
            },
            [&](NotifyEvent, const UsbInfo& info, const DeviceDetails*) { posted.push_back(FromRecord(info)); });
        core.ListPresent();
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    const bool inTime = done.wait_for(hold, kGenerous, [&] { return finished; });
    // A reader blocked on one FIFO goes on to the next: each is given a writer (which opens
    // only while a reader waits) until the listing is through.
    while (!finished) {
        hold.unlock();
        for (const std::string& fifo : fifos) close(open((sysfs.Root() + fifo).c_str(), O_WRONLY | O_NONBLOCK));
        hold.lock();
        done.wait_for(hold, std::chrono::milliseconds(10), [&] { return finished; });
    }
    hold.unlock();
    lister.join();
    EXPECT_TRUE(inTime) << "the listing blocked on a FIFO";
    return posted;
}

void MakeFifo(const FakeSysfs& sysfs, const std::string& path) {
    const std::string full = sysfs.Root() + path;
    unlink(full.c_str());
    ASSERT_EQ(mkfifo(full.c_str(), 0600), 0) << full;
}

TEST(LinuxHostileTree, FifosInPlaceOfAttributesAndUeventFilesAreNotReadAndDoNotBlock) {
    FakeSysfs sysfs;
    AddKeyboardBehindHub(sysfs);
    // Without PRODUCT in its uevent file, so that the identifiers are read from their files.
    sysfs.AddDevice(kKeyboard, {}, {"DEVTYPE=usb_device", "DEVNAME=bus/usb/001/003"});
    MakeFifo(sysfs, kKeyboard + "/product");       // a text attribute
    MakeFifo(sysfs, kKeyboard + "/idVendor");      // an identifier
    MakeFifo(sysfs, kKeyboardHidraw + "/uevent");  // the node's DEVNAME
    Expected keyboard = KeyboardRecord();
    keyboard.product.clear();
    keyboard.vendorId = 0;
    Expected hid = KeyboardHidRecord();
    hid.product.clear();
    hid.vendorId = 0;
    hid.interfacePath = "/dev/hidraw0";  // named without a DEVNAME, as the kernel names it
    EXPECT_EQ(ListWithin(sysfs, {kKeyboard + "/product", kKeyboard + "/idVendor", kKeyboardHidraw + "/uevent"}),
              (std::vector<Expected>{HubRecord(), keyboard, hid}));
}

// Writes a uevent file of `size` bytes (sparse where the file system allows) whose lines are
// DEVTYPE first and DEVNAME last, far past the bound.
void WriteLongUevent(const std::string& path, off_t size, const std::string& devname) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string head = "DEVTYPE=usb_device\n";
    const std::string tail = "\nDEVNAME=" + devname + "\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    close(fd);
}

TEST(LinuxHostileTree, AUeventFileIsReadOnlyUpToTheBoundWhateverItsLength) {
    const struct {
        const char* name;
        off_t size;
    } cases[] = {
        {"8 KiB: the DEVNAME past the first page is not read", 8 * 1024},
        {"512 MiB: read no further than the first page", off_t{512} * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        AddKeyboardBehindHub(sysfs);
        WriteLongUevent(sysfs.Root() + kKeyboard + "/uevent", c.size, "bus/usb/009/009");
        // The node comes from busnum and devnum, as for a device whose DEVNAME is not read.
        EXPECT_EQ(ListWithin(sysfs, {}), (std::vector<Expected>{HubRecord(), KeyboardRecord(), KeyboardHidRecord()}));
    }
}

TEST(LinuxHostileTree, ADevnameOutsideDevIsNotTheNodeAndIsNeverProbed) {
    const std::string camera = kRootHub + "/1-4";
    const std::string video = camera + "/1-4:1.0/video4linux/video3";
    const struct {
        std::string devname;
        std::string node;  // what the record and the probe get
    } cases[] = {
        {"video3", "/dev/video3"},                // as the kernel writes it
        {"/dev/video3", "/dev/video3"},           // as udev writes it
        {"v4l/by-id/cam", "/dev/v4l/by-id/cam"},  // a name in a folder below /dev
        {"/etc/passwd", "/dev/video3"},           // absolute, elsewhere
        {"../etc/passwd", "/dev/video3"},         // climbing out
        {"/dev/../etc/passwd", "/dev/video3"},    // climbing out of /dev
        {"/dev/", "/dev/video3"},                 // /dev itself
        {"snd//pcm", "/dev/video3"},              // an empty part
        {"./video3", "/dev/video3"},              // a dot part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devname);
        FakeSysfs sysfs;
        sysfs.AddRootHub(kRootHub);
        sysfs.AddDevice(camera, {{"busnum", "1"}, {"devnum", "7"}}, {"DEVTYPE=usb_device", "DEVNAME=bus/usb/001/007"});
        sysfs.AddClassNode("video4linux", video, c.devname);
        std::vector<std::string> probed;
        const auto posted = ListWithin(sysfs, {}, &probed);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].interfacePath, c.node);
        EXPECT_EQ(probed, std::vector<std::string>{c.node});
    }
}

// The system's probe opens a node only below /dev, whatever it is handed: inotify sees every
// open of the file.
TEST(LinuxHostileTree, TheSystemCaptureProbeOpensNothingOutsideDev) {
    FakeSysfs sysfs;
    const std::string file = sysfs.Root() + "/not-a-node";
    std::ofstream(file) << "x";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
    const auto probe = linux_system::MakeVideoCaptureProbe(false);
    for (const std::string& node : {file, "/dev/.." + file, "/dev/../.." + file}) {
        EXPECT_FALSE(probe("/devices/virtual/video4linux/video9", node)) << node;
    }
    char buffer[4096];
    EXPECT_LT(read(watch, buffer, sizeof buffer), 0) << "the probe opened " << file;
    close(watch);
}

}  // namespace
}  // namespace dw::linux_test
