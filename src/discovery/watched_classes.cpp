#include "discovery/watched_classes.h"

#include "discovery/interface_enumeration.h"
#include "discovery/usb_tree_reader.h"
#include "platform/interface_classes.h"

namespace dw::discovery {

WatchedClassListing ListWatchedClasses() {
    // Requests refused by a stop are allowed again by the start (the backend's StartWatching)
    // alone, under the start's lock: a stop that waits for a start in progress has cancelled
    // them, and a listing that lifted the refusal would make that stop wait after all.
    // One reader for the four listings: a USB device that is listed under several classes (its
    // own USB-device interface, an HID interface, a capture interface) is read from its hub once.
    UsbTreeReader reader;
    WatchedClassListing listing;
    listing.comPorts = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_COMPORT, reader);
    listing.usbDevices = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_USB_DEVICE, reader);
    listing.hidDevices = EnumerateInterfaceClass(platform::GUID_DEVINTERFACE_HID, reader);
    listing.captureDevices = EnumerateInterfaceClass(platform::KSCATEGORY_CAPTURE, reader);
    return listing;
}

}  // namespace dw::discovery
