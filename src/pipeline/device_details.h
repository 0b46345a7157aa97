// What a device's record has no room for: read by the backend with the record (the listing, an
// arrival), kept beside the present record while the device is present, and given to hosts by
// the details query of the handle interface. Parts that cannot be read stay empty (text), -1
// (the interface number) or 0 (speed and bus number), as the record's fields do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devwatch_api.h"

namespace dw {

struct DeviceDetails {
    // The function of a composite device (its interface number); -1 when none.
    std::int32_t interfaceNumber = -1;
    // A DEVWATCH_SPEED_ value.
    std::int32_t busSpeed = DEVWATCH_SPEED_UNKNOWN;
    // The USB bus the device is on where the platform numbers buses; 0 where it does not.
    std::int32_t busNumber = 0;
    // Unique on the machine, the host controller included.
    std::string location;
    // The device's friendly name or description.
    std::string friendlyName;
    // The instance id of the USB device the interface belongs to.
    std::string parentInstanceId;
};

// The details of a present device as the pipeline stores them, seen in place (valid while the
// lock that handed them out is held).
struct DeviceDetailsView {
    std::int32_t interfaceNumber = -1;
    std::int32_t busSpeed = DEVWATCH_SPEED_UNKNOWN;
    std::int32_t busNumber = 0;
    std::string_view location;
    std::string_view friendlyName;
    std::string_view parentInstanceId;
};

bool operator==(const DeviceDetails& a, const DeviceDetails& b);
inline bool operator!=(const DeviceDetails& a, const DeviceDetails& b) { return !(a == b); }

}  // namespace dw
