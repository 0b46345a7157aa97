// A device's details as the tests state them, named by the record's instance id, from the
// backend's details or from what devwatch_list fills.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "devwatch.h"
#include "devwatch_api.h"
#include "linux/record_expectation.h"

namespace dw::linux_test {

struct ExpectedDetails {
    std::string instanceId;
    std::string location;
    std::int32_t busNumber = 0;
    std::int32_t busSpeed = DEVWATCH_SPEED_UNKNOWN;
    std::int32_t interfaceNumber = -1;
    std::string friendlyName;
    std::string parentInstanceId;

    bool operator==(const ExpectedDetails& o) const {
        return instanceId == o.instanceId && location == o.location && busNumber == o.busNumber &&
               busSpeed == o.busSpeed && interfaceNumber == o.interfaceNumber && friendlyName == o.friendlyName &&
               parentInstanceId == o.parentInstanceId;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ExpectedDetails& d) {
    return out << "{" << d.instanceId << ": location '" << d.location << "', bus " << d.busNumber << ", speed "
               << d.busSpeed << ", interface " << d.interfaceNumber << ", name '" << d.friendlyName << "', parent '"
               << d.parentInstanceId << "'}";
}

inline ExpectedDetails FromDetails(const UsbInfo& info, const devwatch_details& details) {
    return {RecordFieldText(info.instanceId),
            RecordFieldText(details.location),
            details.bus_number,
            details.bus_speed,
            details.interface_number,
            RecordFieldText(details.friendly_name),
            RecordFieldText(details.parent_instance_id)};
}

}  // namespace dw::linux_test
