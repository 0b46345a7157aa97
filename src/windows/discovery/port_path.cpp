#include "windows/discovery/port_path.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/device_setup.h"

namespace dw::discovery {
namespace {

namespace p = platform;

constexpr std::size_t kPathBufferSize = kPortPathLimit + 1;  // 31 characters and the terminator
constexpr p::ULONG kDeviceIdLength = 200;                    // characters of a device identifier
constexpr p::ULONG kCompatibleIdsSize = 512;                 // bytes of a compatible-ID list
constexpr p::ULONG kMaxPortNumber = 255;                     // bNumberOfPorts is one byte

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// True when one string of the node's compatible-ID list begins "USB\COMPOSITE": the node is a
// composite device, and its children are its interfaces. The list is read into a bounded
// buffer and scanned within it, terminated or not.
bool IsCompositeDevice(p::DEVINST node) {
    char ids[kCompatibleIdsSize] = {};
    p::ULONG length = kCompatibleIdsSize;
    if (p::CM_Get_DevNode_Registry_PropertyA(node, p::CM_DRP_COMPATIBLEIDS, nullptr, ids, &length, 0) != p::CR_SUCCESS)
        return false;
    static constexpr char kComposite[] = "USB\\COMPOSITE";
    constexpr std::size_t kCompositeLength = sizeof kComposite - 1;
    std::size_t offset = 0;
    while (offset < kCompatibleIdsSize && ids[offset] != '\0') {
        const std::size_t remaining = kCompatibleIdsSize - offset;
        if (remaining >= kCompositeLength && std::memcmp(ids + offset, kComposite, kCompositeLength) == 0) return true;
        const void* nul = std::memchr(ids + offset, '\0', remaining);
        if (nul == nullptr) break;
        offset = static_cast<std::size_t>(static_cast<const char*>(nul) - ids) + 1;
    }
    return false;
}

// Puts number in front of the path: "3" and "" give "3", "2" and "3" give "2.3". Output
// beyond 31 characters is cut. The old path is copied first, since it is also the target.
void PrependPortNumber(char (&path)[kPathBufferSize], p::DWORD number) {
    char old[kPathBufferSize];
    std::memcpy(old, path, sizeof old);
    const int written =
        std::snprintf(path, sizeof path, "%d%s%s", static_cast<int>(number), old[0] != '\0' ? "." : "", old);
    if (written < 0) path[0] = '\0';
}

}  // namespace

std::string BuildPortPath(p::DEVINST device) { return BuildPortChain(device).path; }

PortChain BuildPortChain(p::DEVINST device) {
    char path[kPathBufferSize] = {};
    std::vector<p::DEVINST> nodes;
    std::string deviceId;
    std::string functionId;
    p::DEVINST current = device;
    for (;;) {
        char id[kDeviceIdLength] = {};
        if (p::CM_Get_Device_IDA(current, id, kDeviceIdLength, 0) == p::CR_SUCCESS) {
            id[kDeviceIdLength - 1] = '\0';
            if (StartsWith(id, "USB\\")) {
                p::DEVINST parent = 0;
                const bool interfaceOfComposite =
                    p::CM_Get_Parent(&parent, current, 0) == p::CR_SUCCESS && IsCompositeDevice(parent);
                if (interfaceOfComposite && functionId.empty()) functionId = id;
                if (!interfaceOfComposite) {
                    if (StartsWith(id, "USB\\ROOT")) break;
                    p::DWORD address = 0;
                    p::ULONG length = sizeof address;
                    if (p::CM_Get_DevNode_Registry_PropertyW(current, p::CM_DRP_ADDRESS, nullptr, &address, &length,
                                                             0) == p::CR_SUCCESS) {
                        PrependPortNumber(path, address);
                        if (nodes.empty()) deviceId = id;
                        nodes.insert(nodes.begin(), current);
                    }
                }
            }
        }
        p::DEVINST parent = 0;
        if (p::CM_Get_Parent(&parent, current, 0) != p::CR_SUCCESS) break;
        current = parent;
    }
    return PortChain{std::string(path), std::move(nodes), std::move(deviceId), std::move(functionId)};
}

std::optional<std::vector<p::ULONG>> ParsePortPath(const std::string& portPath) {
    if (portPath.empty() || portPath.size() >= kPortPathLimit) return std::nullopt;
    std::vector<p::ULONG> ports;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = portPath.find('.', at);
        const std::size_t end = dot == std::string::npos ? portPath.size() : dot;
        if (end == at || portPath[at] == '0') return std::nullopt;
        p::ULONG number = 0;
        for (std::size_t i = at; i < end; ++i) {
            const char c = portPath[i];
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<p::ULONG>(c - '0');
            if (number > kMaxPortNumber) return std::nullopt;
        }
        ports.push_back(number);
        if (dot == std::string::npos) return ports;
        at = dot + 1;
    }
}

}  // namespace dw::discovery
