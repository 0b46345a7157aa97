#include "linux/portable/device_record.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "linux/portable/record_text.h"

namespace dw::linux_backend {

namespace {

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// True when text[from, to) is named like a USB device: bus, dash, ports joined by dots.
bool LooksLikeUsbDeviceName(const std::string& text, std::size_t from, std::size_t to) {
    const std::size_t dash = text.find('-', from);
    if (dash == std::string::npos || dash >= to || !AllDigits(text, from, dash)) return false;
    std::size_t at = dash + 1;
    while (true) {
        std::size_t dot = text.find('.', at);
        if (dot == std::string::npos || dot > to) dot = to;
        if (!AllDigits(text, at, dot)) return false;
        if (dot == to) return true;
        at = dot + 1;
    }
}

// A four-digit hexadecimal attribute such as idVendor ("0627"); 0 when it is anything else.
std::uint16_t ParseHex16(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 4) return 0;
    unsigned value = 0;
    for (const char c : *text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isxdigit(byte)) return 0;
        const unsigned digit = std::isdigit(byte) ? static_cast<unsigned>(byte - '0')
                                                  : static_cast<unsigned>(std::tolower(byte) - 'a' + 10);
        value = value * 16U + digit;
    }
    return static_cast<std::uint16_t>(value);
}

// A small decimal attribute such as busnum; nothing when it is not one.
std::optional<unsigned> ParseDecimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 6 || !AllDigits(*text, 0, text->size())) return std::nullopt;
    return static_cast<unsigned>(std::stoul(*text));
}

// Whether every file and folder a record was read from was there. One that was not may be one
// the device lacks (many have no serial number) or one it lost while it was read (unplugged):
// only then must the record's folders be looked at again to tell the two apart.
struct Reading {
    bool whole = true;

    std::optional<std::string> Attribute(const SysfsFolder& folder, const char* name) {
        auto value = SysfsReader::ReadAttribute(folder, name);
        if (!value) whole = false;
        return value;
    }
    Properties Uevent(const SysfsFolder& folder) {
        Properties lines = SysfsReader::ReadUevent(folder);
        if (lines.empty()) whole = false;  // every device's uevent file has lines
        return lines;
    }
    std::unique_ptr<SysfsFolder> Open(const SysfsReader& sysfs, const std::string& devpath) {
        auto folder = sysfs.OpenDevice(devpath);
        if (!folder) whole = false;
        return folder;
    }
};

}  // namespace

std::string NodeBelowDev(const std::string& devname) {
    static const std::string kDev = "/dev/";
    std::string relative = devname;
    if (!relative.empty() && relative[0] == '/') {
        if (relative.compare(0, kDev.size(), kDev) != 0) return std::string();
        relative.erase(0, kDev.size());
    }
    if (relative.empty()) return std::string();
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = relative.find('/', from);
        const std::string part = relative.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.empty() || part == "." || part == "..") return std::string();
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return kDev + relative;
}

namespace {

// The device node of a device: its DEVNAME below /dev, or fallback when it names none.
std::string DeviceNode(const Properties& uevent, const std::string& fallback) {
    const auto it = uevent.find("DEVNAME");
    if (it == uevent.end()) return fallback;
    const std::string node = NodeBelowDev(it->second);
    return node.empty() ? fallback : node;
}

// The node of a USB device without a DEVNAME: /dev/bus/usb/BBB/DDD.
std::string UsbDeviceNodeFromNumbers(const SysfsFolder& device, Reading& reading) {
    const auto bus = ParseDecimal(reading.Attribute(device, "busnum"));
    const auto number = ParseDecimal(reading.Attribute(device, "devnum"));
    if (!bus || !number || *bus >= 1000 || *number >= 1000) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", *bus, *number);
    return text;
}

bool SaysUsbDevice(const Properties& uevent) {
    const auto type = uevent.find("DEVTYPE");
    return type != uevent.end() && type->second == "usb_device";
}

// The identifiers a USB device's uevent lines give: PRODUCT=vendor/product/release, each in
// hexadecimal without leading zeros ("627/1/0"), written by the kernel from the same device
// descriptor as the idVendor, idProduct and bcdDevice attributes. Nothing when the line is
// missing or is not three such numbers.
std::optional<std::vector<unsigned long>> ProductLine(const Properties& uevent);

// The DEVWATCH_SPEED_ value of a USB device's speed attribute, in Mbit/s as the kernel writes
// it: "1.5", "12", "480", "5000", then "10000" and "20000" (10 Gbit/s or more, and any faster
// rate a newer kernel may write); anything else (a wireless USB "53.3-480", "unknown") is unknown.
std::int32_t BusSpeed(const std::optional<std::string>& speed) {
    if (!speed) return DEVWATCH_SPEED_UNKNOWN;
    if (*speed == "1.5") return DEVWATCH_SPEED_LOW;
    if (*speed == "12") return DEVWATCH_SPEED_FULL;
    if (*speed == "480") return DEVWATCH_SPEED_HIGH;
    if (*speed == "5000") return DEVWATCH_SPEED_SUPER;
    const auto rate = ParseDecimal(speed);
    return rate && *rate >= 10000 ? DEVWATCH_SPEED_SUPER_PLUS : DEVWATCH_SPEED_UNKNOWN;
}

// The bus a USB device is on: BUSNUM of its uevent lines (for an event, the BUSNUM it carries),
// which the kernel writes from the same number as the busnum attribute, else that attribute;
// 0 when neither is a number.
std::int32_t BusNumber(const SysfsFolder& device, const Properties& uevent, Reading& reading) {
    const auto line = uevent.find("BUSNUM");
    std::optional<unsigned> number;
    if (line != uevent.end()) number = ParseDecimal(line->second);
    if (!number) number = ParseDecimal(reading.Attribute(device, "busnum"));
    return number ? static_cast<std::int32_t>(*number) : 0;
}

// Identifiers, strings and port chain of the USB device at usbDevpath, and its part of the
// details: the identifiers from its uevent lines where they hold them (one file fewer to read for
// each), else from their attributes; the strings, the speed and the bus from its folder.
void FillFromUsbDevice(NodeRecord& record, const SysfsFolder& device, const Properties& uevent,
                       const std::string& usbDevpath, Reading& reading) {
    UsbInfo& info = record.info;
    if (const auto product = ProductLine(uevent)) {
        info.vendorId = static_cast<std::uint16_t>((*product)[0]);
        info.productId = static_cast<std::uint16_t>((*product)[1]);
        info.bcdDevice = static_cast<std::uint16_t>((*product)[2]);
    } else {
        info.vendorId = ParseHex16(reading.Attribute(device, "idVendor"));
        info.productId = ParseHex16(reading.Attribute(device, "idProduct"));
        info.bcdDevice = ParseHex16(reading.Attribute(device, "bcdDevice"));
    }
    const auto text = [&](const char* name) { return ValidUtf8(reading.Attribute(device, name).value_or("")); };
    const std::string product = text("product");
    CopyTextField(info.manufacturer, text("manufacturer"));
    CopyTextField(info.product, product);
    CopyTextField(info.serialNumber, text("serial"));

    // "1-2.3": port path "2.3" below the root hub of bus 1, on the hub at port path "2".
    const std::string name = BaseName(usbDevpath);
    const std::string ports = name.substr(name.find('-') + 1);
    const std::size_t dot = ports.rfind('.');
    CopyTextField(info.portPath, ports);
    CopyTextField(info.hubPath, dot == std::string::npos ? std::string() : ports.substr(0, dot));

    DeviceDetails& details = record.details;
    details.location = ValidUtf8(name);
    details.busNumber = BusNumber(device, uevent, reading);
    details.busSpeed = BusSpeed(reading.Attribute(device, "speed"));
    details.parentInstanceId = ValidUtf8("/sys" + usbDevpath);
    details.friendlyName = product;
}

// The same fields, taken from what the USB device was reported with: a device keeps its
// descriptors while it stays at its path, so its nodes need not read them again.
void FillFromUsbRecord(NodeRecord& record, const NodeRecord& usb) {
    UsbInfo& info = record.info;
    info.vendorId = usb.info.vendorId;
    info.productId = usb.info.productId;
    info.bcdDevice = usb.info.bcdDevice;
    std::memcpy(info.manufacturer, usb.info.manufacturer, sizeof info.manufacturer);
    std::memcpy(info.product, usb.info.product, sizeof info.product);
    std::memcpy(info.serialNumber, usb.info.serialNumber, sizeof info.serialNumber);
    std::memcpy(info.portPath, usb.info.portPath, sizeof info.portPath);
    std::memcpy(info.hubPath, usb.info.hubPath, sizeof info.hubPath);
    record.details.location = usb.details.location;
    record.details.busNumber = usb.details.busNumber;
    record.details.busSpeed = usb.details.busSpeed;
    record.details.parentInstanceId = usb.details.parentInstanceId;
    record.details.friendlyName = usb.details.friendlyName;
}

// The number of the interface at text[from, to), named by the kernel after the USB device
// (usbName), its configuration and the interface's bInterfaceNumber: "1-2.3:1.0" is interface 0
// of configuration 1 of 1-2.3. -1 when the folder is not named so.
std::int32_t InterfaceNumber(const std::string& text, std::size_t from, std::size_t to, const std::string& usbName) {
    if (to - from <= usbName.size() + 1 || text.compare(from, usbName.size(), usbName) != 0 ||
        text[from + usbName.size()] != ':') {
        return -1;
    }
    const std::size_t config = from + usbName.size() + 1;
    const std::size_t dot = text.find('.', config);
    if (dot == std::string::npos || dot >= to || !AllDigits(text, config, dot) || !AllDigits(text, dot + 1, to) ||
        to - dot - 1 > 3) {
        return -1;
    }
    return static_cast<std::int32_t>(std::stoi(text.substr(dot + 1, to - dot - 1)));
}

// The USB part of a record: from the nearest USB device at or above devpath, if there is one.
// The name alone does not tell a USB device: an I2C client is named bus-address ("1-0018") too;
// a USB device's uevent file says DEVTYPE=usb_device. A USB device reported already gives its
// record's fields. Returns the folder the fields were read from (null when none was read) and
// whether a USB device was found.
struct UsbPart {
    bool found = false;
    std::unique_ptr<SysfsFolder> readFrom;
};

UsbPart FillUsbPart(NodeRecord& record, const SysfsReader& sysfs, const std::string& devpath,
                    const std::function<const SysfsFolder*()>& node, const Properties& nodeUevent,
                    const KnownDevices* known, Reading& reading) {
    UsbPart part;
    // Up the path, without copying it for the levels that are not named like USB devices.
    for (std::size_t end = devpath.size(); end > 0; end = devpath.rfind('/', end - 1)) {
        const std::size_t slash = devpath.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0) break;
        if (!LooksLikeUsbDeviceName(devpath, slash + 1, end)) continue;
        const std::string at = devpath.substr(0, end);
        // The level below a USB device that the node hangs on is its interface.
        const auto interfaceNumber = [&] {
            if (at == devpath) return -1;
            const std::size_t next = devpath.find('/', end + 1);
            return InterfaceNumber(devpath, end + 1, next == std::string::npos ? devpath.size() : next,
                                   devpath.substr(slash + 1, end - slash - 1));
        };
        if (known != nullptr && at != devpath) {  // an ancestor reported already
            const NodeRecord* reported = known->Find(at);
            if (reported != nullptr && reported->info.type == UsbDevice) {
                FillFromUsbRecord(record, *reported);
                record.details.interfaceNumber = interfaceNumber();
                part.found = true;
                return part;
            }
        }
        if (at == devpath) {  // a USB device itself
            const SysfsFolder* folder = node();
            if (folder == nullptr || !SaysUsbDevice(nodeUevent)) continue;
            FillFromUsbDevice(record, *folder, nodeUevent, at, reading);
            part.found = true;
            return part;
        }
        auto folder = reading.Open(sysfs, at);
        if (!folder) continue;
        const Properties uevent = reading.Uevent(*folder);
        if (!SaysUsbDevice(uevent)) continue;
        FillFromUsbDevice(record, *folder, uevent, at, reading);
        record.details.interfaceNumber = interfaceNumber();
        part.found = true;
        part.readFrom = std::move(folder);
        return part;
    }
    return part;
}

// A HID device's bus, vendor and product.
struct HidIdentity {
    unsigned long bus = 0;
    unsigned long vendor = 0;
    unsigned long product = 0;
};

// Fields of hexadecimal digits separated by one character; nothing unless there are exactly
// `count` fields of 1 to 8 digits each.
std::optional<std::vector<unsigned long>> HexFields(const std::string& text, char separator, std::size_t count) {
    std::vector<unsigned long> values;
    std::size_t from = 0;
    while (values.size() < count) {
        std::size_t to = from;
        while (to < text.size() && std::isxdigit(static_cast<unsigned char>(text[to]))) ++to;
        if (to == from || to - from > 8) return std::nullopt;
        values.push_back(std::stoul(text.substr(from, to - from), nullptr, 16));
        if (values.size() == count) return to == text.size() ? std::optional(values) : std::nullopt;
        if (to >= text.size() || text[to] != separator) return std::nullopt;
        from = to + 1;
    }
    return std::nullopt;
}

std::optional<HidIdentity> Identity(const std::optional<std::vector<unsigned long>>& fields) {
    if (!fields || (*fields)[1] > 0xFFFFUL || (*fields)[2] > 0xFFFFUL) return std::nullopt;
    return HidIdentity{(*fields)[0], (*fields)[1], (*fields)[2]};
}

std::optional<std::vector<unsigned long>> ProductLine(const Properties& uevent) {
    const auto it = uevent.find("PRODUCT");
    if (it == uevent.end()) return std::nullopt;
    auto fields = HexFields(it->second, '/', 3);
    if (!fields) return std::nullopt;
    for (const unsigned long value : *fields) {
        if (value > 0xFFFFUL) return std::nullopt;
    }
    return fields;
}

// The identity the HID core gives a device: HID_ID=0005:0000046D:0000B342 in its uevent file,
// or, without one, the name it gives its folder, 0005:046D:B342.0006.
std::optional<HidIdentity> ReadHidIdentity(const std::string& hidDevpath, const Properties& hidUevent) {
    const auto it = hidUevent.find("HID_ID");
    if (it != hidUevent.end()) {
        if (auto identity = Identity(HexFields(it->second, ':', 3))) return identity;
    }
    const std::string name = BaseName(hidDevpath);
    return Identity(HexFields(name.substr(0, name.find('.')), ':', 3));
}

// True when a hidraw node's HID device is on a bus other than USB: the HID core names the
// device BBBB:VVVV:PPPP.NNNN after its bus (0003 USB, 0005 Bluetooth, 0018 I2C). A Bluetooth
// keyboard sits below the USB adapter that carries its radio, yet is not that USB device.
bool HidOutsideUsb(const std::string& hidDevpath) {
    const std::string hid = BaseName(hidDevpath);
    if (hid.size() < 5 || hid[4] != ':') return false;
    return hid.compare(0, 4, "0003") != 0;
}

// True for a serial port with a real device behind it.
bool IsRealSerialPort(const SysfsFolder& port, const std::string& devpath, Reading& reading) {
    if (devpath.compare(0, 17, "/devices/virtual/") == 0) return false;  // ttyGS, pty, console
    if (!port.HasEntry("device")) return false;
    // Serial-core ports tell their UART type; 0 is the 8250 driver's placeholder without a UART.
    const auto type = reading.Attribute(port, "type");
    return !(type && *type == "0");
}

}  // namespace

bool IsUsbDeviceName(const std::string& name) { return LooksLikeUsbDeviceName(name, 0, name.size()); }

bool IsCapturePcmName(const std::string& name) {
    // pcmC<card>D<device>c
    if (name.size() < 7 || name.compare(0, 4, "pcmC") != 0 || name.back() != 'c') return false;
    const std::size_t d = name.find('D', 4);
    return d != std::string::npos && AllDigits(name, 4, d) && AllDigits(name, d + 1, name.size() - 1);
}

std::optional<NodeRecord> BuildDeviceRecord(const SysfsReader& sysfs, const std::string& devpath,
                                            const std::string& subsystem, const VideoCaptureProbe& isVideoCapture,
                                            const RecordHints& hints) {
    const std::string name = BaseName(devpath);
    if (subsystem == kUsbSubsystem && !IsUsbDeviceName(name)) return std::nullopt;
    if (subsystem == kSoundSubsystem && !IsCapturePcmName(name)) return std::nullopt;
    // The node's folder is opened only when something is read in it: an event's node below a
    // USB device reported already needs nothing of it but that it is still there at the end.
    Reading reading;
    std::unique_ptr<SysfsFolder> folder;
    bool opened = false;
    const auto node = [&]() -> const SysfsFolder* {
        if (!opened) {
            folder = reading.Open(sysfs, devpath);
            opened = true;
        }
        return folder.get();
    };
    // The event carries the node's uevent lines; without them (a listing) they are read.
    const bool fromEvent = hints.eventProperties != nullptr && hints.eventProperties->count("DEVNAME") != 0;
    if (!fromEvent && node() == nullptr) return std::nullopt;
    Properties read;
    if (!fromEvent) read = reading.Uevent(*folder);
    const Properties& uevent = fromEvent ? *hints.eventProperties : read;

    NodeRecord record;
    UsbInfo& info = record.info;
    std::memset(&info, 0, sizeof info);
    std::string devnode;
    if (subsystem == kUsbSubsystem) {
        info.type = UsbDevice;
        devnode = DeviceNode(uevent, std::string());
        if (devnode.empty() && node() != nullptr) devnode = UsbDeviceNodeFromNumbers(*folder, reading);
    } else if (subsystem == kTtySubsystem) {
        if (node() == nullptr || !IsRealSerialPort(*folder, devpath, reading)) return std::nullopt;
        info.type = ComPort;
        devnode = DeviceNode(uevent, "/dev/" + name);
        CopyTextField(info.comPortName, ValidUtf8(devnode));
    } else if (subsystem == kHidrawSubsystem) {
        info.type = HidDevice;
        devnode = DeviceNode(uevent, "/dev/" + name);
    } else if (subsystem == kVideoSubsystem) {
        devnode = DeviceNode(uevent, "/dev/" + name);
        if (!isVideoCapture || !isVideoCapture(devpath, devnode)) return std::nullopt;
        info.type = CaptureDevice;
    } else if (subsystem == kSoundSubsystem) {
        info.type = CaptureDevice;
        devnode = DeviceNode(uevent, "/dev/snd/" + name);
    } else {
        return std::nullopt;
    }
    if (devnode.empty()) return std::nullopt;  // a record without an identity is never posted

    // A HID node's HID device is two folders up: .../0005:046D:B342.0006/hidraw/hidraw5.
    const std::string hidDevice = subsystem == kHidrawSubsystem ? ParentDevpath(ParentDevpath(devpath)) : std::string();
    UsbPart usb;
    if (subsystem != kHidrawSubsystem || !HidOutsideUsb(hidDevice)) {
        usb = FillUsbPart(record, sysfs, devpath, node, uevent, hints.known, reading);
    }
    // The kernel's name for the node where it gives one; else the USB product string stays. A HID
    // node's is its HID device's, whose folder, once open, also tells whether the node is there.
    std::unique_ptr<SysfsFolder> hidFolder;
    const auto nameFrom = [](const std::optional<std::string>& text, std::string& friendlyName) {
        if (text && !text->empty()) friendlyName = ValidUtf8(*text);
    };
    if (subsystem == kHidrawSubsystem) {
        Properties hidRead;
        if (hints.hidDeviceProperties == nullptr) {
            hidFolder = reading.Open(sysfs, hidDevice);
            if (hidFolder) hidRead = reading.Uevent(*hidFolder);
        }
        const Properties& hidUevent = hints.hidDeviceProperties != nullptr ? *hints.hidDeviceProperties : hidRead;
        const auto hidName = hidUevent.find("HID_NAME");
        if (hidName != hidUevent.end()) nameFrom(hidName->second, record.details.friendlyName);
        if (!usb.found) {
            // Outside USB (Bluetooth, I2C, a virtual device) the HID identity names the device.
            if (const auto identity = ReadHidIdentity(hidDevice, hidUevent)) {
                info.vendorId = static_cast<std::uint16_t>(identity->vendor);
                info.productId = static_cast<std::uint16_t>(identity->product);
            }
        }
    } else if (subsystem == kVideoSubsystem) {
        if (node() != nullptr) nameFrom(reading.Attribute(*folder, "name"), record.details.friendlyName);
    } else if (subsystem == kSoundSubsystem && !usb.found) {
        // A PCM's card is its parent: .../sound/card0/pcmC0D0c; an onboard card is named by its id.
        if (const auto card = reading.Open(sysfs, ParentDevpath(devpath))) {
            nameFrom(reading.Attribute(*card, "id"), record.details.friendlyName);
        }
    }
    CopyTextField(info.interfacePath, ValidUtf8(devnode));
    CopyTextField(info.instanceId, ValidUtf8("/sys" + devpath));
    if (info.interfacePath[0] == '\0') return std::nullopt;
    // A device unplugged while it was read has lost its attributes part-way (a HID node with the
    // port path of its USB device but no identifiers): the kernel takes a node away before its
    // USB device's attributes go, so a node or USB device still there now was read whole.
    // One gone meanwhile (or replaced by another at the same path) is not reported, and its
    // removal, which follows, finds nothing. Where every file asked for was there, each was
    // read from its device's folder as it stood (a folder that has gone, or whose device went
    // while it was open, gives no files), so the record is whole and nothing is looked at again;
    // a node of which nothing was read is looked for.
    if (reading.whole) {
        if (!opened) {
            // Looked for below its HID device's folder where that is open: a shorter way than the
            // node's whole path.
            const bool there =
                hidFolder ? hidFolder->HasEntry(devpath.substr(hidDevice.size() + 1)) : sysfs.DeviceExists(devpath);
            if (!there) return std::nullopt;
        }
    } else {
        const bool nodeThere = opened ? folder != nullptr && folder->StillThere() : sysfs.DeviceExists(devpath);
        if (!nodeThere || (usb.readFrom && !usb.readFrom->StillThere())) return std::nullopt;
    }
    return record;
}

}  // namespace dw::linux_backend
