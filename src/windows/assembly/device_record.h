// A device's record: an enumerated device interface and the class it came under become the
// UsbInfo that its arrival and its removal report.
#pragma once

#include <cstdint>
#include <string>

#include "devwatch.h"
#include "pipeline/device_details.h"
#include "platform/win_types.h"
#include "windows/discovery/device_entry.h"

namespace dw {

// The record of an entry and whether its arrival is reported.
struct DeviceRecord {
    UsbInfo info;  // every byte not filled is zero; a COM port's name from its friendly name
    // One of the four kinds, a COM port only with a name. A removal is reported for every
    // record of one of the four kinds, a COM port without a name included.
    bool arrivalReported = false;
};

// The record of entry under interfaceClass: the kind from the class, the identifiers from the
// interface path (each one that reads as 0 from the descriptor), the texts from the entry.
DeviceRecord RecordOf(const discovery::DeviceEntry& entry, const platform::GUID& interfaceClass);

// What the record of entry has no room for: the location, parent instance identifier and
// interface number as discovery read them, the friendly name (else the description) of the
// interface's device node, the bus speed from the port's EX connection answer (unknown when
// only the older request answered), bus number 0 (Windows numbers no buses).
DeviceDetails DetailsOf(const discovery::DeviceEntry& entry);

// The DEVWATCH_SPEED_ value of the Speed byte of an EX connection answer (0 low, 1 full, 2
// high, 3 super); DEVWATCH_SPEED_UNKNOWN for any other byte.
std::int32_t BusSpeedOf(std::uint8_t connectionSpeed);

// The known-device cache's key of a record: MakeCacheKey of its interface path field, so that
// the cache and the pipeline agree on which path a device has.
std::string KeyOf(const UsbInfo& info);

// The UsbInfoType of an interface class, or 0 for none of the four.
std::int32_t ClassifyInterfaceClass(const platform::GUID& interfaceClass);

// The hexadecimal number that follows tag ("vid" or "pid") and one more character in path:
// the first case-sensitive occurrence of tag, then at most four characters starting four places
// after its start, read by strtol's base-16 rules (white space, sign, 0x prefix), low 16 bits.
// Only the first 255 characters of the path (up to its first NUL) are searched; a path of any
// length is read no further. 0 when the tag is absent or no digit follows.
std::uint16_t ParseIdFromPath(const std::string& path, const char* tag);

// The text inside the last pair of parentheses of a friendly name (up to its first NUL). Empty
// without an opening or a closing parenthesis. When the last closing parenthesis comes before
// the last opening one, the whole rest of the text after the opening one.
std::string ExtractComPortName(const std::string& friendlyName);

}  // namespace dw
