#include "windows/discovery/watched_classes.h"

#include <cstddef>
#include <vector>

#include "windows/discovery/host_controllers.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/interface_enumeration.h"
#include "windows/discovery/port_path_reader.h"
#include "windows/discovery/silent_devices.h"
#include "platform/interface_classes.h"

namespace dw::discovery {
namespace {

// The four listings one after another through the full listing and the full walk, the
// reference.
WatchedClassListing ListByFullWalk() {
    WatchedClassListing listing;
    listing.comPorts = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_COMPORT);
    listing.usbDevices = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_USB_DEVICE);
    listing.hidDevices = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_HID);
    listing.captureDevices = EnumerateInterfaceClass(platform::KSCATEGORY_CAPTURE);
    return listing;
}

std::vector<DeviceEntry> Take(PortPathReader& reader, const std::vector<std::size_t>& tickets) {
    std::vector<DeviceEntry> entries;
    entries.reserve(tickets.size());
    for (const std::size_t ticket : tickets) entries.push_back(reader.Take(ticket));
    return entries;
}

}  // namespace

void ForgetWhatReadsRemember() {
    ForgetSilentDevices();
    ForgetHostControllers();
}

WatchedClassListing ListWatchedClasses() {
    // Requests refused by a stop are allowed again by the start (the backend's StartWatching)
    // alone, under the start's lock: a stop that waits for a start in progress has cancelled
    // them, and a listing that lifted the refusal would make that stop wait after all. What
    // earlier reads remember is forgotten: the start reads the machine as it is now.
    ForgetWhatReadsRemember();
    const Reading reading = ChosenReading();
    if (reading == Reading::FullWalk) return ListByFullWalk();
    // One reader for the four listings: a USB device that is listed under several classes (its
    // own USB-device interface, an HID interface, a capture interface) is read from its hub
    // once, and the devices of every class are read side by side while the listing goes on.
    PortPathReader reader(PortPathReader::Controllers::Fresh, reading == Reading::OneAtATime
                                                                  ? PortPathReader::Sending::OneAtATime
                                                                  : PortPathReader::Sending::SideBySide);
    const std::vector<std::size_t> comPorts = ListInterfaceClass(platform::GUID_DEVINTERFACE_COMPORT, reader);
    const std::vector<std::size_t> usbDevices = ListInterfaceClass(platform::GUID_DEVINTERFACE_USB_DEVICE, reader);
    const std::vector<std::size_t> hidDevices = ListInterfaceClass(platform::GUID_DEVINTERFACE_HID, reader);
    const std::vector<std::size_t> captureDevices = ListInterfaceClass(platform::KSCATEGORY_CAPTURE, reader);
    reader.Finish();
    WatchedClassListing listing;
    listing.comPorts = Take(reader, comPorts);
    listing.usbDevices = Take(reader, usbDevices);
    listing.hidDevices = Take(reader, hidDevices);
    listing.captureDevices = Take(reader, captureDevices);
    return listing;
}

}  // namespace dw::discovery
