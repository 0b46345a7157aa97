// A sysfs tree in a temporary folder, shaped as the kernel shapes it: device folders under
// /devices with attribute files ending in a newline, and the links of /bus/usb/devices and
// /class/<name> pointing at them, relative as the kernel makes them (so the tree works mounted
// elsewhere too).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/portable/sysfs_reader.h"
#include "linux/portable/uevent_message.h"

namespace dw::linux_test {

struct UsbDeviceSpec {
    std::string devpath;                            // /devices/pci0000:00/0000:00:04.0/usb1/1-2
    std::map<std::string, std::string> attributes;  // idVendor, product, busnum, ... as the files hold them
    std::string devname;  // DEVNAME of the uevent file, such as bus/usb/001/002; none when empty
    // PRODUCT of the uevent file ("627/1/0"); none when empty. Unset, it is made as the kernel
    // makes it from the device descriptor, here from idVendor, idProduct and bcdDevice (none
    // unless all three are there as four hexadecimal digits).
    std::optional<std::string> product = std::nullopt;
    // BUSNUM of the uevent file ("001"); none when empty. Unset, it is made as the kernel makes
    // it, here from the busnum attribute (none unless it is there as a number).
    std::optional<std::string> busnumLine = std::nullopt;
};

class FakeSysfs {
public:
    // A tree in a temporary folder of its own, removed at the end.
    FakeSysfs();
    // A tree in an existing empty folder (one mounted over /sys, say), emptied at the end.
    explicit FakeSysfs(std::string root);
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return root_; }

    // A device folder with attribute files (each written with a trailing newline) and a uevent
    // file of the given lines.
    void AddDevice(const std::string& devpath, const std::map<std::string, std::string>& attributes = {},
                   const std::vector<std::string>& ueventLines = {});

    // A USB device with its link in /bus/usb/devices.
    void AddUsbDevice(const UsbDeviceSpec& device);

    // A root hub (usbN) and its host controller: never reported.
    void AddRootHub(const std::string& devpath);

    // A class node (hidraw0, ttyUSB0, video0, pcmC1D0c) at devpath with its link in
    // /class/<className>, its uevent DEVNAME, and a "device" link to its parent unless
    // withDeviceLink is false.
    void AddClassNode(const std::string& className, const std::string& devpath, const std::string& devname,
                      const std::map<std::string, std::string>& attributes = {}, bool withDeviceLink = true);

    // Takes a device folder and every link to it away, as the kernel does before a remove.
    void Remove(const std::string& devpath);

private:
    void Link(const std::string& linkPath, const std::string& devpath);

    std::string root_;
    bool ownsRoot_ = true;
    std::map<std::string, std::vector<std::string>> links_;  // devpath -> links made to it
};

// A reader of the tree at root through the system's file access, as the library reads /sys.
linux_backend::SysfsReader TreeReader(const std::string& root);

// A message as the kernel sends it on its uevent socket.
std::string KernelMessage(const std::string& action, const std::string& devpath, const std::string& subsystem,
                          const std::vector<std::string>& extraFields = {});

// The same as a parsed event.
linux_backend::Uevent KernelEvent(const std::string& action, const std::string& devpath, const std::string& subsystem,
                                  const std::vector<std::string>& extraFields = {});

}  // namespace dw::linux_test
