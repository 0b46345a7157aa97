// The single requests both ways of reading a device's USB details are built from: the host
// controllers' interface paths and root hub names, a hub's port count, a port's connection
// and the name of a hub attached to it, the port paths the walk forms, and taking a matched
// port's identifiers and strings into an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/port_path.h"
#include "windows/discovery/reply.h"
#include "windows/discovery/request_line.h"
#include "windows/discovery/hub_request_layouts.h"
#include "platform/win_types.h"

namespace dw::discovery {

// Opens a controller by its interface path, or a hub by its name (the "\\.\" prefix is added
// here), for the hub requests: overlapped, so that every request is bounded by the deadline
// of overlapped_requests.h.
DeviceHandle OpenController(const std::u16string& interfacePath);
DeviceHandle OpenHub(const std::string& hubName);

// The queries below, through a line (at once or side by side): each ends in its reply.
void AskRootHubName(const RequestLine& controller, ReplyTo<std::string> done);
void AskPortCount(const RequestLine& hub, ReplyTo<platform::ULONG> done);
// The connection of a port: the EX request, else the older one (not after an EX request that
// timed out), whose answer then has at Speed 0 (low speed) or DeviceEntry::kSpeedNotReported.
// A response too short to carry the fields used counts as failed.
void AskConnection(const RequestLine& port, platform::ULONG portNumber, ReplyTo<ConnectionInformation> done);
// The narrow name of the hub attached to a port.
void AskChildHubName(const RequestLine& port, platform::ULONG portNumber, ReplyTo<std::string> done);

// The same at once, on an open controller or hub: each returns once its answer has come.
Reply<std::string> RootHubNameOf(platform::HANDLE controller);
Reply<platform::ULONG> PortCountOf(platform::HANDLE hub);
Reply<ConnectionInformation> ReadConnection(platform::HANDLE hub, platform::ULONG port);
Reply<std::string> ChildHubName(platform::HANDLE hub, platform::ULONG port);

// The path of port below prefix ("%s%ld"), or the prefix of a hub on it ("%s%ld."), cut to 31
// characters as the walk's 32-byte buffer cuts it.
std::string PortText(const std::string& prefix, platform::ULONG port, bool asPrefix);

// The port matched: the identifiers, release and speed from its connection, the hub path from
// the prefix of its hub's ports.
void TakeIdentifiers(DeviceEntry& entry, const ConnectionInformation& info, const std::string& prefix);

// The string descriptor indexes of the matched device's manufacturer, product and serial number,
// each with the field of entry it fills, in the order they are read. An index of 0 (no such
// string) leaves its field alone.
using StringField = std::pair<std::uint8_t, std::string*>;
std::vector<StringField> StringFieldsOf(DeviceEntry& entry, const ConnectionInformation& info);

}  // namespace dw::discovery
