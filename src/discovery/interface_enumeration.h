// Lists the present devices that expose an interface of one class.
#pragma once

#include <vector>

#include "discovery/device_entry.h"
#include "platform/win_types.h"

namespace dw {

// One entry per present device of the class, in the platform's device order, built from the
// device's first interface of the class. Empty when the class cannot be opened.
std::vector<DeviceEntry> EnumerateInterfaceClass(const platform::GUID& interfaceClass);

}  // namespace dw
