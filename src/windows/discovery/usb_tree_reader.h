// Reads a device's USB details by going straight down its port path: from the one host
// controller that is the device's ancestor, through the hub of each level, to the device's
// port, asking every hub for the one port of the path instead of walking all of them, one
// request at a time. A reader remembers every answer it was given for as long as it lives, so
// that a start read through one reader asks each hub, port and device once; a request that
// failed is not remembered, and is asked again for the next entry that needs it. A device's own
// answers (its connection, language list and strings) are kept by its device node as well as
// its port, so that a device that replaced another on the port never gets the old one's. The
// library reads side by side (side_by_side_reader.h); this reader is the serial form that the
// tests hold the other to. It gives every entry exactly what the full walk (ReadUsbDescriptors)
// gives (an entry without a port path, which no port's path equals, is not read at all); the
// cases where the two could differ take the full walk:
// - a port path that is not a dotted list of port numbers 1 to 255;
// - a port path of 31 characters, which may have been cut;
// - more than one host controller that is an ancestor of the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/host_controllers.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/hub_request_layouts.h"
#include "platform/win_types.h"

namespace dw::discovery {

// The port numbers of a dotted port path ("2.3" gives 2 and 3), or nothing when the path is
// empty, may have been cut at 31 characters, or holds anything but port numbers 1 to 255
// written plainly (no sign, no leading zero).
std::optional<std::vector<platform::ULONG>> ParsePortPath(const std::string& portPath);

class UsbTreeReader {
public:
    UsbTreeReader() = default;
    UsbTreeReader(const UsbTreeReader&) = delete;
    UsbTreeReader& operator=(const UsbTreeReader&) = delete;
    ~UsbTreeReader();

    // Fills vendorId, productId, bcdDevice, hubPath, manufacturer, product and serialNumber of
    // the entry (whose portPath is set) as the full walk would; fields nothing matches keep
    // their values. chain holds the nodes of the device's port chain (BuildPortChain); without
    // it the chain is read here.
    void Read(DeviceEntry& entry, platform::DEVINST device);
    void Read(DeviceEntry& entry, platform::DEVINST device, const std::vector<platform::DEVINST>& chain);

private:
    // A port's answers are kept by the port and the node on it.
    using PortKey = std::pair<platform::ULONG, platform::DEVINST>;
    using StringKey = std::tuple<platform::ULONG, platform::DEVINST, std::uint8_t, std::uint16_t>;
    // One hub as this reader has seen it: its handle, opened on first use and kept, and every
    // answer it gave. An absent key means "not known yet": a failed request leaves none. A
    // port one of whose requests timed out is silent: nothing more is sent to it for the
    // reader's life, every answer counts as failed.
    struct Hub {
        DeviceHandle handle{nullptr};
        std::set<platform::ULONG> silentPorts;
        std::optional<platform::ULONG> portCount;
        std::map<PortKey, ConnectionInformation> connections;
        std::map<PortKey, std::string> childNames;
        std::map<PortKey, std::vector<std::uint16_t>> languages;
        std::map<StringKey, std::string> texts;
    };

    const std::vector<HostController>& Controllers();
    std::optional<std::string> RootHubName(const std::u16string& controllerPath);
    Hub* OpenedHub(const std::string& name);
    std::optional<platform::ULONG> PortCount(Hub& hub);
    std::optional<ConnectionInformation> Connection(Hub& hub, platform::ULONG port, platform::DEVINST node);
    std::optional<std::string> ChildName(Hub& hub, platform::ULONG port, platform::DEVINST node);
    std::optional<std::vector<std::uint16_t>> Languages(Hub& hub, platform::ULONG port, platform::DEVINST node);
    std::string Text(Hub& hub, platform::ULONG port, platform::DEVINST node, std::uint8_t index,
                     std::uint16_t language);

    HostControllers controllers_;
    std::map<std::u16string, std::string> rootHubNames_;
    std::map<std::string, std::unique_ptr<Hub>> hubs_;
};

}  // namespace dw::discovery
