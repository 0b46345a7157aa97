// One kernel event about a device, as the kernel's uevent socket or udev's monitor reports it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace dw::linux_backend {

struct Uevent {
    std::string action;                             // add, remove, change, bind, unbind, move, ...
    std::string devpath;                            // /devices/...
    std::string subsystem;                          // usb, tty, hidraw, video4linux, sound, ...
    std::string devtype;                            // usb_device, usb_interface, ...; often empty
    std::map<std::string, std::string> properties;  // every KEY=value of the message
    // Set instead of the above when the source lost events (its buffer overflowed): what it
    // would have told is unknown, so the backend compares the tree with what it has reported.
    bool eventsLost = false;
};

// The marker a source returns after losing events.
inline Uevent EventsLostMarker() {
    Uevent marker;
    marker.eventsLost = true;
    return marker;
}

// Reads a message of the kernel's uevent socket: "action@devpath" followed by NUL-separated
// KEY=value fields. Nothing when the text is not such a message (udev's own messages on the
// same socket family begin with "libudev" and are not) or lacks ACTION, DEVPATH or SUBSYSTEM.
std::optional<Uevent> ParseKernelUevent(const char* data, std::size_t size);

}  // namespace dw::linux_backend
