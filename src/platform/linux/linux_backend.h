// The entry points of the Linux backend: start watching the machine's devices, posting into
// the event pipeline (dw::PostDeviceEvent), and stop.
#pragma once

#include <functional>
#include <string>

namespace dw::platform_linux {

struct LinuxBackendOptions {
    enum class Source {
        Automatic,  // udev's monitor when udevd runs (or in a umockdev test bed), the kernel's otherwise
        Udev,
        Kernel,
    };
    std::string sysfsRoot = "/sys";
    Source source = Source::Automatic;
    // Called on the starting thread once the source listens and before the listing starts;
    // tests change devices there to check that nothing is lost or reported twice.
    std::function<void()> beforeListing;
};

// Opens the event source, then lists the present USB devices, serial ports, HID nodes and
// capture devices, posts their arrivals in that order, and returns with a thread posting every
// later arrival and removal. The source listens before the listing starts, so that a device
// that comes or goes meanwhile is neither lost nor left behind. While started it returns at
// once. Throws std::system_error, leaving nothing started, when no source can be opened.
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

}  // namespace dw::platform_linux
