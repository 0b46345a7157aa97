#include "linux/system/udev_enumeration.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "linux/portable/device_record.h"
#include "linux/portable/sysfs_reader.h"

namespace dw::linux_system {

namespace {

struct UdevRelease {
    void operator()(udev* context) const noexcept { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const noexcept { udev_enumerate_unref(enumeration); }
};

[[noreturn]] void ThrowUdevError(const char* what, int result) {
    throw std::system_error(result < 0 ? -result : (errno != 0 ? errno : EIO), std::generic_category(), what);
}

// The device paths of one subsystem, in natural order of their names.
std::vector<std::string> DevpathsOf(udev* context, const char* subsystem) {
    std::unique_ptr<udev_enumerate, UdevRelease> enumeration(udev_enumerate_new(context));
    if (!enumeration) ThrowUdevError("udev_enumerate_new", 0);
    int result = udev_enumerate_add_match_subsystem(enumeration.get(), subsystem);
    if (result < 0) ThrowUdevError("udev_enumerate_add_match_subsystem", result);
    result = udev_enumerate_scan_devices(enumeration.get());
    if (result < 0) ThrowUdevError("udev_enumerate_scan_devices", result);

    std::vector<std::string> devpaths;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr) continue;
        const std::string path(syspath);
        if (path.compare(0, 5, "/sys/") != 0) continue;
        std::string devpath = path.substr(4);
        // Only USB devices of the usb subsystem: its interfaces and root hubs are left out here
        // as the sysfs scan leaves them out.
        if (std::string(subsystem) == linux_backend::kUsbSubsystem &&
            !linux_backend::IsUsbDeviceName(linux_backend::BaseName(devpath))) {
            continue;
        }
        devpaths.push_back(std::move(devpath));
    }
    std::sort(devpaths.begin(), devpaths.end(), [](const std::string& a, const std::string& b) {
        return linux_backend::NaturalLess(linux_backend::BaseName(a), linux_backend::BaseName(b));
    });
    return devpaths;
}

}  // namespace

std::vector<linux_backend::ListedDevice> EnumerateWithUdev() {
    std::unique_ptr<udev, UdevRelease> context(udev_new());
    if (!context) ThrowUdevError("udev_new", 0);
    std::vector<linux_backend::ListedDevice> devices;
    for (const char* subsystem :
         {linux_backend::kUsbSubsystem, linux_backend::kTtySubsystem, linux_backend::kHidrawSubsystem,
          linux_backend::kVideoSubsystem, linux_backend::kSoundSubsystem}) {
        for (std::string& devpath : DevpathsOf(context.get(), subsystem)) {
            devices.push_back(linux_backend::ListedDevice{std::move(devpath), subsystem});
        }
    }
    return devices;
}

}  // namespace dw::linux_system
