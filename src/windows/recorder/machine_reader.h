// Reads the machine as the library reads it, through the platform seam, and keeps every answer:
// the four watched classes and each listed device's properties and interfaces, every node of
// their parent chains up to the top of the tree, the host controllers, and below each one every
// hub and every port, in both forms of the connection request, with the names of the hubs and
// every string the library could ask a device for, in each language of its list. It reads and
// never changes anything; a device that does not answer costs its deadline and is asked nothing
// more, as in the library.
#pragma once

#include "windows/recorder/recording.h"

namespace dw::recorder {

Recording ReadMachine();

}  // namespace dw::recorder
