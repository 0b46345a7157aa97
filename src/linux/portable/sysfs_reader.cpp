#include "linux/portable/sysfs_reader.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <system_error>

namespace dw::linux_backend {

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::map<std::string, std::string> ParseUeventFile(const std::string& text, bool complete) {
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos && !complete) break;  // cut off by the bound
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::size_t eq = text.find('=', at);
        if (eq != std::string::npos && eq > at && eq < stop)
            values[text.substr(at, eq - at)] = text.substr(eq + 1, stop - eq - 1);
        at = stop + 1;
    }
    return values;
}

std::string AttributeValue(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

SysfsReader::SysfsReader(std::string root, std::shared_ptr<const SysfsFiles> files)
    : root_(WithoutTrailingSlashes(std::move(root))), files_(std::move(files)) {
    if (root_ == "/") root_.clear();
}

std::unique_ptr<SysfsFolder> SysfsReader::OpenDevice(const std::string& devpath) const {
    return files_->OpenFolder(root_ + devpath);
}

std::optional<std::string> SysfsReader::ReadAttribute(const SysfsFolder& device, const std::string& name) {
    auto text = device.ReadFile(name, kMaxSysfsFileBytes);
    if (!text) return std::nullopt;
    return AttributeValue(std::move(*text));
}

std::optional<std::string> SysfsReader::ReadAttribute(const std::string& devpath, const std::string& name) const {
    const auto device = OpenDevice(devpath);
    if (!device) return std::nullopt;
    return ReadAttribute(*device, name);
}

std::map<std::string, std::string> SysfsReader::ReadUevent(const SysfsFolder& device) {
    // One byte past the bound tells a file that fits from one that was cut.
    const auto text = device.ReadFile("uevent", kMaxSysfsFileBytes + 1);
    if (!text) return {};
    if (text->size() <= kMaxSysfsFileBytes) return ParseUeventFile(*text, true);
    return ParseUeventFile(text->substr(0, kMaxSysfsFileBytes), false);
}

std::map<std::string, std::string> SysfsReader::ReadUevent(const std::string& devpath) const {
    const auto device = OpenDevice(devpath);
    if (!device) return {};
    return ReadUevent(*device);
}

std::vector<std::string> SysfsReader::ListFolder(const std::string& path) const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root_ + path, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> SysfsReader::ResolveDevice(const std::string& path) const {
    std::error_code ec;
    const fs::path target = fs::canonical(root_ + path, ec);
    if (ec) return std::nullopt;
    // The root itself may be reached through links: compare against its own canonical form.
    const fs::path base = root_.empty() ? fs::path("/") : fs::canonical(root_, ec);
    if (ec) return std::nullopt;
    const std::string targetText = target.string();
    std::string baseText = base.string();
    if (baseText == "/") baseText.clear();
    if (targetText.compare(0, baseText.size(), baseText) != 0) return std::nullopt;
    std::string devpath = targetText.substr(baseText.size());
    if (devpath.empty() || devpath[0] != '/') return std::nullopt;
    return devpath;
}

bool SysfsReader::DeviceExists(const std::string& devpath) const { return files_->IsFolder(root_ + devpath); }

std::string ParentDevpath(const std::string& devpath) {
    const std::size_t slash = devpath.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return devpath.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace dw::linux_backend
