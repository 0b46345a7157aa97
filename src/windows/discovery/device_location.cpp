#include "windows/discovery/device_location.h"

#include <cstddef>
#include <cstring>

#include "base/diagnostics.h"
#include "platform/device_setup.h"

namespace dw::discovery {
namespace {

namespace p = platform;

// A location paths value holds two or three paths of a hundred bytes or so; one that does not
// fit is left unread.
constexpr p::ULONG kLocationPathsSize = 2048;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The first string of the node's location paths; empty when it cannot be read.
std::string FirstLocationPath(p::DEVINST node) {
    char paths[kLocationPathsSize] = {};
    p::ULONG length = kLocationPathsSize - 1;  // the last byte stays zero: the text ends inside
    const p::CONFIGRET status =
        p::CM_Get_DevNode_Registry_PropertyA(node, p::CM_DRP_LOCATION_PATHS, nullptr, paths, &length, 0);
    if (status != p::CR_SUCCESS) {
        DW_LOG(Debug, "discovery", "location paths of device node ", node, " not read (", Hex{status}, ")");
        return std::string();
    }
    return std::string(paths);
}

}  // namespace

int InterfaceNumberOf(const std::string& deviceId) {
    // The device part lies between the enumerator and the instance: USB\<device part>\<instance>.
    const std::size_t start = deviceId.find('\\');
    if (start == std::string::npos) return -1;
    const std::size_t end = deviceId.find('\\', start + 1);
    std::string part = deviceId.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // Identifiers are upper case on Windows; one written otherwise reads the same.
    for (char& c : part)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr char kMarker[] = "&MI_";
    constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
    for (std::size_t at = part.find(kMarker); at != std::string::npos; at = part.find(kMarker, at + 1)) {
        const std::size_t digits = at + kMarkerLength;
        if (digits + 2 > part.size()) break;
        const int high = HexDigit(part[digits]);
        const int low = HexDigit(part[digits + 1]);
        const bool ends = digits + 2 == part.size() || part[digits + 2] == '&';
        if (high >= 0 && low >= 0 && ends) return high * 16 + low;
    }
    return -1;
}

void ReadDeviceLocation(const PortChain& chain, DeviceEntry& entry, LocationCache* cache) {
    if (!chain.functionId.empty()) entry.interfaceNumber = InterfaceNumberOf(chain.functionId);
    if (chain.nodes.empty()) return;
    entry.parentInstanceId = chain.deviceId;
    const LocationCache::key_type key{chain.nodes.back(), chain.deviceId};
    if (cache != nullptr) {
        const auto known = cache->find(key);
        if (known != cache->end()) {
            entry.location = known->second;
            return;
        }
    }
    entry.location = FirstLocationPath(chain.nodes.back());
    if (cache != nullptr && !entry.location.empty()) cache->emplace(key, entry.location);
}

}  // namespace dw::discovery
