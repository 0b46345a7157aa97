// The dotted port path of a device, read from the device tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace dw::discovery {

// The USB port numbers from the root hub down to the device, outermost first, joined by "."
// (2.3 for port 3 of a hub on root-hub port 2), at most 31 characters. Empty for a device
// that is not on a USB bus. Never fails: an unreadable node is skipped.
std::string BuildPortPath(platform::DEVINST device);

// The port path with the device node that gave each of its numbers, outermost first: the hub
// or device on that port (for a composite device's interface, the composite device). The same
// platform calls as BuildPortPath; nodes holds one node per number written, the first 31
// characters' worth when the path was cut.
// The walk also keeps the identifiers it read on the way: that of the USB device the node
// belongs to (the node of the last number, nodes.back()) and that of the first interface node
// of a composite device it met (the node itself or an ancestor); empty when there is none.
struct PortChain {
    std::string path;
    std::vector<platform::DEVINST> nodes;
    std::string deviceId;
    std::string functionId;
};
PortChain BuildPortChain(platform::DEVINST device);

// The most characters a port path holds: the walk's buffer is 32 bytes with the terminator.
constexpr std::size_t kPortPathLimit = 31;

// The port numbers of a dotted port path ("2.3" gives 2 and 3), or nothing when the path is
// empty, may have been cut at 31 characters, or holds anything but port numbers 1 to 255
// written plainly (no sign, no leading zero).
std::optional<std::vector<platform::ULONG>> ParsePortPath(const std::string& portPath);

}  // namespace dw::discovery
