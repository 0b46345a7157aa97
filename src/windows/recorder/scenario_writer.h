// Writes a recording as a scenario file (docs/scenarios.md), from which the simulator rebuilds
// the machine: the host controllers with their root hubs, every hub and device on its port with
// its descriptor, strings, identifiers, interfaces and properties as recorded, the devices
// outside USB with their parents, the device order of every class, and the faults the machine
// showed. What the scenario's machine would answer otherwise (docs/recording.md) is written
// as it came: answers of hubs and controllers, descriptors, properties as raw bytes.
#pragma once

#include <string>
#include <vector>

#include "windows/recorder/recording.h"

namespace dw::recorder {

struct WrittenScenario {
    std::string text;                   // the scenario file, UTF-8, ending in a line break
    std::vector<std::string> warnings;  // the recording's, and what the file could not hold
    std::size_t controllers = 0;
    std::size_t devices = 0;     // hubs and devices on ports
    std::size_t interfaces = 0;  // of the watched classes
};

WrittenScenario WriteScenario(const Recording& recording);

}  // namespace dw::recorder
