// The Linux backend's start and stop over the system: its event source chosen and opened, the
// present devices listed from sysfs and posted into the event pipeline (dw::PostDeviceEvent), a
// thread posting every later change; and its stop. The backend seam (api/backend.h) runs it from
// the environment's choices; tests run it on a tree and a source of their own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dw::linux_system {

struct LinuxBackendOptions {
    enum class Source {
        Automatic,  // udev's monitor when udevd runs (or in a umockdev test bed), the kernel's otherwise
        Udev,
        Kernel,
    };
    std::string sysfsRoot = "/sys";
    Source source = Source::Automatic;
    // How long the start waits between opening the source and listing (tests of the start-up
    // race, DEVWATCH_LINUX_LISTING_DELAY_MS).
    std::chrono::milliseconds listingDelay{0};
    // Called on the starting thread once the source listens and before the listing starts;
    // tests change devices there to check that nothing is lost or reported twice.
    std::function<void()> beforeListing;
};

// Opens the event source (the one place where Automatic is decided), then lists the present USB
// devices, serial ports, HID nodes and capture devices, posts their arrivals in that order, and
// returns with a thread posting every later arrival and removal. The source listens before the
// listing starts, so that a device that comes or goes meanwhile is neither lost nor left behind.
// While started it returns at once. Throws std::system_error, leaving nothing started, when no
// source can be opened.
void StartLinuxBackend(const LinuxBackendOptions& options);

// Ends the event thread and forgets the known devices; events not handled yet are dropped.
// Posts nothing; the present list is the pipeline's to clear. Without a start it does nothing.
void StopLinuxBackend();

// True between a start and a stop.
bool LinuxBackendRunning();

// In the child of fork(), whose only thread is the caller: the event thread does not exist
// there. Forgets the running backend without waiting for it (its source's descriptors stay
// open, unread) and leaves the backend stopped.
void ForgetLinuxBackendAfterFork() noexcept;

}  // namespace dw::linux_system
