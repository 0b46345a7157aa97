// The record of one device node, built from the sysfs tree alone: what the kernel keeps of the
// device's descriptors, so no request reaches the device and no device is woken.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "devwatch.h"
#include "linux/portable/known_devices.h"
#include "linux/portable/sysfs_reader.h"

namespace dw::linux_backend {

// Whether a video4linux node can capture video. Sysfs does not tell; the system part asks
// udev's properties or the driver. Called with the node's device path and device node.
using VideoCaptureProbe = std::function<bool(const std::string& devpath, const std::string& devnode)>;

// The kernel subsystems the backend watches.
inline constexpr const char* kUsbSubsystem = "usb";
inline constexpr const char* kTtySubsystem = "tty";
inline constexpr const char* kHidrawSubsystem = "hidraw";
inline constexpr const char* kVideoSubsystem = "video4linux";
inline constexpr const char* kSoundSubsystem = "sound";
// Not watched, but heard: a HID device's add announces what its uevent file holds (HID_ID,
// HID_NAME) just before its hidraw node's add.
inline constexpr const char* kHidSubsystem = "hid";

// True for the name of a USB device that is not a root hub: bus, dash, ports joined by dots
// ("1-2", "3-1.4.2"). Root hubs ("usb1") and interfaces ("1-2:1.0") are not.
bool IsUsbDeviceName(const std::string& name);

// The device node a DEVNAME names, or empty when it names none below /dev. The kernel gives a
// name relative to /dev ("hidraw0", "bus/usb/001/002"), udev the absolute path ("/dev/hidraw0").
// A name that climbs out ("..", "/etc/x") or has empty or "." parts names no node of a device.
std::string NodeBelowDev(const std::string& devname);

// True for the name of an ALSA capture PCM ("pcmC1D0c").
bool IsCapturePcmName(const std::string& name);

// The KEY=value lines of a uevent file, or the fields of an event.
using Properties = std::map<std::string, std::string>;

// What a record may be built from besides the tree, so that less of the tree is read.
struct RecordHints {
    // The fields of the event that announced the node: with a DEVNAME among them they stand for
    // the node's uevent file, which the kernel fills from the same source.
    const Properties* eventProperties = nullptr;
    // The devices reported: a node below a USB device reported already takes the USB device's
    // identifiers, strings and port paths from its record instead of reading them again.
    const KnownDevices* known = nullptr;
    // The fields of the add that announced a hidraw node's HID device: they stand for the HID
    // device's uevent file (its HID_ID and HID_NAME), which is then not read.
    const Properties* hidDeviceProperties = nullptr;
};

// The record of the device at devpath in subsystem and its details, or nothing when the device
// is not one the backend reports (a root hub, a virtual tty, an 8250 placeholder port, a playback
// PCM, a video node without capture, a device gone from the tree, before or while it is read, or
// replaced by another meanwhile) or has no device node.
//
// The device node is the DEVNAME below /dev; a DEVNAME that names anything else is not the
// node's, and the node is then named as if there were none. A HID node outside USB (its HID
// device on another bus, or no USB device above it) takes its identifiers from the HID identity.
//
// The details are those of the USB device at or above the node (its kernel name as location,
// its bus number and speed, its sysfs path as parent instance id), the number of the interface
// the node hangs on, and the kernel's name for the node (HID_NAME of a HID device, the name of a
// video node, else the USB product string; a sound card's id outside USB). What cannot be read
// stays empty.
std::optional<NodeRecord> BuildDeviceRecord(const SysfsReader& sysfs, const std::string& devpath,
                                            const std::string& subsystem, const VideoCaptureProbe& isVideoCapture,
                                            const RecordHints& hints = RecordHints());

}  // namespace dw::linux_backend
