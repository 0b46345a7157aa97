// The devices the backend has reported as arrived and not yet as removed, by sysfs device path,
// with the record of their arrival and its details: once a device is gone from sysfs, its
// removal can only be told from what was known of it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devwatch.h"
#include "pipeline/device_details.h"

namespace dw::linux_backend {

// A node's record and the details read with it.
struct NodeRecord {
    UsbInfo info;
    DeviceDetails details;
};

class KnownDevices {
public:
    // Remembers the arrival of devpath; false (and nothing changes) when it is known.
    bool Remember(const std::string& devpath, const NodeRecord& record);

    // Forgets devpath and returns the record it arrived with, or nothing when unknown.
    std::optional<UsbInfo> Forget(const std::string& devpath);

    bool Contains(const std::string& devpath) const;
    // What devpath arrived with, or null; valid until the next change.
    const NodeRecord* Find(const std::string& devpath) const;
    // Every known device path, in arrival order.
    std::vector<std::string> Devpaths() const;
    std::size_t Size() const noexcept { return records_.size(); }
    void Clear() noexcept {
        records_.clear();
        order_.clear();
    }

private:
    std::map<std::string, NodeRecord> records_;
    std::vector<std::string> order_;  // arrival order of the keys of records_
};

}  // namespace dw::linux_backend
