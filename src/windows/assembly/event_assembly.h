// Turns an enumerated device into an event: classifies it by interface class, fills a UsbInfo,
// keeps the known-device cache in step and posts it to the pipeline (or drops it).
#pragma once

#include <cstdint>
#include <string>

#include "devwatch.h"
#include "windows/discovery/device_entry.h"
#include "platform/win_types.h"

namespace dw {

// An arrival or a removal, posted as it is. interfaceClass may be null. Runs on the thread of
// DW_Init during start-up and on the watcher's worker afterwards.
void AssembleDeviceEvent(NotifyEvent event, discovery::DeviceEntry entry, const platform::GUID* interfaceClass);

// An arrival heard in a device-change message after the start's listing, with the entry read
// afresh for it. Each change is reported once:
// - a path not known: the arrival, as AssembleDeviceEvent posts it;
// - a path known whose record would read the same now: nothing (the start listed it, or its
//   message came twice); the entry is remembered afresh;
// - a path known whose record would read otherwise (another device at the same interface path,
//   or a COM port whose name could not be read before): a removal of the old record, when that
//   one was reported, then the arrival of the new one.
void AssembleHeardArrival(discovery::DeviceEntry entry, const platform::GUID* interfaceClass);

// The UsbInfoType of an interface class, or 0 for none of the four (or null).
std::int32_t ClassifyInterfaceClass(const platform::GUID* interfaceClass);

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
