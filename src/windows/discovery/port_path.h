// The dotted port path of a device, read from the device tree.
#pragma once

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
struct PortChain {
    std::string path;
    std::vector<platform::DEVINST> nodes;
};
PortChain BuildPortChain(platform::DEVINST device);

}  // namespace dw::discovery
