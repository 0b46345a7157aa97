#include "linux/portable/backend_core.h"

#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "linux/portable/class_listing.h"

namespace dw::linux_backend {

namespace {

bool IsWatchedSubsystem(const std::string& subsystem) {
    return subsystem == kUsbSubsystem || subsystem == kTtySubsystem || subsystem == kHidrawSubsystem ||
           subsystem == kVideoSubsystem || subsystem == kSoundSubsystem;
}

}  // namespace

BackendCore::BackendCore(SysfsReader sysfs, VideoCaptureProbe isVideoCapture, EventSink sink, PresentLister lister)
    : sysfs_(std::move(sysfs)),
      isVideoCapture_(std::move(isVideoCapture)),
      sink_(std::move(sink)),
      lister_(std::move(lister)) {}

void BackendCore::ListPresent() {
    const std::vector<ListedDevice> devices = lister_ ? lister_() : ListWatchedDevices(sysfs_);
    for (const ListedDevice& device : devices) Arrive(device.devpath, device.subsystem, nullptr);
}

void BackendCore::Handle(const Uevent& event) {
    if (event.eventsLost) {
        Resynchronize();
    } else if (event.subsystem == kHidSubsystem) {
        HearHidDevice(event);
    } else if (event.action == "add") {
        if (!IsWatchedSubsystem(event.subsystem)) return;
        if (event.subsystem == kUsbSubsystem && !event.devtype.empty() && event.devtype != "usb_device") return;
        Arrive(event.devpath, event.subsystem, &event.properties);
    } else if (event.action == "remove") {
        const auto info = known_.Forget(event.devpath);
        if (info) sink_(Removed, *info, nullptr);
    }
}

void BackendCore::HearHidDevice(const Uevent& event) {
    if (event.action == "remove") {
        hidDevices_.erase(event.devpath);
    } else if (event.action == "add") {
        Properties kept;
        for (const char* key : {"HID_ID", "HID_NAME"}) {
            const auto it = event.properties.find(key);
            if (it != event.properties.end()) kept.emplace(it->first, it->second);
        }
        hidDevices_[event.devpath] = std::move(kept);
    }
}

void BackendCore::Resynchronize() {
    hidDevices_.clear();  // what was told of them may be out of date; the tree is read
    const std::vector<ListedDevice> devices = lister_ ? lister_() : ListWatchedDevices(sysfs_);
    // Read without the known records: a USB device replaced while events were lost must not lend
    // its old identity to the nodes of the new one.
    std::map<std::string, std::optional<NodeRecord>> now;
    for (const ListedDevice& device : devices) {
        now.emplace(device.devpath, BuildDeviceRecord(sysfs_, device.devpath, device.subsystem, isVideoCapture_));
    }
    // Removals newest first, so that a device's nodes go before the device, as the kernel sends them.
    const std::vector<std::string> reported = known_.Devpaths();
    for (auto at = reported.rbegin(); at != reported.rend(); ++at) {
        const std::string& devpath = *at;
        const auto it = now.find(devpath);
        const std::optional<NodeRecord>* current = it == now.end() ? nullptr : &it->second;
        const NodeRecord* before = known_.Find(devpath);
        if (current != nullptr && current->has_value() &&
            std::memcmp(&current->value().info, &before->info, sizeof(UsbInfo)) == 0) {
            continue;  // the same device as reported
        }
        const auto info = known_.Forget(devpath);
        if (info) sink_(Removed, *info, nullptr);
    }
    for (const ListedDevice& device : devices) {
        const auto& record = now[device.devpath];
        if (!record || known_.Contains(device.devpath)) continue;
        known_.Remember(device.devpath, *record);
        sink_(Arrived, record->info, &record->details);
    }
}

void BackendCore::Arrive(const std::string& devpath, const std::string& subsystem, const Properties* eventProperties) {
    if (known_.Contains(devpath)) return;
    RecordHints hints;
    hints.eventProperties = eventProperties;
    hints.known = &known_;
    if (subsystem == kHidrawSubsystem && eventProperties != nullptr) {
        // .../0003:046D:C31C.0001/hidraw/hidraw0: the HID device two folders up.
        const auto hid = hidDevices_.find(ParentDevpath(ParentDevpath(devpath)));
        if (hid != hidDevices_.end()) hints.hidDeviceProperties = &hid->second;
    }
    const auto record = BuildDeviceRecord(sysfs_, devpath, subsystem, isVideoCapture_, hints);
    if (!record) return;
    known_.Remember(devpath, *record);
    sink_(Arrived, record->info, &record->details);
}

}  // namespace dw::linux_backend
