// The walk of the USB host controllers and hubs that finds a device by its port path and
// reads its device descriptor and strings.
#pragma once

#include <string>

#include "windows/discovery/device_entry.h"
#include "platform/win_types.h"

namespace dw::discovery {

// Fills vendorId, productId, bcdDevice, hubPath, manufacturer, product and serialNumber of the
// entry from the port of an ancestor controller's hub tree whose path equals entry.portPath.
// Every host controller is tried; fields nothing matches keep their values.
void ReadUsbDescriptors(DeviceEntry& entry, platform::DEVINST device);

// Scans the ports of the hub named hubName (without the "\\.\" prefix) whose ports have the
// path prefix prefix (empty for a root hub, else ending in "."), descending into child hubs,
// and fills the entry from the first port whose path matches entry.portPath; the hub's
// remaining ports are then left alone.
void ScanHub(DeviceEntry& entry, const std::string& hubName, const std::string& prefix);

}  // namespace dw::discovery
