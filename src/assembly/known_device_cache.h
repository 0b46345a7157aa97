// Every arrived device interface by its upper-cased path, so that a removal can be reported
// with the details known at arrival. No lock: used by one thread at a time (start-up, then the
// watcher thread; shut-down clears it once the watcher has stopped).
#pragma once

#include <string>

#include "discovery/device_entry.h"

namespace dw {

// The path up to its first NUL with a-z replaced by A-Z; every other byte unchanged.
std::string MakeCacheKey(const std::string& interfacePath);
void RememberDevice(const std::string& key, const DeviceEntry& entry);
// The stored entry, or null when the key is absent.
const DeviceEntry* FindDevice(const std::string& key);
void ForgetDevice(const std::string& key);
void ClearKnownDevices();
std::size_t KnownDeviceCount();

}  // namespace dw
