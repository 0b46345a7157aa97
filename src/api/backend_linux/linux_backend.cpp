// The Linux backend: sysfs for the records, udev's monitor or the kernel's uevents for the
// changes (src/platform/linux). Its start opens the event source before it lists, posts the
// listing's arrivals and only then starts the thread that posts the changes, so the changes are
// held in the source, and then in the pipeline's queue until the dispatcher runs, and always
// come after the listing.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "api/backend.h"
#include "base/diagnostics.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/linux/library_hold.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/udev_monitor_source.h"

namespace dw::backend {

namespace {

using Options = platform_linux::LinuxBackendOptions;

// DEVWATCH_LINUX_SOURCE names the event source: "udev" or "kernel"; unset or empty lets the
// backend choose (udev's monitor when udevd runs or in a umockdev test bed). Any other value is
// an error of the start.
Options::Source SourceFromEnvironment() {
    const char* value = std::getenv("DEVWATCH_LINUX_SOURCE");
    if (value == nullptr || *value == '\0') return Options::Source::Automatic;
    if (std::strcmp(value, "udev") == 0) return Options::Source::Udev;
    if (std::strcmp(value, "kernel") == 0) return Options::Source::Kernel;
    DW_LOG(Error, "start", "DEVWATCH_LINUX_SOURCE is '", value, "': expected udev or kernel");
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "DEVWATCH_LINUX_SOURCE must be udev or kernel");
}

// DEVWATCH_LINUX_LISTING_DELAY_MS, for tests of the start-up race: how long the start waits
// between opening the event source and listing (0 to 10000 ms; unset, empty or anything else:
// no wait).
std::chrono::milliseconds ListingDelayFromEnvironment() {
    const char* value = std::getenv("DEVWATCH_LINUX_LISTING_DELAY_MS");
    if (value == nullptr || *value == '\0') return std::chrono::milliseconds(0);
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (*end != '\0' || ms < 0 || ms > 10000) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(ms);
}

}  // namespace

// While the backend's and the dispatcher's threads run, the library stays loaded even if the
// host unloads it.
void StartWatching() { platform_linux::HoldLibraryLoaded(); }

ListedCounts ListAndReport() {
    Options options;
    options.source = SourceFromEnvironment();
    if (options.source == Options::Source::Automatic)
        options.source = platform_linux::UdevAnnouncesDevices() ? Options::Source::Udev : Options::Source::Kernel;
    const char* const sourceName = options.source == Options::Source::Udev ? "udev's monitor" : "the kernel's uevents";
    const std::chrono::milliseconds delay = ListingDelayFromEnvironment();
    options.beforeListing = [sourceName, delay] {
        DW_LOG(Info, "start", "listening to ", sourceName, "; listing the present devices",
               delay.count() > 0 ? LogText(" in ", delay.count(), " ms") : std::string());
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    };
    platform_linux::StartLinuxBackend(options);
    ListedCounts counts;
    // The present list holds the listing (and whatever the event thread has posted since).
    for (const UsbInfo& info : PresentDevicesSnapshot()) {
        if (info.type == UsbDevice) ++counts.usbDevices;
        if (info.type == ComPort) ++counts.comPorts;
        if (info.type == HidDevice) ++counts.hidDevices;
        if (info.type == CaptureDevice) ++counts.captureDevices;
    }
    return counts;
}

void ReleaseHeldChanges() {}

bool Listening() { return platform_linux::LinuxBackendRunning(); }

// No request goes to a device on Linux: the records are the kernel's copies in sysfs.
void CancelRequestsInFlight() {}
void AllowRequests() {}

void StopWatching() { platform_linux::StopLinuxBackend(); }

// StopLinuxBackend has forgotten the known devices already. No library thread is left: the
// host may unload the library now.
void ForgetDevices() { platform_linux::ReleaseLibraryHold(); }

void ForgetAfterFork() noexcept { platform_linux::ForgetLinuxBackendAfterFork(); }

}  // namespace dw::backend
