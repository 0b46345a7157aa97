#include "linux/portable/known_devices.h"

#include <algorithm>

namespace dw::linux_backend {

bool KnownDevices::Remember(const std::string& devpath, const NodeRecord& record) {
    if (!records_.emplace(devpath, record).second) return false;
    order_.push_back(devpath);
    return true;
}

std::optional<UsbInfo> KnownDevices::Forget(const std::string& devpath) {
    const auto it = records_.find(devpath);
    if (it == records_.end()) return std::nullopt;
    const UsbInfo info = it->second.info;
    records_.erase(it);
    order_.erase(std::find(order_.begin(), order_.end(), devpath));
    return info;
}

const NodeRecord* KnownDevices::Find(const std::string& devpath) const {
    const auto it = records_.find(devpath);
    return it == records_.end() ? nullptr : &it->second;
}

std::vector<std::string> KnownDevices::Devpaths() const { return order_; }

bool KnownDevices::Contains(const std::string& devpath) const { return records_.find(devpath) != records_.end(); }

}  // namespace dw::linux_backend
