// The backend below the exports: where the devices of the four watched classes are listed and
// where their changes are watched. The api layer sequences a start and a stop over it and keeps
// everything shared above it (the pipeline, the dispatcher, the exports, the record). Each
// library links exactly one implementation: the Windows one (src/windows: the
// watcher and discovery over the Win32 seam, on the real API or the simulated machine) or the
// Linux one (src/linux/system: sysfs and udev or the kernel's uevents).
//
// A start is StartWatching, ListAndReport, (the api starts the dispatcher,) ReleaseHeldChanges.
// A stop is CancelRequestsInFlight (DW_Uninit only), StopWatching, (the api stops the
// dispatcher,) ForgetDevices. Each step of a stop finds out for itself whether it has anything
// to do, so that a stop also takes down a start that failed part-way.
#pragma once

#include <cstddef>

namespace dw::backend {

// How many devices of each class a start's listing reported.
struct ListedCounts {
    std::size_t usbDevices = 0;
    std::size_t comPorts = 0;
    std::size_t hidDevices = 0;
    std::size_t captureDevices = 0;
};

// Keeps the library loaded while its threads run and starts listening for device changes,
// holding what it hears until ReleaseHeldChanges (Windows: the watcher's worker). Throws on a
// failure (a thread that could not be created).
void StartWatching();

// Lists the present devices of the watched classes and posts an arrival for each into the
// pipeline, every listing complete before the first is posted. A backend whose event source
// comes with its listing (Linux) opens the source first, so that nothing that happens during
// the listing is lost, and throws when no source can be opened.
ListedCounts ListAndReport();

// From here on changes are handled as they come, after the ones held since StartWatching.
void ReleaseHeldChanges();

// True when the start's watching listens for device changes; false when it could not register,
// in which case the next DW_Init starts again.
bool Listening();

// A request to a device that a stop would wait for ends now, and none goes out until the next
// StartWatching. DW_Uninit calls it before it waits for a start in progress, so that the start's
// requests end as well, and once more after.
void CancelRequestsInFlight();

// Lets requests to devices go out again after a CancelRequestsInFlight whose stop did not
// happen (the library was referenced again meanwhile), without a new StartWatching.
void AllowRequests();

// Stops listening and ends the backend's threads: no device change is handled after it returns.
void StopWatching();

// Forgets the devices the backend has reported (the details removals carry) and lets the
// library be unloaded again. Called once no backend thread and no dispatcher is left.
void ForgetDevices();

// In the child of fork() (POSIX), whose only thread is the caller: the backend's threads do
// not exist there. Forgets them without waiting and leaves the backend stopped, so that the
// next stop finds nothing to wait for and the next start starts afresh.
void ForgetAfterFork() noexcept;

}  // namespace dw::backend
