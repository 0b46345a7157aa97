// Where a listed device is on the machine, for its details: the location path of the USB device
// it belongs to (unique on the machine, the host controller included), that device's instance
// identifier, and the interface number of the composite function it is or lies below.
#pragma once

#include <string>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/port_path.h"

namespace dw::discovery {

// Fills entry.location, entry.parentInstanceId and entry.interfaceNumber from the device's port
// chain (BuildPortChain), which holds the identifiers it needs: one platform call, the location
// paths of the USB device (chain.nodes.back()). A device off the USB bus keeps them empty (-1).
// An unreadable location stays empty.
void ReadDeviceLocation(const PortChain& chain, DeviceEntry& entry);

// The interface number of a composite function from its device identifier: the two hexadecimal
// digits after "&MI_" (letter case aside) in the identifier's device part
// (USB\VID_046D&PID_C52B&MI_01\... gives 1); -1 when it has none.
int InterfaceNumberOf(const std::string& deviceId);

}  // namespace dw::discovery
