// The Linux backend's decisions, without threads or system calls: which present devices are
// reported at start-up, what an event from the kernel means for the devices reported, and the
// records that go with them.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "devwatch.h"
#include "linux/portable/class_listing.h"
#include "linux/portable/device_record.h"
#include "linux/portable/known_devices.h"
#include "linux/portable/sysfs_reader.h"
#include "linux/portable/uevent_message.h"
#include "pipeline/device_details.h"

namespace dw::linux_backend {

// Where arrivals and removals go: dw::PostDeviceEvent in the library, a list in the tests. An
// arrival comes with the details read with its record; a removal with none (null).
using EventSink = std::function<void(NotifyEvent event, const UsbInfo& info, const DeviceDetails* details)>;

// The candidates of the start-up listing, in start-up order (see ListWatchedDevices).
using PresentLister = std::function<std::vector<ListedDevice>()>;

class BackendCore {
public:
    // Without a lister the start-up listing reads the sysfs tree's class folders.
    BackendCore(SysfsReader sysfs, VideoCaptureProbe isVideoCapture, EventSink sink, PresentLister lister = nullptr);

    // Posts an arrival for every present device of the watched classes, in start-up order, and
    // remembers each.
    void ListPresent();

    // An add of a watched node not reported yet posts its arrival (an add of one listed at
    // start-up, reported again by a source that was listening already, changes nothing); a
    // remove of a reported node posts its removal with the arrival's record. Every other
    // action, and every event about a node not reported, changes nothing.
    void Handle(const Uevent& event);

    // After lost events: posts a removal for every reported device that is gone or is now a
    // different device (its record changed), then an arrival for every present device not
    // reported, in start-up order. An event with eventsLost set calls it.
    void Resynchronize();

    // Forgets every device, posting nothing.
    void Clear() noexcept {
        known_.Clear();
        hidDevices_.clear();
    }

    // The devices reported and not yet removed, for tests.
    const KnownDevices& KnownForTesting() const noexcept { return known_; }

private:
    // eventProperties: the fields of the add being handled; null for a listing.
    void Arrive(const std::string& devpath, const std::string& subsystem, const Properties* eventProperties);
    // A HID device's add or remove: what its add announced is kept for its hidraw node's add.
    void HearHidDevice(const Uevent& event);

    SysfsReader sysfs_;
    VideoCaptureProbe isVideoCapture_;
    EventSink sink_;
    PresentLister lister_;
    KnownDevices known_;
    // HID devices by device path, with the HID_ID and HID_NAME their add announced; forgotten at
    // their remove, and whenever the tree is read whole again.
    std::map<std::string, Properties> hidDevices_;
};

}  // namespace dw::linux_backend
