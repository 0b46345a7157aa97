// The known-device cache: one process-wide ordered map from upper-cased interface path to the
// DeviceEntry that arrived under it. std::string keys compare as unsigned bytes, the shorter
// key first when one is a prefix of the other, which is the order the cache promises.
#include "windows/assembly/known_device_cache.h"

#include <map>
#include <new>

#include "base/never_destroyed.h"
#include "windows/discovery/arrived_interface.h"

namespace dw {

using discovery::DeviceEntry;

namespace {

using DeviceMap = std::map<std::string, DeviceEntry>;

// Built on first use, so that no call made during static initialisation of another file can
// meet it unconstructed, and never destroyed: a host that calls DW_Uninit from an atexit
// handler or a global destructor, and a watcher still handling a message while the process
// exits, must find it intact whatever the order in which the process ends its objects.
DeviceMap& KnownDevices() {
    static NeverDestroyed<DeviceMap> devices;
    return *devices;
}

}  // namespace

std::string MakeCacheKey(const std::string& interfacePath) { return discovery::UpperCasePath(interfacePath); }

DeviceEntry RememberedPart(const DeviceEntry& entry) {
    DeviceEntry kept;
    kept.instanceId = entry.instanceId;
    kept.friendlyName = entry.friendlyName;
    kept.interfacePath = entry.interfacePath;
    kept.portPath = entry.portPath;
    kept.serialNumber = entry.serialNumber;
    kept.manufacturer = entry.manufacturer;
    kept.product = entry.product;
    kept.bcdDevice = entry.bcdDevice;
    kept.hubPath = entry.hubPath;
    kept.vendorId = entry.vendorId;
    kept.productId = entry.productId;
    return kept;
}

void RememberDevice(const std::string& key, const DeviceEntry& entry) {
    auto& devices = KnownDevices();
    const auto found = devices.find(key);
    if (found == devices.end()) {
        devices.emplace(key, RememberedPart(entry));
    } else {
        found->second = RememberedPart(entry);  // every field replaced: nothing of the old entry survives
    }
}

const DeviceEntry* FindDevice(const std::string& key) {
    const auto& devices = KnownDevices();
    const auto found = devices.find(key);
    return found == devices.end() ? nullptr : &found->second;
}

void ForgetDevice(const std::string& key) { KnownDevices().erase(key); }

void ClearKnownDevices() { KnownDevices().clear(); }

void ForgetKnownDevicesAfterFork() noexcept { new (&KnownDevices()) DeviceMap(); }

std::size_t KnownDeviceCountForTesting() { return KnownDevices().size(); }

}  // namespace dw
