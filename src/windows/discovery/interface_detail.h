// The path of one device interface: the DevicePath of its interface detail, narrow (as the
// listing reads it) or wide (as the host controllers are opened by it).
#pragma once

#include <optional>
#include <string>

#include "platform/device_setup.h"

namespace dw::discovery {

// The detail is asked for without a buffer to learn its size, then into a buffer of that size
// whose size field holds the fixed part's size; the path runs to its terminator, or to the end
// of the buffer if the platform left none. Nothing when the size given cannot hold the size
// field, the buffer cannot be had or the detail cannot be read. device, when given, receives the
// device record.

// The narrow form takes the size the first call reports whatever else it says.
std::optional<std::string> ReadInterfacePath(platform::HDEVINFO set, platform::SP_DEVICE_INTERFACE_DATA& iface,
                                             platform::SP_DEVINFO_DATA* device = nullptr);

// The wide form only when that call succeeds or fails for want of room (ERROR_INSUFFICIENT_BUFFER).
std::optional<std::u16string> ReadWideInterfacePath(platform::HDEVINFO set, platform::SP_DEVICE_INTERFACE_DATA& iface);

}  // namespace dw::discovery
