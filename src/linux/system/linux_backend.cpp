// The Linux backend: sysfs for the records, udev's monitor or the kernel's uevents for the
// changes. Its start opens the event source before it lists, posts the listing's arrivals and
// only then starts the thread that posts the changes, so the changes are held in the source, and
// then in the pipeline's queue until the dispatcher runs, and always come after the listing. It
// implements the backend seam (api/backend.h) for libdevwatch.so.
#include "linux/system/linux_backend.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "api/backend.h"
#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/thread_annotations.h"
#include "devwatch.h"
#include "linux/portable/backend_runner.h"
#include "linux/system/kernel_uevent_source.h"
#include "linux/system/posix_sysfs_files.h"
#include "linux/system/udev_enumeration.h"
#include "linux/system/udev_monitor_source.h"
#include "linux/system/video_capture_probe.h"
#include "pipeline/device_lists.h"
#include "pipeline/wake_signal.h"
#include "platform/library_hold.h"

namespace dw::linux_system {

namespace {

using Source = LinuxBackendOptions::Source;

CheckedMutex g_lock;
std::unique_ptr<linux_backend::BackendRunner> g_runner DW_GUARDED_BY(g_lock);

// Automatic is udev's monitor when udevd announces devices (or a umockdev test bed does), the
// kernel's uevents otherwise.
bool UsesUdev(Source source) {
    return source == Source::Udev || (source == Source::Automatic && UdevAnnouncesDevices());
}

}  // namespace

void StartLinuxBackend(const LinuxBackendOptions& options) {
    CheckedLock hold(g_lock);
    if (g_runner) return;

    const bool useUdev = UsesUdev(options.source);
    std::unique_ptr<linux_backend::EventSource> source;
    if (useUdev) {
        source = std::make_unique<UdevMonitorSource>();
    } else {
        source = std::make_unique<KernelUeventSource>();
    }
    const std::chrono::milliseconds delay = options.listingDelay;
    DW_LOG(Info, "start", "listening to ", useUdev ? "udev's monitor" : "the kernel's uevents",
           "; listing the present devices", delay.count() > 0 ? LogText(" in ", delay.count(), " ms") : std::string());
    // udev enumerates the system's own tree; a tree elsewhere (tests) is scanned directly.
    linux_backend::PresentLister lister;
    linux_backend::SysfsReader sysfs(options.sysfsRoot, PosixSysfsFiles());
    if (useUdev && sysfs.Root() == "/sys") lister = EnumerateWithUdev;
    auto core = std::make_unique<linux_backend::BackendCore>(
        std::move(sysfs), MakeVideoCaptureProbe(useUdev),
        [](NotifyEvent event, const UsbInfo& info, const DeviceDetails* details) {
            PostDeviceEvent(event, info, details);
        },
        std::move(lister));
    const std::function<void()> beforeListing = [delay, then = options.beforeListing] {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (then) then();
    };
    g_runner = std::make_unique<linux_backend::BackendRunner>(std::move(core), std::move(source), beforeListing);
    // While it has nothing to deliver, the dispatcher's thread waits for the source itself.
    TheWakeSignal().LendIdleWork(g_runner.get());
}

void StopLinuxBackend() {
    // The lock is held until the thread has ended, so that a start that follows never runs
    // beside the old thread. Neither the thread nor the dispatcher takes this lock.
    CheckedLock hold(g_lock);
    if (!g_runner) return;
    TheWakeSignal().LendIdleWork(nullptr);  // returns once the dispatcher is out of it
    g_runner->Stop();
    g_runner.reset();
}

// Made afresh over the old ones, which are left untouched: a thread of the parent may have held
// the lock, and the runner's thread cannot be joined here (nor its handle destroyed).
void ForgetLinuxBackendAfterFork() noexcept DW_NO_THREAD_SAFETY_ANALYSIS {
    new (&g_lock) CheckedMutex();
    new (&g_runner) std::unique_ptr<linux_backend::BackendRunner>();
}

bool LinuxBackendRunning() {
    CheckedLock hold(g_lock);
    return g_runner != nullptr;
}

}  // namespace dw::linux_system

namespace dw::backend {

namespace {

using linux_system::LinuxBackendOptions;

// DEVWATCH_LINUX_SOURCE names the event source: "udev" or "kernel"; unset or empty lets the
// backend choose (StartLinuxBackend). Any other value is an error of the start.
LinuxBackendOptions::Source SourceFromEnvironment() {
    const char* value = std::getenv("DEVWATCH_LINUX_SOURCE");
    if (value == nullptr || *value == '\0') return LinuxBackendOptions::Source::Automatic;
    if (std::strcmp(value, "udev") == 0) return LinuxBackendOptions::Source::Udev;
    if (std::strcmp(value, "kernel") == 0) return LinuxBackendOptions::Source::Kernel;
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
void StartWatching() { platform::HoldLibraryLoaded(); }

ListedCounts ListAndReport() {
    LinuxBackendOptions options;
    options.source = SourceFromEnvironment();
    options.listingDelay = ListingDelayFromEnvironment();
    linux_system::StartLinuxBackend(options);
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

bool Listening() { return linux_system::LinuxBackendRunning(); }

// No request goes to a device on Linux: the records are the kernel's copies in sysfs.
void CancelRequestsInFlight() {}
void AllowRequests() {}

void StopWatching() { linux_system::StopLinuxBackend(); }

// StopLinuxBackend has forgotten the known devices already. No library thread is left: the
// host may unload the library now.
void ForgetDevices() { platform::ReleaseLibraryHold(); }

void ForgetAfterFork() noexcept { linux_system::ForgetLinuxBackendAfterFork(); }

}  // namespace dw::backend
