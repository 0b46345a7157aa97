// The single requests both ways of reading a device's USB details are built from: the host
// controllers' interface paths and root hub names, a hub's port count, a port's connection
// and the name of a hub attached to it, the port paths the walk forms, and taking a matched
// port's identifiers and strings into an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/request_line.h"
#include "windows/discovery/hub_request_layouts.h"
#include "platform/win_types.h"

namespace dw::discovery {

// The interface path of interface number index of the host-controller set (interface number
// index of the whole set, not of device index), or nothing.
std::optional<std::u16string> ControllerInterfacePath(platform::HDEVINFO set, platform::DWORD index);

// True when controller is the device itself or one of its ancestors in the device tree.
bool IsAncestor(platform::DEVINST controller, platform::DEVINST device);

// Opens a controller by its interface path, or a hub by its name (the "\\.\" prefix is added
// here), for the hub requests: overlapped, so that every request is bounded by the deadline
// of overlapped_requests.h.
DeviceHandle OpenController(const std::u16string& interfacePath);
DeviceHandle OpenHub(const std::string& hubName);

// The requests below, through a line (at once or side by side): each ends in its done function,
// with nothing when the request failed or its answer cannot be used, and whether a request
// timed out.
using NameAnswer = std::function<void(std::optional<std::string> name, bool timedOut)>;
using PortCountAnswer = std::function<void(std::optional<platform::ULONG> ports, bool timedOut)>;
using ConnectionAnswer = std::function<void(std::optional<ConnectionInformation> info, bool timedOut)>;
void AskRootHubName(const RequestLine& controller, NameAnswer done);
void AskPortCount(const RequestLine& hub, PortCountAnswer done);
// The EX request, else the older one (not after an EX request that timed out).
void AskConnection(const RequestLine& port, platform::ULONG portNumber, ConnectionAnswer done);
void AskChildHubName(const RequestLine& port, platform::ULONG portNumber, NameAnswer done);

// The narrow name of the open controller's root hub, or nothing.
std::optional<std::string> RootHubNameOf(platform::HANDLE controller);

// The number of ports of the open hub, from its node information, or nothing.
std::optional<platform::ULONG> PortCountOf(platform::HANDLE hub);

// The connection of port: the EX request, else the older one. A response too short to carry
// the fields used counts as failed. Nothing when both fail, or when the EX request timed out
// (the older one is then not sent); a time-out sets *timedOut when it is given.
std::optional<ConnectionInformation> ReadConnection(platform::HANDLE hub, platform::ULONG port,
                                                         bool* timedOut = nullptr);

// The narrow name of the hub attached to port, or nothing; a time-out sets *timedOut.
std::optional<std::string> ChildHubName(platform::HANDLE hub, platform::ULONG port, bool* timedOut = nullptr);

// The path of port below prefix ("%s%ld"), or the prefix of a hub on it ("%s%ld."), cut to 31
// characters as the walk's 32-byte buffer cuts it.
std::string PortText(const std::string& prefix, platform::ULONG port, bool asPrefix);
constexpr std::size_t kPortPathLimit = 31;

// Where a matched port's strings come from: its language list (nothing when the answer is not
// a well-formed descriptor) and one string in one language (empty on any failure).
struct PortStringSource {
    std::function<std::optional<std::vector<std::uint16_t>>()> languages;
    std::function<std::string(std::uint8_t index, std::uint16_t language)> text;
};

// The port matched: identifiers and hub path from the connection and the hub's prefix, then,
// in the language chosen from the device's list, the strings whose index is not 0.
void TakeDevice(DeviceEntry& entry, const ConnectionInformation& info, const std::string& prefix,
                const PortStringSource& strings);

}  // namespace dw::discovery
