// Where a listed device is on the machine, for its details: the location path of the USB device
// it belongs to (unique on the machine, the host controller included), that device's instance
// identifier, and the interface number of the composite function it is or lies below.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/port_path.h"

namespace dw::discovery {

// The locations one listing has read, by USB device node and that node's identifier (a node
// handle the platform gives again to another device does not match), so that the interfaces of
// one device (its USB device, HID and capture interfaces, its COM port) read it once.
using LocationCache = std::map<std::pair<platform::DEVINST, std::string>, std::string>;

// Fills entry.location, entry.parentInstanceId and entry.interfaceNumber from the device's port
// chain (BuildPortChain), which holds the identifiers it needs: one platform call, the location
// paths of the USB device (chain.nodes.back()), unless cache (when given) has them. A device off
// the USB bus keeps them empty (-1). An unreadable location stays empty (and is asked again).
void ReadDeviceLocation(const PortChain& chain, DeviceEntry& entry, LocationCache* cache = nullptr);

// The interface number of a composite function from its device identifier: the two hexadecimal
// digits after "&MI_" (letter case aside) in the identifier's device part
// (USB\VID_046D&PID_C52B&MI_01\... gives 1); -1 when it has none.
int InterfaceNumberOf(const std::string& deviceId);

}  // namespace dw::discovery
