// The interface an arrival names, opened alone (SetupDiCreateDeviceInfoList,
// SetupDiOpenDeviceInterfaceW, its detail) instead of listing its class, where that gives the
// entry the listing would match: the first entry, in listing order, whose path (letter case
// aside) lies inside the arrived path.
//
// Every interface path the platform forms is \\?\ + its device's instance identifier (with "#"
// for "\") + "#" + its class GUID in braces + an optional reference string. When the arrived
// path has that form with "\\?\" and its class GUID each only once, a listed path can lie
// inside it only from its first character on, with its class GUID where the arrived path has
// it, so only when it names the same device; and the listing holds one entry per device, made
// from the device's first interface of the class. So the opened interface's device gives the
// listing's entry when:
// - the arrived path has that form (and is ASCII, so that it can be handed to the W call);
// - the interface opens, is active (its device present) and its detail can be read;
// - its path passes the arrival's rule, and names, up to the class GUID, what the arrived path
//   names: the device's own instance identifier (which holds no "#");
// - it is its device's first interface of the class (the device's own listing, by its instance
//   identifier, starts with it).
// Anything else (another form of path, an interface of a device that has gone, a device's
// second interface of the class) leaves the choice to the listing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "windows/discovery/platform_handles.h"
#include "platform/device_setup.h"

namespace dw::discovery {

// The path up to its first NUL with a-z replaced by A-Z; every other byte unchanged. Interface
// paths are compared in this form.
std::string UpperCasePath(const std::string& path);

// The arrival's rule: true when interfacePath, upper-cased, occurs as a run of bytes anywhere in
// path, the arrived one, upper-cased. An empty interfacePath occurs in every path.
bool ArrivalPathMatches(const std::string& path, const std::string& interfacePath);

struct ArrivedInterface {
    DeviceInfoSet set;                   // holds the device
    platform::SP_DEVINFO_DATA device{};  // its record in set
    std::string path;                    // the interface's path, as the listing reads it
};

// The arrived interface of the class, opened; nothing where the listing must choose.
std::optional<ArrivedInterface> OpenArrivedInterface(const platform::GUID& interfaceClass,
                                                     const std::string& arrivedPath,
                                                     const std::function<bool(const std::string&)>& matches);

}  // namespace dw::discovery
