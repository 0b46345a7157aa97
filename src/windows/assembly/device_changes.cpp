// What a device change means: the known-device cache looked up once, the record chosen, the
// cache brought in step and then the event posted.
#include "windows/assembly/device_changes.h"

#include <cstring>
#include <utility>

#include "base/diagnostics.h"
#include "pipeline/device_lists.h"
#include "windows/assembly/device_record.h"
#include "windows/assembly/known_device_cache.h"
#include "windows/discovery/class_names.h"

namespace dw {

using discovery::DeviceEntry;

namespace {

// Remembers entry under its record's key and posts the arrival, with the entry's details, when
// the record is reported.
void Arrive(const DeviceEntry& entry, const DeviceRecord& record) {
    RememberDevice(KeyOf(record.info), entry);
    if (!record.arrivalReported) return;
    const DeviceDetails details = DetailsOf(entry);
    PostDeviceEvent(Arrived, record.info, &details);
}

// Forgets key, whose known entry's record is record, and posts the removal of a record of one
// of the four kinds.
void Leave(const std::string& key, const DeviceRecord& record) {
    ForgetDevice(key);
    if (record.info.type != 0) PostDeviceEvent(Removed, record.info);
}

}  // namespace

void ReportListedDevice(const DeviceEntry& entry, const platform::GUID& interfaceClass) {
    Arrive(entry, RecordOf(entry, interfaceClass));
}

void ReportHeardArrival(DeviceEntry entry, const platform::GUID& interfaceClass) {
    const DeviceRecord now = RecordOf(entry, interfaceClass);
    const std::string key = KeyOf(now.info);
    const DeviceEntry* known = FindDevice(key);
    if (known == nullptr) {
        Arrive(entry, now);
        return;
    }
    const DeviceRecord before = RecordOf(*known, interfaceClass);
    if (before.arrivalReported == now.arrivalReported && std::memcmp(&before.info, &now.info, sizeof now.info) == 0) {
        RememberDevice(key, entry);  // what the record does not show may have changed
        return;
    }
    // Another device under the known path: the old record leaves (if it was ever reported),
    // the new one arrives.
    if (before.arrivalReported) {
        Leave(key, before);
    } else {
        ForgetDevice(key);
    }
    Arrive(entry, now);
}

void ReportHeardRemoval(const std::string& path, const platform::GUID& interfaceClass) {
    const std::string key = MakeCacheKey(path);
    const DeviceEntry* known = FindDevice(key);
    if (known == nullptr) {
        DW_LOG(Info, "watcher", "removal of ", discovery::ClassName(interfaceClass), " interface ", path,
               ": not a known device, nothing reported");
        return;
    }
    DW_LOG(Info, "watcher", "removal of ", discovery::ClassName(interfaceClass), " interface ", path);
    // The record is made before the entry is forgotten; known is not used after that.
    Leave(key, RecordOf(*known, interfaceClass));
}

void ReportDeviceChange(const DeviceChange& change, std::optional<DeviceEntry> read) {
    if (change.event != Arrived) {
        ReportHeardRemoval(change.path, change.interfaceClass);
        return;
    }
    if (!read) {
        DW_LOG(Info, "watcher", "arrival of ", discovery::ClassName(change.interfaceClass), " interface ", change.path,
               ": no device of the class matches (gone again), nothing reported");
        return;
    }
    DW_LOG(Info, "watcher", "arrival of ", discovery::ClassName(change.interfaceClass), " interface ", change.path);
    ReportHeardArrival(std::move(*read), change.interfaceClass);
}

}  // namespace dw
