#include "platform/linux/linux_backend.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "base/checked_mutex.h"
#include "linux/backend_runner.h"
#include "pipeline/device_lists.h"
#include "pipeline/wake_signal.h"
#include "platform/linux/kernel_uevent_source.h"
#include "platform/linux/posix_sysfs_files.h"
#include "platform/linux/udev_enumeration.h"
#include "platform/linux/udev_monitor_source.h"
#include "platform/linux/video_capture_probe.h"

namespace dw::platform_linux {

namespace {

CheckedMutex g_lock;
std::unique_ptr<linux_backend::BackendRunner> g_runner;  // guarded by g_lock

}  // namespace

void StartLinuxBackend(const LinuxBackendOptions& options) {
    std::lock_guard<CheckedMutex> hold(g_lock);
    if (g_runner) return;

    const bool useUdev = options.source == LinuxBackendOptions::Source::Udev ||
                         (options.source == LinuxBackendOptions::Source::Automatic && UdevAnnouncesDevices());
    std::unique_ptr<linux_backend::EventSource> source;
    if (useUdev) {
        source = std::make_unique<UdevMonitorSource>();
    } else {
        source = std::make_unique<KernelUeventSource>();
    }
    // udev enumerates the system's own tree; a tree elsewhere (tests) is scanned directly.
    linux_backend::PresentLister lister;
    linux_backend::SysfsReader sysfs(options.sysfsRoot, PosixSysfsFiles());
    if (useUdev && sysfs.Root() == "/sys") lister = EnumerateWithUdev;
    auto core = std::make_unique<linux_backend::BackendCore>(
        std::move(sysfs), MakeVideoCaptureProbe(useUdev),
        [](NotifyEvent event, const UsbInfo& info) { PostDeviceEvent(event, info); }, std::move(lister));
    g_runner = std::make_unique<linux_backend::BackendRunner>(std::move(core), std::move(source),
                                                              options.beforeListing);
    // While it has nothing to deliver, the dispatcher's thread waits for the source itself.
    TheWakeSignal().LendIdleWork(g_runner.get());
}

void StopLinuxBackend() {
    // The lock is held until the thread has ended, so that a start that follows never runs
    // beside the old thread. Neither the thread nor the dispatcher takes this lock.
    std::lock_guard<CheckedMutex> hold(g_lock);
    if (!g_runner) return;
    TheWakeSignal().LendIdleWork(nullptr);  // returns once the dispatcher is out of it
    g_runner->Stop();
    g_runner.reset();
}

void ForgetLinuxBackendAfterFork() noexcept {
    // Made afresh over the old ones, which are left untouched: a thread of the parent may have
    // held the lock, and the runner's thread cannot be joined here (nor its handle destroyed).
    new (&g_lock) CheckedMutex();
    new (&g_runner) std::unique_ptr<linux_backend::BackendRunner>();
}

bool LinuxBackendRunning() {
    std::lock_guard<CheckedMutex> hold(g_lock);
    return g_runner != nullptr;
}

}  // namespace dw::platform_linux
