// The path of one device interface, as the listing reads it: the narrow interface detail.
#pragma once

#include <string>

#include "platform/device_setup.h"

namespace dw::discovery {

// Reads the narrow detail of the interface of set into path (up to its zero byte, or to the end
// of the buffer if the platform left none); device, when given, receives the device record.
// False when the detail cannot be read.
bool ReadInterfaceDetail(platform::HDEVINFO set, platform::SP_DEVICE_INTERFACE_DATA& iface, std::string& path,
                         platform::SP_DEVINFO_DATA* device = nullptr);

}  // namespace dw::discovery
