// The present devices of the four watched classes, read from the sysfs tree.
#pragma once

#include <string>
#include <vector>

#include "linux/portable/sysfs_reader.h"

namespace dw::linux_backend {

struct ListedDevice {
    std::string devpath;
    std::string subsystem;
};

// Every device node that may belong to a watched class, in start-up order: USB devices, serial
// ports, hidraw nodes, then video4linux and sound nodes; inside a class in natural order of the
// names (1-2 before 1-2.1 before 1-10, hidraw2 before hidraw10). Which of them are reported is
// BuildDeviceRecord's decision.
std::vector<ListedDevice> ListWatchedDevices(const SysfsReader& sysfs);

// Orders names with their runs of digits compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace dw::linux_backend
