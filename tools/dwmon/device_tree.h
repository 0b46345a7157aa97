// dwmon --tree: the present devices arranged as the USB topology reads, by port path: each USB
// device once, at its port below the hubs it hangs on, with its identifiers, strings and
// classes (usb, hid, com COMn, capture); the devices outside USB apart. Written as text or as one
// nested JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devwatch.h"
#include "record_text.h"

namespace dwmon {

// One USB device: the records that share its port path. A port that only leads further down
// (a hub the library did not list, or that the filters leave out) has no records.
struct TreeDevice {
    std::string portPath;                 // such as "1.4.2"
    std::vector<const UsbInfo*> records;  // usb first, then com, hid and capture, each by path
    std::vector<TreeDevice> children;     // by port number
};

struct DeviceTree {
    std::vector<TreeDevice> roots;      // by root port number
    std::vector<const UsbInfo*> other;  // records without a port path, by kind and path
};

// Arranges the records (which must outlive the tree). The records name no controller: on a
// machine with several, devices on equal root ports share one node.
DeviceTree BuildDeviceTree(const std::vector<UsbInfo>& records);

// The tree as text lines (each ending in '\n'); UTF-8, control characters shown as '?'.
std::string TreeText(const DeviceTree& tree, const TextDecoder& decode);

// The tree as one JSON document: {"usb": [device...], "other": [record...]}, where a device is
// {"portPath", "shown", then for a shown device "hubPath", "vendorId", "productId", "bcdDevice",
// "manufacturer", "product", "serialNumber" (of its usb record, else its first), then
// "interfaces": [record...] and "children": [device...]}. A record has the fields of a
// dwmon --json line, without "event" and "time".
std::string TreeJson(const DeviceTree& tree, const TextDecoder& decode);

}  // namespace dwmon
