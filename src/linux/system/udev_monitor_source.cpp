#include "linux/system/udev_monitor_source.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "linux/portable/device_record.h"
#include "linux/system/wake_pipe.h"

namespace dw::linux_system {

namespace {

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

[[noreturn]] void ThrowUdevError(const char* what) {
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), what);
}

}  // namespace

bool UdevAnnouncesDevices() {
    if (access("/run/udev/control", F_OK) == 0) return true;
    // A umockdev test bed emits its devices' events in udev's format only, as udevd would.
    const char* testBed = std::getenv("UMOCKDEV_DIR");
    return testBed != nullptr && *testBed != '\0';
}

UdevMonitorSource::UdevMonitorSource() : udev_(udev_new()), monitor_(nullptr) {
    if (udev_ == nullptr) ThrowUdevError("udev_new");
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) {
        udev_unref(udev_);
        ThrowUdevError("udev_monitor_new_from_netlink");
    }
    const char* const subsystems[] = {linux_backend::kUsbSubsystem,    linux_backend::kTtySubsystem,
                                      linux_backend::kHidrawSubsystem, linux_backend::kVideoSubsystem,
                                      linux_backend::kSoundSubsystem,  linux_backend::kHidSubsystem};
    bool ok = true;
    for (const char* subsystem : subsystems) {
        ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) >= 0;
    }
    ok = ok && udev_monitor_enable_receiving(monitor_) >= 0;
    if (!ok) {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
        ThrowUdevError("udev monitor");
    }
    // A large receive buffer, so that a burst is not lost; refused without privilege, which
    // leaves the system's size.
    udev_monitor_set_receive_buffer_size(monitor_, 8 * 1024 * 1024);
}

UdevMonitorSource::~UdevMonitorSource() {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
}

std::optional<linux_backend::Uevent> UdevMonitorSource::TakeReady() {
    // The monitor's socket does not block: nothing there gives null with EAGAIN.
    errno = 0;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) {
        // The socket overflowed: events were lost, the backend compares the tree with what it
        // has reported. Otherwise nothing whole was there, or a message was refused.
        if (errno == ENOBUFS) return linux_backend::EventsLostMarker();
        return std::nullopt;
    }
    linux_backend::Uevent event;
    try {
        event.action = OrEmpty(udev_device_get_action(device));
        event.devpath = OrEmpty(udev_device_get_devpath(device));
        event.subsystem = OrEmpty(udev_device_get_subsystem(device));
        event.devtype = OrEmpty(udev_device_get_devtype(device));
        for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            event.properties[OrEmpty(udev_list_entry_get_name(entry))] = OrEmpty(udev_list_entry_get_value(entry));
        }
    } catch (...) {
        udev_device_unref(device);
        throw;
    }
    udev_device_unref(device);
    if (event.action.empty() || event.devpath.empty()) return std::nullopt;
    return event;
}

std::unique_ptr<linux_backend::SourceWaiter> UdevMonitorSource::NewWaiter(linux_backend::SourceWaiter::Wakes wakes) {
    return std::make_unique<DescriptorWaiter>(udev_monitor_get_fd(monitor_), wakes);
}

}  // namespace dw::linux_system
