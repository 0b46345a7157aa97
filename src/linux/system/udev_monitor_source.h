// udev's device events, read from its monitor: the source where udevd runs, so that the
// backend hears of a device once udev has set it up (its node made, its permissions set).
#pragma once

#include <memory>
#include <optional>

#include "linux/portable/event_source.h"

struct udev;
struct udev_monitor;

namespace dw::linux_system {

class UdevMonitorSource final : public linux_backend::EventSource {
public:
    // Makes the monitor for the watched subsystems and starts receiving. Throws
    // std::system_error when libudev cannot make it.
    UdevMonitorSource();
    ~UdevMonitorSource() override;

    std::optional<linux_backend::Uevent> TakeReady() override;
    std::unique_ptr<linux_backend::SourceWaiter> NewWaiter(linux_backend::SourceWaiter::Wakes wakes) override;

private:
    udev* udev_;
    udev_monitor* monitor_;
};

// True when device events come from udev: udevd runs on this system (its control socket is
// there), or the process runs in a umockdev test bed (UMOCKDEV_DIR is set), which sends its
// events as udevd does and none as the kernel does.
bool UdevAnnouncesDevices();

}  // namespace dw::linux_system
