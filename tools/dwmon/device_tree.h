// dwmon --tree: the present devices arranged as the USB topology reads, by host controller (the
// location up to its root hub on Windows, the bus on Linux) and then by port path: each USB
// device once, at its port below the hubs it hangs on, with its identifiers, strings and classes
// (usb, hid, com COMn, capture); the devices outside USB apart. Written as text or as one nested
// JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"
#include "record_text.h"

namespace dwmon {

// A record and its location (empty when the library gave none).
struct TreeRecord {
    const UsbInfo* info = nullptr;
    std::string location;
};

// One USB device: the records that share its port path on one controller. A port that only
// leads further down (a hub the library did not list, or that the filters leave out) has no
// records.
struct TreeDevice {
    std::string portPath;              // such as "1.4.2"
    std::vector<TreeRecord> records;   // usb first, then com, hid and capture, each by path
    std::vector<TreeDevice> children;  // by port number
};

// One host controller and the devices on its root ports.
struct TreeController {
    std::string location;           // Windows: the location up to and including USBROOT(n); else empty
    std::int32_t busNumber = 0;     // Linux: the bus number; else 0
    std::vector<TreeDevice> roots;  // by root port number
};

struct DeviceTree {
    // Those named by location, in text order, then the buses by number, then the one of the
    // records whose details name neither (the unknown controller).
    std::vector<TreeController> controllers;
    std::vector<TreeRecord> other;  // records without a port path, by kind and path
};

// The controller a device's details name: on Windows (a location path such as
// PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)) the location up to and including USBROOT(n),
// on Linux its bus number; neither (both empty or 0) for the unknown controller.
TreeController ControllerOf(const devwatch_details& details);

// The controller's name as the tree shows it: its location, "bus N", or "unknown controller".
std::string ControllerName(const TreeController& controller);

// Arranges the records (which must outlive the tree). details[i], where given, belongs to
// records[i]; records without details are on the unknown controller, as are all when no
// details are given.
DeviceTree BuildDeviceTree(const std::vector<UsbInfo>& records, const std::vector<devwatch_details>& details = {});

// The tree as text lines (each ending in '\n'); UTF-8, control characters shown as '?'.
std::string TreeText(const DeviceTree& tree, const TextDecoder& decode);

// The tree as one JSON document: {"usb": [controller...], "other": [record...]}, where a
// controller is {"controller" (its name as the text shows it), "location", "busNumber",
// "devices": [device...]} and a device is {"portPath", "shown", then for a shown device
// "hubPath", "vendorId", "productId", "bcdDevice", "manufacturer", "product", "serialNumber"
// (of its usb record, else its first), then "interfaces": [record...] and "children":
// [device...]}. A record has the fields of a dwmon --json line, without "event" and "time", and
// its "location".
std::string TreeJson(const DeviceTree& tree, const TextDecoder& decode);

}  // namespace dwmon
