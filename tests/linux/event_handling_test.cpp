// What the kernel's events mean for the devices reported: arrivals read from the tree as it is
// at the event, removals told from what was known at arrival.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/portable/backend_core.h"
#include "linux/portable/class_listing.h"
#include "linux/fake_sysfs.h"
#include "linux/record_expectation.h"
#include "linux/sample_devices.h"
#include "linux/system/posix_sysfs_files.h"

namespace dw::linux_test {
namespace {

// One call of the core's callback, cut down to what the tests compare. The device details passed
// with it are not kept, so no comparison here covers them.
struct Posted {
    NotifyEvent event;
    Expected record;
    bool operator==(const Posted& other) const { return event == other.event && record == other.record; }
};

// googletest uses this to print the two lists when a comparison fails. Any event other than
// Arrived is printed as "removed".
std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << (p.event == Arrived ? "arrived " : "removed ") << p.record;
}

// One step: a change to the tree (may be none), then the event the kernel sends for it; the
// action "lost" stands for the source's marker of lost events.
struct Step {
    // Runs before the step's event is handled and is called without a check for empty, so a step
    // with no change must hold Nothing: calling an empty std::function throws.
    std::function<void(FakeSysfs&)> change;
    // Compared with "lost" in the test loop; for that value the devpath, subsystem and fields of
    // the step are not used.
    std::string action;
    std::string devpath;
    std::string subsystem;
    // The event's further KEY=value lines. An empty list means that whatever the event does not
    // tell has to come from the tree.
    std::vector<std::string> fields;
};

struct Case {
    const char* name;
    // Runs before the core is created and lists its devices, so what it adds counts as already
    // reported when the first step comes.
    std::function<void(FakeSysfs&)> before;  // the tree at start-up
    std::vector<Step> steps;
    // The exact sequence expected: a missing, extra or swapped post fails the case, and an empty
    // list means that the steps must post nothing.
    std::vector<Posted> posted;  // after the start-up listing
};

void Nothing(FakeSysfs&) {}

// Has to stay above kCases: objects of one source file are initialized in the order of their
// definitions, and the table copies this string while it is built.
const std::string kUsbDeviceType = "DEVTYPE=usb_device";

const Case kCases[] = {
    {"keyboard plugged into a hub: its USB device, then its HID node; unplugged: removals with arrival details",
     [](FakeSysfs& s) {
         // The root hub is only scaffolding for the devices below it and is never among the
         // expected posts.
         s.AddRootHub(kRootHub);
         s.AddUsbDevice({kHub, {{"busnum", "1"}, {"devnum", "2"}}, "bus/usb/001/002"});
     },
     {{[](FakeSysfs& s) {
           // The keyboard and all below it enter the tree in this one step, so the next two adds
           // only announce what is already there. Of the six events four are posted: the add and
           // the remove of the interface 1-2.3:1.0 give nothing.
           s.Remove(kHub);
           AddKeyboardBehindHub(s);
       },
       "add",
       kKeyboard,
       "usb",
       {kUsbDeviceType}},
      {Nothing, "add", kKeyboard + "/1-2.3:1.0", "usb", {"DEVTYPE=usb_interface"}},
      {Nothing, "add", kKeyboardHidraw, "hidraw", {"DEVNAME=hidraw0"}},
      {[](FakeSysfs& s) { s.Remove(kKeyboard); }, "remove", kKeyboardHidraw, "hidraw", {}},
      {Nothing, "remove", kKeyboard + "/1-2.3:1.0", "usb", {"DEVTYPE=usb_interface"}},
      {Nothing, "remove", kKeyboard, "usb", {kUsbDeviceType}}},
     {{Arrived, KeyboardRecord()},
      {Arrived, KeyboardHidRecord()},
      {Removed, KeyboardHidRecord()},
      {Removed, KeyboardRecord()}}},
    {"composite device unplugged: every function's removal, then the device's",
     AddCompositeDevice,
     {{[](FakeSysfs& s) { s.Remove(kComposite); }, "remove", kCompositeHidraw, "hidraw", {}},
      {Nothing, "remove", kCompositeAcm, "tty", {}},
      {Nothing, "remove", kComposite, "usb", {kUsbDeviceType}}},
     {{Removed, CompositeHidRecord()}, {Removed, CompositeComRecord()}, {Removed, CompositeUsbRecord()}}},
    {"an add of a device listed at start-up (the source was listening) changes nothing",
     AddKeyboardBehindHub,
     {{Nothing, "add", kKeyboard, "usb", {kUsbDeviceType}}, {Nothing, "add", kKeyboardHidraw, "hidraw", {}}},
     {}},
    {"removes of devices never reported, and adds of devices gone again, change nothing",
     [](FakeSysfs& s) { s.AddRootHub(kRootHub); },
     {{Nothing, "remove", kKeyboard, "usb", {kUsbDeviceType}},
      {Nothing, "add", kComposite, "usb", {kUsbDeviceType}},
      {Nothing, "remove", kComposite, "usb", {kUsbDeviceType}}},
     {}},
    {"root hubs, interfaces, other subsystems and other actions change nothing",
     [](FakeSysfs& s) { AddKeyboardBehindHub(s); },
     {{Nothing, "add", kRootHub, "usb", {kUsbDeviceType}},
      {Nothing, "add", kKeyboard + "/1-2.3:1.0", "usb", {"DEVTYPE=usb_interface"}},
      {Nothing, "add", kKeyboard + "/1-2.3:1.0/0003:0627:0001.0001/input/input5", "input", {}},
      {Nothing, "change", kKeyboard, "usb", {kUsbDeviceType}},
      {Nothing, "bind", kKeyboard, "usb", {kUsbDeviceType}},
      {Nothing, "unbind", kKeyboardHidraw, "hidraw", {}}},
     {}},
    {"a device that comes back after a removal arrives again, with what it shows now",
     AddCompositeDevice,
     {{[](FakeSysfs& s) { s.Remove(kComposite); }, "remove", kCompositeAcm, "tty", {}},
      {[](FakeSysfs& s) { AddCompositeDevice(s); }, "add", kCompositeAcm, "tty", {}}},
     {{Removed, CompositeComRecord()}, {Arrived, CompositeComRecord()}}},
    {"placeholder and virtual ttys arriving are not reported, a real one is",
     [](FakeSysfs& s) { s.AddDevice("/devices/platform/serial8250"); },
     {{[](FakeSysfs& s) {
           // This tty has type 0 and must stay unreported, while ttyS1 further down has type 4 and
           // is the one arrival expected from the three adds.
           s.AddClassNode("tty", "/devices/platform/serial8250/tty/ttyS5", "ttyS5", {{"type", "0"}});
       },
       "add",
       "/devices/platform/serial8250/tty/ttyS5",
       "tty",
       {}},
      {[](FakeSysfs& s) { s.AddClassNode("tty", "/devices/virtual/tty/ttyGS0", "ttyGS0", {}, false); },
       "add",
       "/devices/virtual/tty/ttyGS0",
       "tty",
       {}},
      {[](FakeSysfs& s) {
           s.AddDevice("/devices/pnp0/00:05");
           // With no USB device above it, the port's expected record has zero ids and empty
           // strings. Its last path begins with /sys although the tree lies under the fake root:
           // records carry the system's path, not the folder the test reads from.
           s.AddClassNode("tty", "/devices/pnp0/00:05/tty/ttyS1", "ttyS1", {{"type", "4"}});
       },
       "add",
       "/devices/pnp0/00:05/tty/ttyS1",
       "tty",
       {}}},
     {{Arrived,
       {ComPort, 0, 0, 0, "", "", "", "/dev/ttyS1", "", "", "/dev/ttyS1", "/sys/devices/pnp0/00:05/tty/ttyS1"}}}},
    {"events lost: the devices gone are removed newest first, then the new ones arrive in start-up order",
     AddKeyboardBehindHub,
     {{[](FakeSysfs& s) {
           // Both changes are made before the single marker, so the core has to find them by
           // comparing what it knows with the tree. Five posts come from it: two removals with the
           // HID node before its USB device, then three arrivals with the USB device first. The
           // hub stays where it was and gives none.
           s.Remove(kKeyboard);
           AddCompositeDevice(s);
       },
       "lost",
       "",
       "",
       {}}},
     {{Removed, KeyboardHidRecord()},
      {Removed, KeyboardRecord()},
      {Arrived, CompositeUsbRecord()},
      {Arrived, CompositeComRecord()},
      {Arrived, CompositeHidRecord()}}},
    {"events lost: a device plugged again at the same port is removed with its old record and arrives anew",
     AddKeyboardBehindHub,
     {{[](FakeSysfs& s) {
           // The folder stays at the same path and only the device number and node name change, so
           // comparing paths alone would miss the replug. The HID node below it is left as it was
           // and is not expected among the posts.
           s.AddDevice(kKeyboard, {{"devnum", "9"}}, {"DEVTYPE=usb_device", "DEVNAME=bus/usb/001/009"});
       },
       "lost",
       "",
       "",
       {}}},
     {{Removed, KeyboardRecord()},
      {Arrived,
       [] {
           Expected again = KeyboardRecord();
           // The one field that differs from the old record: DEVNAME bus/usb/001/009 becomes this
           // path under /dev.
           again.interfacePath = "/dev/bus/usb/001/009";
           return again;
       }()}}},
    {"events lost while nothing changed: nothing is posted", AddCompositeDevice, {{Nothing, "lost", "", "", {}}}, {}},
    {"events lost: another device at a reported device's port gives its HID node its own identity, not the "
     "reported one's",
     AddKeyboardBehindHub,
     {{[](FakeSysfs& s) {
           s.Remove(kKeyboard);
           // No bcdDevice is given, so the release number expected in both records is 0.
           s.AddUsbDevice({kKeyboard,
                           {{"idVendor", "046d"},
                            {"idProduct", "c31c"},
                            {"product", "USB Keyboard"},
                            {"busnum", "1"},
                            {"devnum", "8"}},
                           "bus/usb/001/008"});
           // Same devpath and same node name as the old keyboard's HID node. Only the ids and the
           // product string can show whether its record was made from the new USB device or from
           // the one remembered for that port.
           s.AddClassNode("hidraw", kKeyboardHidraw, "hidraw0");
       },
       "lost",
       "",
       "",
       {}}},
     {{Removed, KeyboardHidRecord()},
      {Removed, KeyboardRecord()},
      {Arrived,
       {UsbDevice, 0x046d, 0xc31c, 0, "USB Keyboard", "", "", "/dev/bus/usb/001/008", "2.3", "2", "",
        "/sys" + kKeyboard}},
      {Arrived,
       {HidDevice, 0x046d, 0xc31c, 0, "USB Keyboard", "", "", "/dev/hidraw0", "2.3", "2", "",
        "/sys" + kKeyboardHidraw}}}},
    {"an add names the node by its DEVNAME, udev's absolute form too; one outside /dev is not the node",
     [](FakeSysfs& s) { AddKeyboardBehindHub(s); },
     {{[](FakeSysfs& s) { s.Remove(kKeyboardHidraw); }, "remove", kKeyboardHidraw, "hidraw", {}},
      {[](FakeSysfs& s) { s.AddClassNode("hidraw", kKeyboardHidraw, "hidraw0"); },
       "add",
       kKeyboardHidraw,
       "hidraw",
       {"DEVNAME=/dev/hidraw0"}},
      {Nothing, "remove", kKeyboardHidraw, "hidraw", {}},
      {Nothing, "add", kKeyboardHidraw, "hidraw", {"DEVNAME=../../etc/passwd"}}},
     {{Removed, KeyboardHidRecord()},
      {Arrived, KeyboardHidRecord()},
      {Removed, KeyboardHidRecord()},
      {Arrived, KeyboardHidRecord()}}},
};

TEST(LinuxEventHandling, EachSequenceOfEventsPostsItsArrivalsAndRemovals) {
    for (const Case& c : kCases) {
        // Names the case in a failure message. The check at the end is an EXPECT, so the cases
        // after a failed one still run.
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        c.before(sysfs);
        // Declared before the core, as the tree is: the callback holds a reference to it, and
        // locals are destroyed in reverse order, so it outlives the core.
        std::vector<Posted> posted;
        linux_backend::BackendCore core(
            TreeReader(sysfs.Root()), [](const std::string&, const std::string&) { return true; },
            [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
                // The record is converted during the call, so the test does not depend on the
                // reference staying valid afterwards.
                posted.push_back({event, FromRecord(info)});
            });
        // Needed before any event: it makes the start-up devices known, so that an add of one of
        // them is ignored and a remove of one is posted.
        core.ListPresent();
        // The listing posts through the same callback. Its arrivals are dropped here because the
        // table expects only what the events cause.
        posted.clear();
        for (const Step& step : c.steps) {
            // The tree has to change before the event is handled, since arrivals are read from it
            // at that moment. In the other order the first case's keyboard add would find no
            // folder and post nothing.
            step.change(sysfs);
            core.Handle(step.action == "lost" ? linux_backend::EventsLostMarker()
                                              : KernelEvent(step.action, step.devpath, step.subsystem, step.fields));
        }
        EXPECT_EQ(posted, c.posted);
    }
}

// A camera unplugged while the backend reads its video node (the capture probe runs in the middle
// of the read): what was read is not a whole record, so nothing is posted, and the removals that
// follow find nothing to remove.
TEST(LinuxEventHandling, ADeviceUnpluggedWhileItIsReadIsNotReported) {
    const std::string camera = kRootHub + "/1-4";
    const std::string video = camera + "/1-4:1.0/video4linux/video0";
    FakeSysfs sysfs;
    AddKeyboardBehindHub(sysfs);
    std::vector<Posted> posted;
    linux_backend::BackendCore core(
        TreeReader(sysfs.Root()),
        [&sysfs, &camera](const std::string&, const std::string&) {
            // The probe takes the device away and still answers yes, so its answer gives no reason
            // to drop the camera; only the vanished folders do.
            sysfs.Remove(camera);  // the kernel tears the camera down now
            return true;
        },
        [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
            posted.push_back({event, FromRecord(info)});
        });
    // The listing runs before the camera is put in the tree. Otherwise the camera would already be
    // known and its add ignored.
    core.ListPresent();
    posted.clear();
    sysfs.AddUsbDevice({camera, {{"idVendor", "046d"}, {"idProduct", "0825"}, {"busnum", "1"}, {"devnum", "7"}}, ""});
    sysfs.AddClassNode("video4linux", video, "video0");
    // Only the video node is announced, not the camera's USB device, so the core has no earlier
    // record of the camera when it reads the node.
    core.Handle(KernelEvent("add", video, "video4linux"));
    core.Handle(KernelEvent("remove", video, "video4linux"));
    core.Handle(KernelEvent("remove", camera, "usb"));
    EXPECT_EQ(posted, std::vector<Posted>{});
    // Asks the core itself as well: a node wrongly kept as known would make a later add at the
    // same path count as already reported.
    EXPECT_FALSE(core.KnownForTesting().Contains(video));
}

// The kernel's add of a device carries its uevent file's lines (DEVNAME, PRODUCT, ...), so the
// record is made from the message and the strings alone: it must be the listing's record of the
// same device, byte for byte, whether the message or the tree is read.
TEST(LinuxEventHandling, AnAddCarryingTheUeventLinesGivesTheListingsRecordByteForByte) {
    FakeSysfs sysfs;
    AddKeyboardBehindHub(sysfs);
    AddCompositeDevice(sysfs);
    sysfs.AddUsbDevice({kRootHub + "/1-4",
                        {{"idVendor", "abcd"}, {"idProduct", "0001"}, {"busnum", "1"}, {"devnum", "5"}},
                        "bus/usb/001/005"});  // no release number: no PRODUCT, the attributes are read
    // A listing made apart from the core, used for its devpaths, subsystems and order. The core's
    // own listing is matched to it index by index, so both must come in the same order.
    const auto listed = linux_backend::ListWatchedDevices(TreeReader(sysfs.Root()));
    std::vector<std::pair<NotifyEvent, UsbInfo>> posted;
    linux_backend::BackendCore core(
        TreeReader(sysfs.Root()), nullptr,
        [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) { posted.emplace_back(event, info); });
    core.ListPresent();
    // A copy taken before posted is cleared; it holds the records the event-made ones are measured
    // against.
    const std::vector<std::pair<NotifyEvent, UsbInfo>> listing = posted;
    // ASSERT and not EXPECT, because the loop at the end indexes both lists and must not run when
    // their sizes differ.
    ASSERT_EQ(listing.size(), listed.size());
    // Three for the hub, the keyboard and its HID node, three for the composite device and its two
    // functions, and one for the device at 1-4. The root hub is not counted.
    ASSERT_EQ(listing.size(), 7u);
    posted.clear();
    // Forgets every device while the tree stays untouched, since an add of a known device would be
    // ignored. Going backwards removes the nodes before the USB devices they belong to.
    for (auto at = listed.rbegin(); at != listed.rend(); ++at)
        core.Handle(KernelEvent("remove", at->devpath, at->subsystem));
    for (const auto& device : listed) {
        // The uevent file of the fake tree supplies the event's fields, line by line, so message
        // and tree cannot disagree.
        std::ifstream file(sysfs.Root() + device.devpath + "/uevent");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        core.Handle(KernelEvent("add", device.devpath, device.subsystem, lines));
    }
    // Seven removals followed by seven arrivals make 14, so the arrival for listing[i] is posted[7
    // + i].
    ASSERT_EQ(posted.size(), 2 * listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const UsbInfo& arrived = posted[listing.size() + i].second;
        EXPECT_EQ(posted[listing.size() + i].first, Arrived);
        // Compares every byte of the struct, including any padding, so a record with bytes left
        // unset can fail here though all its fields are equal. The comparison after it shows
        // readable fields when something differs.
        EXPECT_EQ(std::memcmp(&arrived, &listing[i].second, sizeof(UsbInfo)), 0) << listed[i].devpath;
        EXPECT_EQ(FromRecord(arrived), FromRecord(listing[i].second)) << listed[i].devpath;
    }
}

// The system's file access with a hook that runs before a file of a folder is read: a test
// changes the tree there, as an unplug in the middle of a read does.
class HookedFiles final : public linux_backend::SysfsFiles {
public:
    using Hook = std::function<void(const std::string& folder, const std::string& file)>;
    explicit HookedFiles(Hook hook) : inner_(linux_system::PosixSysfsFiles()), hook_(std::move(hook)) {}

    // A folder that cannot be opened is passed on as null, as the inner files report it. Any other
    // is wrapped so that its reads go through the hook.
    std::unique_ptr<linux_backend::SysfsFolder> OpenFolder(const std::string& path) const override {
        auto folder = inner_->OpenFolder(path);
        if (!folder) return nullptr;
        return std::make_unique<Folder>(std::move(folder), path, hook_);
    }
    bool IsFolder(const std::string& path) const override { return inner_->IsFolder(path); }

private:
    class Folder final : public linux_backend::SysfsFolder {
    public:
        // The hook is held by reference to the HookedFiles that opened the folder, so a folder
        // must not outlive that object.
        Folder(std::unique_ptr<linux_backend::SysfsFolder> inner, std::string path, const Hook& hook)
            : inner_(std::move(inner)), path_(std::move(path)), hook_(hook) {}
        std::optional<std::string> ReadFile(const std::string& name, std::size_t maxBytes) const override {
            // Comes before the read but after the folder was opened, so the inner folder can be
            // one whose directory has just been removed or replaced at its path.
            hook_(path_, name);
            return inner_->ReadFile(name, maxBytes);
        }
        bool HasEntry(const std::string& name) const override { return inner_->HasEntry(name); }
        // Passed on without a hook, so the answer reflects the tree after the hook's change.
        bool StillThere() const override { return inner_->StillThere(); }

    private:
        std::unique_ptr<linux_backend::SysfsFolder> inner_;
        std::string path_;
        const Hook& hook_;
    };

    std::shared_ptr<const linux_backend::SysfsFiles> inner_;
    Hook hook_;
};

// A record is made without looking at the device again where every file asked for was there.
// A device that loses its files while they are read (unplugged, or replaced at its port) is not
// reported, and a file a present device lacks (many have no serial number) is only that.
TEST(LinuxEventHandling, ADeviceThatGoesWhileItsFilesAreReadIsNotReportedAndOneLackingAFileIs) {
    // Node name and ids come with the event, which leaves the strings to be read from the folder.
    // That is why the cases hook manufacturer, product and serial.
    const std::vector<std::string> keyboardAdd = {kUsbDeviceType, "DEVNAME=bus/usb/001/003", "PRODUCT=627/1/0"};
    // Has the keyboard's devpath but its own ids, strings and device number, so a record mixed
    // from both devices would match neither expected one.
    const UsbDeviceSpec other{kKeyboard,
                              {{"idVendor", "046d"},
                               {"idProduct", "c31c"},
                               {"bcdDevice", "0100"},
                               {"product", "Other Keyboard"},
                               {"serial", "other-1"},
                               {"busnum", "1"},
                               {"devnum", "8"}},
                              "bus/usb/001/008"};
    Expected otherRecord = {UsbDevice,
                            0x046d,
                            0xc31c,
                            0x0100,
                            "Other Keyboard",
                            "",
                            "other-1",
                            "/dev/bus/usb/001/008",
                            "2.3",
                            "2",
                            "",
                            "/sys" + kKeyboard};
    Expected withoutSerial = KeyboardRecord();
    withoutSerial.serialNumber.clear();
    struct HookCase {
        const char* name;
        std::string file;  // the keyboard's file before whose read the tree changes
        std::function<void(FakeSysfs&)> change;
        // One list for both adds: it cannot tell which add posted a record, only that these came
        // in this order.
        std::vector<Expected> arrived;  // by the keyboard's add, then by a second add of it
    };
    const HookCase cases[] = {
        {"unplugged after its folder was opened, before its strings were read: not reported",
         "manufacturer",
         [](FakeSysfs& s) { s.Remove(kKeyboard); },
         {}},
        {"unplugged between two strings", "serial", [](FakeSysfs& s) { s.Remove(kKeyboard); }, {}},
        {"replaced by another device at its port while read: not reported; the other one's add is",
         "product",
         [&](FakeSysfs& s) {
             // The folder opened for the first add belonged to the removed keyboard, while the
             // path now leads to the other device. The first add must post nothing and the second
             // one posts otherRecord.
             s.Remove(kKeyboard);
             s.AddUsbDevice(other);
         },
         {otherRecord}},
        {"a keyboard without a serial number is reported without one",
         "serial",
         [](FakeSysfs& s) { std::filesystem::remove(s.Root() + kKeyboard + "/serial"); },
         {withoutSerial}},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        sysfs.AddRootHub(kRootHub);
        // Off during set-up, so that reads made for the listing and for the hub do not set off the
        // change.
        bool armed = false;
        const auto files = std::make_shared<HookedFiles>([&](const std::string& folder, const std::string& file) {
            if (armed && folder == sysfs.Root() + kKeyboard && file == c.file) {
                // Cleared before the change so that it happens once per case. Left on, it would
                // replace the device again during the second add, which would then not be reported
                // either.
                armed = false;
                c.change(sysfs);
            }
        });
        std::vector<Posted> posted;
        linux_backend::BackendCore core(linux_backend::SysfsReader(sysfs.Root(), files), nullptr,
                                        [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
                                            posted.push_back({event, FromRecord(info)});
                                        });
        // Only the root hub is in the tree yet, so neither the hub nor the keyboard is known from
        // start-up and their adds count.
        core.ListPresent();
        AddKeyboardBehindHub(sysfs);
        core.Handle(
            KernelEvent("add", kHub, "usb", {kUsbDeviceType, "DEVNAME=bus/usb/001/002", "PRODUCT=409/55aa/101"}));
        // Drops the hub's arrival, leaving only what the keyboard's two adds post.
        posted.clear();
        armed = true;
        core.Handle(KernelEvent("add", kKeyboard, "usb", keyboardAdd));
        // Without DEVNAME and PRODUCT the core must take them from the tree. After an unplug there
        // is nothing to read; after the replacement the other device is found; the keyboard
        // lacking a serial number is known from the first add, so it is not posted twice.
        core.Handle(KernelEvent("add", kKeyboard, "usb", {kUsbDeviceType}));  // the tree read as it is now
        std::vector<Posted> expected;
        for (const Expected& record : c.arrived) expected.push_back({Arrived, record});
        EXPECT_EQ(posted, expected);
    }
}

// A node below a reported USB device needs nothing of the tree (its DEVNAME comes with the
// event, the rest from the USB device's record) but that it is still there when its add is
// handled: one gone by then is not reported.
TEST(LinuxEventHandling, ANodeBuiltFromItsEventAloneIsNotReportedWhenItIsGoneAlready) {
    FakeSysfs sysfs;
    AddKeyboardBehindHub(sysfs);
    std::vector<Posted> posted;
    linux_backend::BackendCore core(TreeReader(sysfs.Root()), nullptr,
                                    [&posted](NotifyEvent event, const UsbInfo& info, const DeviceDetails*) {
                                        posted.push_back({event, FromRecord(info)});
                                    });
    core.ListPresent();
    // The node is still in the tree; the remove only makes the core forget it, so that the next
    // add is not taken for a known device.
    core.Handle(KernelEvent("remove", kKeyboardHidraw, "hidraw"));
    posted.clear();
    core.Handle(KernelEvent("add", kKeyboardHidraw, "hidraw", {"DEVNAME=hidraw0"}));
    // The counterpart to the last check: the same event does post while the node exists, so the
    // later silence comes from the missing folder and not from the message.
    EXPECT_EQ(posted, (std::vector<Posted>{{Arrived, KeyboardHidRecord()}}));
    core.Handle(KernelEvent("remove", kKeyboardHidraw, "hidraw"));
    // Taken out only after the core has forgotten the node, so the following add differs from the
    // earlier one in nothing but the tree.
    sysfs.Remove(kKeyboardHidraw);
    posted.clear();
    core.Handle(KernelEvent("add", kKeyboardHidraw, "hidraw", {"DEVNAME=hidraw0"}));
    EXPECT_EQ(posted, std::vector<Posted>{});
}

TEST(LinuxEventHandling, EveryReportedDeviceIsForgottenOnceRemoved) {
    FakeSysfs sysfs;
    AddCompositeDevice(sysfs);
    linux_backend::BackendCore core(TreeReader(sysfs.Root()), nullptr,
                                    [](NotifyEvent, const UsbInfo&, const DeviceDetails*) {});
    core.ListPresent();
    // The USB device, its tty and its HID node; the root hub is not among the known devices.
    EXPECT_EQ(core.KnownForTesting().Size(), 3u);
    sysfs.Remove(kComposite);
    for (const std::string& devpath : {kCompositeHidraw, kCompositeAcm, kComposite}) {
        // All three are sent as "usb" and without a DEVTYPE, the tty and the HID node too, so only
        // the devpath tells the core which device is meant.
        core.Handle(KernelEvent("remove", devpath, "usb"));
    }
    // An entry left behind would keep a device that comes back at that path from being reported
    // again.
    EXPECT_EQ(core.KnownForTesting().Size(), 0u);
}

}  // namespace
}  // namespace dw::linux_test
