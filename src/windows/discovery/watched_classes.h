// The start's listing of the four watched interface classes.
#pragma once

#include <vector>

#include "windows/discovery/device_entry.h"

namespace dw::discovery {

// One start's entries of the four watched classes, each in the platform's device order.
struct WatchedClassListing {
    std::vector<DeviceEntry> comPorts;
    std::vector<DeviceEntry> usbDevices;
    std::vector<DeviceEntry> hidDevices;
    std::vector<DeviceEntry> captureDevices;
};

// Lists the COM-port, USB-device, HID and capture classes, in that order, reading the devices'
// USB details side by side. Every listing is complete before this returns. A start: what
// earlier reads remembered is forgotten first.
WatchedClassListing ListWatchedClasses();

// Forgets the devices remembered as silent and the host controllers remembered between reads,
// so that the next read takes the machine as it is (a start does this; so do tests that build
// a new machine).
void ForgetWhatReadsRemember();

}  // namespace dw::discovery
