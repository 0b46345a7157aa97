// The devices the backend has reported as arrived and not yet as removed, by sysfs device path,
// with the record of their arrival: once a device is gone from sysfs, its removal can only be
// told from what was known of it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devwatch.h"

namespace dw::linux_backend {

class KnownDevices {
public:
    // Remembers the arrival record of devpath; false (and nothing changes) when it is known.
    bool Remember(const std::string& devpath, const UsbInfo& info);

    // Forgets devpath and returns the record it arrived with, or nothing when unknown.
    std::optional<UsbInfo> Forget(const std::string& devpath);

    bool Contains(const std::string& devpath) const;
    // The record devpath arrived with, or null; valid until the next change.
    const UsbInfo* Find(const std::string& devpath) const;
    // Every known device path, in arrival order.
    std::vector<std::string> Devpaths() const;
    std::size_t Size() const noexcept { return records_.size(); }
    void Clear() noexcept {
        records_.clear();
        order_.clear();
    }

private:
    std::map<std::string, UsbInfo> records_;
    std::vector<std::string> order_;  // arrival order of the keys of records_
};

}  // namespace dw::linux_backend
