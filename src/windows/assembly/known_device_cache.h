// Every arrived device interface by its upper-cased path, so that a removal can be reported
// with the details known at arrival. No lock: used by one thread at a time (start-up until it
// has reported the initial arrivals, while the watcher's worker only holds the changes it is
// told of; then the one thread of the worker that reports, from start-up's release of it on;
// shut-down clears it once the worker has stopped). Never destroyed, so that a stop at process
// exit and a watcher still running then find it intact.
#pragma once

#include <cstddef>
#include <string>

#include "windows/discovery/device_entry.h"

namespace dw {

// The path up to its first NUL with a-z replaced by A-Z; every other byte unchanged.
std::string MakeCacheKey(const std::string& interfacePath);
// The part of entry the cache keeps: the fields its record is made of (RecordOf: identifiers,
// strings, paths, instance id, friendly name), all else empty or as a new entry has it. A
// removal's record and the comparison of a heard arrival with the known one need no more, and
// the details, which need the rest, are kept by the pipeline beside the present record.
discovery::DeviceEntry RememberedPart(const discovery::DeviceEntry& entry);
// Stores RememberedPart(entry) under key; an entry already stored there is overwritten whole.
void RememberDevice(const std::string& key, const discovery::DeviceEntry& entry);
// The stored entry, or null when the key is absent. The pointer is valid until the cache next
// changes: callers copy what they need before they store or forget.
const discovery::DeviceEntry* FindDevice(const std::string& key);
// Erases the entry under key; an absent key changes nothing.
void ForgetDevice(const std::string& key);
void ClearKnownDevices();
// In the child of fork(): a fresh, empty cache over the old one, which is left untouched (the
// thread of the parent that used it may have been changing it).
void ForgetKnownDevicesAfterFork() noexcept;
// The number of stored entries, for tests.
std::size_t KnownDeviceCountForTesting();

}  // namespace dw
