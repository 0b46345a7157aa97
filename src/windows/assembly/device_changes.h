// What a device change means, decided in one place beside the known-device cache: a device the
// start listed, an arrival or a removal heard afterwards (held while the start listed, or live:
// both mean the same), against what the cache knows of its path; which record it reports; what
// is posted to the pipeline. The callers only hand changes in: the start its listing, the
// watcher's worker each change it has read, in message order. One thread at a time (the cache's
// rule, known_device_cache.h).
#pragma once

#include <optional>
#include <string>

#include "devwatch.h"
#include "platform/win_types.h"
#include "windows/discovery/device_entry.h"

namespace dw {

// One device-change message, copied out of its header, which lives only as long as the message.
struct DeviceChange {
    NotifyEvent event = Arrived;
    std::string path;
    platform::GUID interfaceClass{};
};

// A device the start listed under interfaceClass: remembered, and its arrival posted when its
// record is reported (one of the four kinds, a COM port only with a name).
void ReportListedDevice(const discovery::DeviceEntry& entry, const platform::GUID& interfaceClass);

// An arrival heard after the start's listing, with the entry read afresh for it. Each change
// is reported once:
// - a path not known: the arrival, as for a listed device;
// - a path known whose record would read the same now: nothing (the start listed it, or its
//   message came twice); the entry is remembered afresh;
// - a path known whose record would read otherwise (another device at the same interface path,
//   or a COM port whose name could not be read before): a removal of the old record, when that
//   one was reported, then the arrival of the new one.
void ReportHeardArrival(discovery::DeviceEntry entry, const platform::GUID& interfaceClass);

// A removal heard: a known path is forgotten and its removal posted with the record of its
// known entry under interfaceClass (a COM port with the name known at arrival, empty ones
// included), when that is of one of the four kinds; a path not known reports nothing.
void ReportHeardRemoval(const std::string& path, const platform::GUID& interfaceClass);

// One change the watcher's worker has read, with what its read found: an arrival with the
// entry read for it (ReportHeardArrival), or nothing when none was read (no device matched: it
// went again before it was read, and no record of no device is reported); a removal
// (ReportHeardRemoval; read is not looked at).
void ReportDeviceChange(const DeviceChange& change, std::optional<discovery::DeviceEntry> read);

}  // namespace dw
