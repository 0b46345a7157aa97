#include "linux/portable/class_listing.h"

#include <algorithm>
#include <cctype>

#include "linux/portable/device_record.h"

namespace dw::linux_backend {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The devices behind the links of one sysfs folder, in natural order of the link names.
void AddFolder(const SysfsReader& sysfs, const std::string& folder, const char* subsystem, bool usbDevicesOnly,
               std::vector<ListedDevice>& out) {
    std::vector<std::string> names = sysfs.ListFolder(folder);
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const std::string& name : names) {
        if (usbDevicesOnly && !IsUsbDeviceName(name)) continue;
        const auto devpath = sysfs.ResolveDevice(folder + "/" + name);
        if (devpath) out.push_back(ListedDevice{*devpath, subsystem});
    }
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            // Compare the numbers without leading zeros: first by length, then digit by digit.
            std::size_t si = i;
            std::size_t sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0) return order < 0;
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

std::vector<ListedDevice> ListWatchedDevices(const SysfsReader& sysfs) {
    std::vector<ListedDevice> devices;
    AddFolder(sysfs, "/bus/usb/devices", kUsbSubsystem, true, devices);
    AddFolder(sysfs, "/class/tty", kTtySubsystem, false, devices);
    AddFolder(sysfs, "/class/hidraw", kHidrawSubsystem, false, devices);
    AddFolder(sysfs, "/class/video4linux", kVideoSubsystem, false, devices);
    AddFolder(sysfs, "/class/sound", kSoundSubsystem, false, devices);
    return devices;
}

}  // namespace dw::linux_backend
