#include "linux/fake_sysfs.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "linux/system/posix_sysfs_files.h"

namespace dw::linux_test {

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

FakeSysfs::FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "dw-sysfs-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp is POSIX, as are these tests; the backend itself only reads the tree.
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = buffer.data();
    fs::create_directories(root_ + "/bus/usb/devices");
    fs::create_directories(root_ + "/devices/virtual");
}

FakeSysfs::FakeSysfs(std::string root) : root_(std::move(root)), ownsRoot_(false) {
    fs::create_directories(root_ + "/bus/usb/devices");
    fs::create_directories(root_ + "/devices/virtual");
}

FakeSysfs::~FakeSysfs() {
    std::error_code ec;
    if (ownsRoot_) {
        fs::remove_all(root_, ec);
        return;
    }
    for (const auto& entry : fs::directory_iterator(root_, ec)) fs::remove_all(entry.path(), ec);
}

void FakeSysfs::AddDevice(const std::string& devpath, const std::map<std::string, std::string>& attributes,
                          const std::vector<std::string>& ueventLines) {
    const fs::path folder = root_ + devpath;
    fs::create_directories(folder);
    for (const auto& [name, value] : attributes) WriteFile(folder / name, value + "\n");
    std::string uevent;
    for (const std::string& line : ueventLines) uevent += line + "\n";
    WriteFile(folder / "uevent", uevent);
}

namespace {

// PRODUCT as the kernel writes it: the three numbers in hexadecimal without leading zeros.
std::string ProductLine(const std::map<std::string, std::string>& attributes) {
    std::string line;
    for (const char* name : {"idVendor", "idProduct", "bcdDevice"}) {
        const auto it = attributes.find(name);
        if (it == attributes.end() || it->second.size() != 4 ||
            it->second.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::string();
        }
        char text[8];
        std::snprintf(text, sizeof text, "%lx", std::stoul(it->second, nullptr, 16));
        line += (line.empty() ? "" : "/") + std::string(text);
    }
    return line;
}

}  // namespace

void FakeSysfs::AddUsbDevice(const UsbDeviceSpec& device) {
    std::vector<std::string> uevent = {"DEVTYPE=usb_device"};
    if (!device.devname.empty()) uevent.push_back("DEVNAME=" + device.devname);
    const std::string product = device.product ? *device.product : ProductLine(device.attributes);
    if (!product.empty()) uevent.push_back("PRODUCT=" + product);
    std::string busnum;
    if (device.busnumLine) {
        busnum = *device.busnumLine;
    } else if (const auto it = device.attributes.find("busnum");
               it != device.attributes.end() && !it->second.empty() && it->second.size() < 4 &&
               it->second.find_first_not_of("0123456789") == std::string::npos) {
        char text[8];
        std::snprintf(text, sizeof text, "%03lu", std::stoul(it->second));
        busnum = text;
    }
    if (!busnum.empty()) uevent.push_back("BUSNUM=" + busnum);
    AddDevice(device.devpath, device.attributes, uevent);
    Link("/bus/usb/devices/" + BaseName(device.devpath), device.devpath);
}

void FakeSysfs::AddRootHub(const std::string& devpath) {
    AddDevice(devpath, {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"busnum", "1"}, {"devnum", "1"}},
              {"DEVTYPE=usb_device", "DEVNAME=bus/usb/001/001"});
    Link("/bus/usb/devices/" + BaseName(devpath), devpath);
}

void FakeSysfs::AddClassNode(const std::string& className, const std::string& devpath, const std::string& devname,
                             const std::map<std::string, std::string>& attributes, bool withDeviceLink) {
    std::vector<std::string> uevent;
    if (!devname.empty()) uevent.push_back("DEVNAME=" + devname);
    AddDevice(devpath, attributes, uevent);
    fs::create_directories(root_ + "/class/" + className);
    Link("/class/" + className + "/" + BaseName(devpath), devpath);
    if (withDeviceLink) {
        // The kernel links a class node to its parent device (for ttyUSB0 the port's device,
        // for hidraw0 the HID device).
        std::string parent = Parent(devpath);
        if (BaseName(parent) == className || BaseName(parent) == "tty" || BaseName(parent) == "sound") {
            parent = Parent(parent);
        }
        std::error_code ec;
        fs::remove(root_ + devpath + "/device", ec);
        fs::create_directory_symlink(fs::relative(root_ + parent, root_ + devpath), root_ + devpath + "/device");
    }
}

void FakeSysfs::Remove(const std::string& devpath) {
    for (const auto& [target, links] : links_) {
        if (target.compare(0, devpath.size(), devpath) != 0) continue;
        for (const std::string& link : links) {
            std::error_code ec;
            fs::remove(root_ + link, ec);
        }
    }
    std::error_code ec;
    fs::remove_all(root_ + devpath, ec);
}

void FakeSysfs::Link(const std::string& linkPath, const std::string& devpath) {
    fs::create_directories(fs::path(root_ + linkPath).parent_path());
    std::error_code ec;
    fs::remove(root_ + linkPath, ec);  // a device added again replaces its link
    const fs::path link(root_ + linkPath);
    fs::create_directory_symlink(fs::relative(root_ + devpath, link.parent_path()), link);
    links_[devpath].push_back(linkPath);
}

linux_backend::SysfsReader TreeReader(const std::string& root) {
    return linux_backend::SysfsReader(root, linux_system::PosixSysfsFiles());
}

std::string KernelMessage(const std::string& action, const std::string& devpath, const std::string& subsystem,
                          const std::vector<std::string>& extraFields) {
    std::string message = action + "@" + devpath;
    message.push_back('\0');
    std::vector<std::string> fields = {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem};
    fields.insert(fields.end(), extraFields.begin(), extraFields.end());
    fields.push_back("SEQNUM=1");
    for (const std::string& field : fields) {
        message += field;
        message.push_back('\0');
    }
    return message;
}

linux_backend::Uevent KernelEvent(const std::string& action, const std::string& devpath, const std::string& subsystem,
                                  const std::vector<std::string>& extraFields) {
    const std::string message = KernelMessage(action, devpath, subsystem, extraFields);
    const auto event = linux_backend::ParseKernelUevent(message.data(), message.size());
    if (!event) throw std::runtime_error("test message does not parse: " + action + "@" + devpath);
    return *event;
}

}  // namespace dw::linux_test
