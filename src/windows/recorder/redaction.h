// Replaces the per-unit strings of a recording, so that a user can send it: every serial number
// a device reported, and every instance part of a USB identifier that is not one Windows made
// up (those are serial numbers too, read by Windows itself). The same string gets the same
// stand-in everywhere it appears (its string descriptors, identifiers, interface paths, hub
// names, the answers that carry them), of its length, with a digit for each digit and a letter
// for each letter in the case it has there, so that the file stays consistent and the records
// keep their shape.
#pragma once

#include <cstddef>

#include "windows/recorder/recording.h"

namespace dw::recorder {

// The number of distinct strings replaced.
std::size_t Redact(Recording& recording);

}  // namespace dw::recorder
