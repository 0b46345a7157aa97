// The start-up candidates as udev enumerates them, where udevd runs: the same classes and the
// same order as the sysfs scan of the portable part.
#pragma once

#include <vector>

#include "linux/portable/class_listing.h"

namespace dw::linux_system {

// USB devices, serial ttys, hidraw nodes, video4linux and sound nodes of /sys, each class in
// natural order of the names. Throws std::system_error when libudev cannot enumerate.
std::vector<linux_backend::ListedDevice> EnumerateWithUdev();

}  // namespace dw::linux_system
