// Read-only access to a sysfs tree whose root is a parameter ("/sys" on a running system, a
// folder of files and links in the tests). Device paths are the kernel's DEVPATH form,
// "/devices/pci0000:00/0000:00:04.0/usb1/1-2", relative to the root.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/portable/sysfs_files.h"

namespace dw::linux_backend {

// The longest file read: sysfs hands out at most one page for an attribute or a uevent file.
// A longer file is read up to this bound only.
inline constexpr std::size_t kMaxSysfsFileBytes = 4096;

// The KEY=value lines of a uevent file's text; a line cut off at the end (a file longer than
// the bound) is left out.
std::map<std::string, std::string> ParseUeventFile(const std::string& text, bool complete);

// The text of an attribute file as a record uses it: with one trailing newline taken off.
std::string AttributeValue(std::string text);

class SysfsReader {
public:
    SysfsReader(std::string root, std::shared_ptr<const SysfsFiles> files);

    const std::string& Root() const noexcept { return root_; }

    // The folder of a device, opened for reading its attributes; null when there is none.
    std::unique_ptr<SysfsFolder> OpenDevice(const std::string& devpath) const;

    // The text of an attribute file of a device (see AttributeValue); nothing when the file is
    // missing, unreadable or not a regular file.
    std::optional<std::string> ReadAttribute(const std::string& devpath, const std::string& name) const;
    static std::optional<std::string> ReadAttribute(const SysfsFolder& device, const std::string& name);

    // The KEY=value lines of a device's uevent file; empty when missing.
    std::map<std::string, std::string> ReadUevent(const std::string& devpath) const;
    static std::map<std::string, std::string> ReadUevent(const SysfsFolder& device);

    // The names in /class/<name> (or any folder below the root), sorted; empty when missing.
    std::vector<std::string> ListFolder(const std::string& path) const;

    // True when the folder of this device path exists (nothing is opened to tell).
    bool DeviceExists(const std::string& devpath) const;

    // The device path a link below the root points to ("/class/tty/ttyUSB0" gives
    // "/devices/.../ttyUSB0/tty/ttyUSB0"); nothing when it does not resolve inside the root.
    std::optional<std::string> ResolveDevice(const std::string& path) const;

private:
    std::string root_;
    std::shared_ptr<const SysfsFiles> files_;
};

// The parent device path ("/devices/a/b" gives "/devices/a"); empty at the top.
std::string ParentDevpath(const std::string& devpath);

// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace dw::linux_backend
