#include "windows/discovery/arrived_interface.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/class_names.h"
#include "windows/discovery/interface_detail.h"

namespace dw::discovery {
namespace {

namespace p = platform;

constexpr char kPathPrefix[] = "\\\\?\\";
constexpr std::size_t kPathPrefixLength = sizeof kPathPrefix - 1;
constexpr p::DWORD kInstanceIdSize = 1024;

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
std::string GuidText(const p::GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  static_cast<unsigned>(g.Data4[0]), static_cast<unsigned>(g.Data4[1]),
                  static_cast<unsigned>(g.Data4[2]), static_cast<unsigned>(g.Data4[3]),
                  static_cast<unsigned>(g.Data4[4]), static_cast<unsigned>(g.Data4[5]),
                  static_cast<unsigned>(g.Data4[6]), static_cast<unsigned>(g.Data4[7]));
    return std::string(text);
}

// Where "#{class}" ends in the upper-cased arrived path when the path has the platform's form
// with the prefix and the class once each; 0 otherwise.
std::size_t FormedPathDeviceEnd(const std::string& upper, const p::GUID& interfaceClass) {
    if (upper.compare(0, kPathPrefixLength, kPathPrefix) != 0) return 0;
    if (upper.find(kPathPrefix, 1) != std::string::npos) return 0;
    const std::string guid = GuidText(interfaceClass);
    const std::size_t at = upper.find(guid);
    if (at == std::string::npos || upper.find(guid, at + 1) != std::string::npos) return 0;
    if (at <= kPathPrefixLength + 1 || upper[at - 1] != '#') return 0;
    return at + guid.size();
}

bool Ascii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::optional<std::string> InstanceIdOf(p::HDEVINFO set, p::SP_DEVINFO_DATA& device) {
    char id[kInstanceIdSize] = {};
    if (!p::SetupDiGetDeviceInstanceIdA(set, &device, id, kInstanceIdSize - 1, nullptr)) return std::nullopt;
    return std::string(id);
}

// The path of the device's first interface of the class, from the device's own listing.
std::optional<std::string> FirstInterfacePath(const p::GUID& interfaceClass, const std::string& instanceId,
                                              p::DEVINST node) {
    const DeviceInfoSet own(p::SetupDiGetClassDevsA(&interfaceClass, instanceId.c_str(), nullptr,
                                                    p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE));
    if (!own.valid()) return std::nullopt;
    p::SP_DEVINFO_DATA device{};
    device.cbSize = static_cast<p::DWORD>(sizeof device);
    if (!p::SetupDiEnumDeviceInfo(own.get(), 0, &device) || device.DevInst != node) return std::nullopt;
    p::SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = static_cast<p::DWORD>(sizeof iface);
    if (!p::SetupDiEnumDeviceInterfaces(own.get(), &device, &interfaceClass, 0, &iface)) return std::nullopt;
    return ReadInterfacePath(own.get(), iface);
}

}  // namespace

std::string UpperCasePath(const std::string& path) {
    // Only the bytes a C reader of the path would see: up to the first NUL.
    std::string upper(path.c_str());
    for (char& c : upper) {
        // Only the 26 ASCII letters change; every other byte, 0x80 upward included, stays as it
        // is whatever the C locale would say about it.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool ArrivalPathMatches(const std::string& path, const std::string& interfacePath) {
    return UpperCasePath(path).find(UpperCasePath(interfacePath)) != std::string::npos;
}

std::optional<ArrivedInterface> OpenArrivedInterface(const p::GUID& interfaceClass, const std::string& arrivedPath,
                                                     const std::function<bool(const std::string&)>& matches) {
    const auto listing = [&](const char* why) -> std::optional<ArrivedInterface> {
        DW_LOG(Debug, "discovery", ClassName(interfaceClass), " arrival ", arrivedPath, ": ", why,
               ", the listing chooses");
        return std::nullopt;
    };
    const std::string upper = UpperCasePath(arrivedPath);
    const std::size_t deviceEnd = FormedPathDeviceEnd(upper, interfaceClass);
    if (deviceEnd == 0 || !Ascii(arrivedPath)) return listing("not a path of the platform's form");

    ArrivedInterface opened{DeviceInfoSet(p::SetupDiCreateDeviceInfoList(nullptr, nullptr)), {}, {}};
    if (!opened.set.valid()) return listing("no device information set");
    const std::u16string wide(arrivedPath.begin(), arrivedPath.end());
    p::SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = static_cast<p::DWORD>(sizeof iface);
    if (!p::SetupDiOpenDeviceInterfaceW(opened.set.get(), wide.c_str(), 0, &iface))
        return listing("the interface does not open");
    if ((iface.Flags & p::SPINT_ACTIVE) == 0) return listing("the interface is not active");
    opened.device.cbSize = static_cast<p::DWORD>(sizeof opened.device);
    std::optional<std::string> path = ReadInterfacePath(opened.set.get(), iface, &opened.device);
    if (!path) return listing("its detail cannot be read");
    opened.path = std::move(*path);
    if (!matches(opened.path)) return listing("its own path does not match");
    if (UpperCasePath(opened.path).compare(0, deviceEnd, upper, 0, deviceEnd) != 0)
        return listing("its path names another device or class");

    const std::optional<std::string> instanceId = InstanceIdOf(opened.set.get(), opened.device);
    if (!instanceId || instanceId->find('#') != std::string::npos) return listing("its instance identifier");
    std::string named = upper.substr(kPathPrefixLength, deviceEnd - kPathPrefixLength);
    named.resize(named.rfind('#'));  // the device part, before "#{class}"
    for (char& c : named)
        if (c == '#') c = '\\';
    if (named != UpperCasePath(*instanceId)) return listing("the path does not name its own device");

    const std::optional<std::string> first = FirstInterfacePath(interfaceClass, *instanceId, opened.device.DevInst);
    if (!first || *first != opened.path) return listing("it is not its device's first interface of the class");
    return opened;
}

}  // namespace dw::discovery
