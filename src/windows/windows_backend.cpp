// The Windows backend: the watcher thread with its message window and device-notification
// registration, and the listing of the four interface classes through discovery, over the
// Win32 seam (the real API or the simulated machine).
#include <vector>

#include "api/backend.h"
#include "windows/assembly/device_changes.h"
#include "windows/assembly/known_device_cache.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/watched_classes.h"
#include "platform/interface_classes.h"
#include "platform/library_hold.h"
#include "platform/window_manager.h"
#include "windows/watcher/watcher.h"

namespace dw::backend {

namespace {

void ReportArrivals(const std::vector<discovery::DeviceEntry>& entries, const platform::GUID& interfaceClass) {
    for (const discovery::DeviceEntry& entry : entries) ReportListedDevice(entry, interfaceClass);
}

}  // namespace

void StartWatching() {
    // While library threads run, the library stays loaded even if the host unloads it.
    platform::HoldLibraryLoaded();
    // Requests to hubs and devices, refused since the last stop, may go out again.
    discovery::AllowRequests();
    // The watcher listens for device changes before anything is listed, and holds what it is
    // told of until the listing has been reported: a device that comes or goes while the
    // listing runs is neither missed nor left behind.
    TheWatcher().Start();
}

ListedCounts ListAndReport() {
    // Every listing is complete before the first event is reported.
    const discovery::WatchedClassListing listed = discovery::ListWatchedClasses();
    ReportArrivals(listed.usbDevices, platform::GUID_DEVINTERFACE_USB_DEVICE);
    ReportArrivals(listed.comPorts, platform::GUID_DEVINTERFACE_COMPORT);
    ReportArrivals(listed.hidDevices, platform::GUID_DEVINTERFACE_HID);
    ReportArrivals(listed.captureDevices, platform::KSCATEGORY_CAPTURE);
    ListedCounts counts;
    counts.usbDevices = listed.usbDevices.size();
    counts.comPorts = listed.comPorts.size();
    counts.hidDevices = listed.hidDevices.size();
    counts.captureDevices = listed.captureDevices.size();
    return counts;
}

void ReleaseHeldChanges() {
    // From here on the watcher's worker owns the known-device cache: the changes it held are
    // reported in order after the initial arrivals, and every later one as it comes.
    TheWatcher().ReleaseHeldChanges();
}

bool Listening() { return TheWatcher().Listening(); }

void CancelRequestsInFlight() {
    // A hub request the watcher's readers or a start in progress wait on ends now instead of at
    // its deadline, and no new one is sent until the next start allows them again.
    discovery::CancelRequestsInFlight();
}

void AllowRequests() { discovery::AllowRequests(); }

void StopWatching() {
    // Registration ended, window destroyed on the watcher thread, thread joined, worker ended,
    // class unregistered: once this returns no device-change handling can run any more, so the
    // cache may be cleared afterwards.
    TheWatcher().Stop();
}

void ForgetDevices() {
    ClearKnownDevices();
    // No library thread is left: the host may unload the library now.
    platform::ReleaseLibraryHold();
}

void ForgetAfterFork() noexcept {
    TheWatcher().ForgetAfterFork();
    discovery::ForgetRequestsAfterFork();
    // The worker may have been changing the cache as the process forked.
    ForgetKnownDevicesAfterFork();
}

}  // namespace dw::backend
