// Lists the present devices that expose an interface of one class.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "platform/win_types.h"

namespace dw::discovery {

class PortPathReader;

// How discovery reads: side by side down the port paths (the library), the same one request at
// a time with every arrival's class listed (the serial form), or the full listing and the full
// walk (the reference the others are held to). The last two are for tests.
enum class Reading { SideBySide, OneAtATime, FullWalk };

// The reading in use, process-wide: side by side unless a test chose another.
Reading ChosenReading() noexcept;
// Test-only: chooses the reading of every listing and arrival from now on.
void UseReadingForTesting(Reading reading) noexcept;

// One entry per present device of the class, in the platform's device order, built from the
// device's first interface of the class. Empty when the class cannot be opened. Every entry's
// USB details come from a full walk of the hubs below its controllers: the plain algorithm,
// kept as the reference of the faster forms below.
std::vector<DeviceEntry> EnumerateInterfaceClass(const platform::GUID& interfaceClass);

// The same entries handed to reader as they are listed, in order: their tickets, whose
// entries reader gives once it has finished (their USB details read side by side with those of
// every other entry it was given, or one request at a time). A USB device's location is read
// once for all the listings of one reader.
std::vector<std::size_t> ListInterfaceClass(const platform::GUID& interfaceClass, PortPathReader& reader);

// The entry the full listing would hold for the first device, in listing order, whose
// interface path passes matches; an empty entry when none does. Only interface paths are read
// until one matches; then that one device is read whole.
DeviceEntry ReadFirstMatchingDevice(const platform::GUID& interfaceClass,
                                    const std::function<bool(const std::string& interfacePath)>& matches);

// The same for the arrival of the interface whose path is arrivedPath, where matches is the
// arrival's rule (the path of the entry, letter case aside, inside the arrived one): the
// arrived interface is opened and read alone, without listing its class, wherever its device's
// entry is the one the listing would match; where another entry could be, the class is listed
// by paths as above. Safe to call from several threads at once.
DeviceEntry ReadFirstMatchingDevice(const platform::GUID& interfaceClass, const std::string& arrivedPath,
                                    const std::function<bool(const std::string& interfacePath)>& matches);

// The device an arrival of the interface at path names, read whole: the entry of the first device
// of the class, in listing order, whose interface path passes the arrival's rule
// (ArrivalPathMatches), read as ReadFirstMatchingDevice reads it for the arrived path; nothing
// when no device's path does (it has gone again). Safe to call from several threads at once.
std::optional<DeviceEntry> ReadArrivedDevice(const std::string& path, const platform::GUID& interfaceClass);

}  // namespace dw::discovery
