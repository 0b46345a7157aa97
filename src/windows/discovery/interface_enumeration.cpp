#include "windows/discovery/interface_enumeration.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/arrived_interface.h"
#include "windows/discovery/class_names.h"
#include "windows/discovery/device_location.h"
#include "windows/discovery/host_controllers.h"
#include "windows/discovery/hub_walk.h"
#include "windows/discovery/interface_detail.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/port_path.h"
#include "windows/discovery/port_path_reader.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw::discovery {
namespace {

namespace p = platform;

// Each property and the instance identifier is read into a zeroed buffer of this size, with
// one byte less offered to the platform, so the text always ends inside the buffer.
constexpr std::size_t kPropertyBufferSize = 1024;
constexpr p::DWORD kPropertyReadSize = kPropertyBufferSize - 1;

struct PropertyBuffer {
    char bytes[kPropertyBufferSize] = {};
    // The bytes up to the first zero byte.
    std::string Text() const { return std::string(bytes); }
};

// Reads a setup property; a failed read leaves the buffer all zero.
void ReadProperty(p::HDEVINFO set, p::SP_DEVINFO_DATA& device, p::DWORD property, PropertyBuffer& buffer) {
    if (!p::SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, reinterpret_cast<p::BYTE*>(buffer.bytes),
                                              kPropertyReadSize, nullptr)) {
        DW_LOG(Debug, "discovery", "property ", property, " of device node ", device.DevInst, " not read (error ",
               Hex{p::GetLastError()}, ")");
        std::memset(buffer.bytes, 0, sizeof buffer.bytes);
    }
}

// The interface path of the device's first interface of the class; nothing when the device has
// none or its detail cannot be read.
std::optional<std::string> FirstInterfacePath(p::HDEVINFO set, p::SP_DEVINFO_DATA& device,
                                              const p::GUID& interfaceClass) {
    p::SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = static_cast<p::DWORD>(sizeof iface);
    if (!p::SetupDiEnumDeviceInterfaces(set, &device, &interfaceClass, 0, &iface)) return std::nullopt;
    std::optional<std::string> path = ReadInterfacePath(set, iface);
    if (!path)
        DW_LOG(Warn, "discovery", ClassName(interfaceClass), " interface of device node ", device.DevInst,
               " cannot be read (error ", Hex{p::GetLastError()}, "): the device is left out");
    return path;
}

// Reads everything of the device but its USB details: setup properties, instance identifier,
// port path and location (from locations, when given, where an interface of the same USB device
// read it). Returns the nodes of its port chain.
std::vector<p::DEVINST> ReadSetupDetails(p::HDEVINFO set, p::SP_DEVINFO_DATA& device, DeviceEntry& entry,
                                         LocationCache* locations = nullptr) {
    PropertyBuffer hardwareId, className, description, driverKey, friendlyName, classGuid, deviceType, service;
    ReadProperty(set, device, p::SPDRP_HARDWAREID, hardwareId);
    ReadProperty(set, device, p::SPDRP_CLASS, className);
    ReadProperty(set, device, p::SPDRP_DEVICEDESC, description);
    ReadProperty(set, device, p::SPDRP_DRIVER, driverKey);
    ReadProperty(set, device, p::SPDRP_FRIENDLYNAME, friendlyName);
    ReadProperty(set, device, p::SPDRP_CLASSGUID, classGuid);
    ReadProperty(set, device, p::SPDRP_DEVTYPE, deviceType);
    ReadProperty(set, device, p::SPDRP_SERVICE, service);

    PropertyBuffer instanceId;
    if (!p::SetupDiGetDeviceInstanceIdA(set, &device, instanceId.bytes, kPropertyReadSize, nullptr))
        std::memset(instanceId.bytes, 0, sizeof instanceId.bytes);

    PortChain chain = BuildPortChain(device.DevInst);
    ReadDeviceLocation(chain, entry, locations);
    entry.portPath = std::move(chain.path);

    entry.className = className.Text();
    entry.description = description.Text();
    entry.driverKey = driverKey.Text();
    entry.instanceId = instanceId.Text();
    entry.classGuid = classGuid.Text();
    // The device type is a 32-bit number; its bytes, lowest first, up to the first zero
    // byte are the text, as the buffer holds them.
    entry.deviceType = deviceType.Text();
    entry.friendlyName = friendlyName.Text();
    entry.service = service.Text();
    entry.hardwareId = hardwareId.Text();  // the first string of the list
    return std::move(chain.nodes);
}

// Opens the present devices of the class; an open that fails is reported.
p::HDEVINFO OpenClass(const p::GUID& interfaceClass) {
    const p::HDEVINFO set =
        p::SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE);
    if (set == nullptr || set == p::INVALID_HANDLE_VALUE)
        DW_LOG(Warn, "discovery", "class ", ClassName(interfaceClass), " cannot be listed (error ",
               Hex{p::GetLastError()}, ")");
    return set;
}

// Calls visit(set, device, interfacePath) for every device of the class, in the platform's
// order, whose first interface of the class can be read, until visit returns false.
template <typename Visit>
void ForEachInterface(const p::GUID& interfaceClass, Visit visit) {
    const DeviceInfoSet set(OpenClass(interfaceClass));
    if (!set.valid()) return;
    for (p::DWORD index = 0;; ++index) {
        p::SP_DEVINFO_DATA device{};
        device.cbSize = static_cast<p::DWORD>(sizeof device);
        if (!p::SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
        std::optional<std::string> path = FirstInterfacePath(set.get(), device, interfaceClass);
        if (!path) continue;
        if (!visit(set.get(), device, std::move(*path))) return;
    }
}

// Calls take(set, device, entry, chain) for every device of the class that has an interface
// of it, in order, with the entry read but for its USB details.
template <typename Take>
void ListClass(const p::GUID& interfaceClass, Take take, LocationCache* locations = nullptr) {
    std::size_t count = 0;
    ForEachInterface(interfaceClass, [&](p::HDEVINFO set, p::SP_DEVINFO_DATA& device, std::string path) {
        DeviceEntry entry;
        entry.interfacePath = std::move(path);
        std::vector<p::DEVINST> chain = ReadSetupDetails(set, device, entry, locations);
        take(device.DevInst, std::move(entry), std::move(chain));
        ++count;
        return true;
    });
    DW_LOG(Info, "discovery", "class ", ClassName(interfaceClass), " listed: ", count,
           count == 1 ? " entry" : " entries");
}

// The device of set read whole: its setup details, then its USB details with nothing else (the
// controllers as remembered).
DeviceEntry ReadOneDevice(p::HDEVINFO set, p::SP_DEVINFO_DATA& device, std::string path) {
    DeviceEntry entry;
    entry.interfacePath = std::move(path);
    std::vector<p::DEVINST> chain = ReadSetupDetails(set, device, entry);
    PortPathReader reader(PortPathReader::Controllers::Remembered, ChosenReading() == Reading::OneAtATime
                                                                       ? PortPathReader::Sending::OneAtATime
                                                                       : PortPathReader::Sending::SideBySide);
    const std::size_t ticket = reader.Add(std::move(entry), device.DevInst, std::move(chain));
    reader.Finish();
    return reader.Take(ticket);
}

std::atomic<Reading> g_reading{Reading::SideBySide};

}  // namespace

std::vector<DeviceEntry> EnumerateInterfaceClass(const p::GUID& interfaceClass) {
    std::vector<DeviceEntry> result;
    ListClass(interfaceClass, [&](p::DEVINST device, DeviceEntry entry, const std::vector<p::DEVINST>&) {
        ReadUsbDescriptors(entry, device);
        DW_LOG(Debug, "discovery", ClassName(interfaceClass), " entry ", entry.interfacePath, " port '", entry.portPath,
               "' ", Hex{entry.vendorId}, ":", Hex{entry.productId}, " '", entry.product, "'");
        result.push_back(std::move(entry));
    });
    return result;
}

std::vector<std::size_t> ListInterfaceClass(const p::GUID& interfaceClass, PortPathReader& reader) {
    std::vector<std::size_t> tickets;
    ListClass(
        interfaceClass,
        [&](p::DEVINST device, DeviceEntry entry, std::vector<p::DEVINST> chain) {
            tickets.push_back(reader.Add(std::move(entry), device, std::move(chain)));
            // What the devices listed so far asked for goes out while the listing goes on.
            reader.Pump();
        },
        &reader.Locations());
    return tickets;
}

DeviceEntry ReadFirstMatchingDevice(const p::GUID& interfaceClass,
                                    const std::function<bool(const std::string& interfacePath)>& matches) {
    if (ChosenReading() == Reading::FullWalk) {
        for (DeviceEntry& entry : EnumerateInterfaceClass(interfaceClass))
            if (matches(entry.interfacePath)) return std::move(entry);
        return DeviceEntry{};
    }
    // A host controller that arrives may change which controller a device lies below.
    if (interfaceClass == p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER) ForgetHostControllers();

    std::optional<DeviceEntry> found;
    ForEachInterface(interfaceClass, [&](p::HDEVINFO set, p::SP_DEVINFO_DATA& device, std::string path) {
        if (!matches(path)) return true;
        found = ReadOneDevice(set, device, std::move(path));
        DW_LOG(Info, "discovery", ClassName(interfaceClass), " device read: ", found->interfacePath, " port '",
               found->portPath, "'");
        return false;
    });
    if (found) return std::move(*found);
    DW_LOG(Info, "discovery", "no ", ClassName(interfaceClass), " device of the listing matches");
    return DeviceEntry{};
}

DeviceEntry ReadFirstMatchingDevice(const p::GUID& interfaceClass, const std::string& arrivedPath,
                                    const std::function<bool(const std::string& interfacePath)>& matches) {
    // The reference and the serial form list the class for every arrival.
    if (ChosenReading() != Reading::SideBySide) return ReadFirstMatchingDevice(interfaceClass, matches);
    if (interfaceClass == p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER) ForgetHostControllers();
    std::optional<ArrivedInterface> opened = OpenArrivedInterface(interfaceClass, arrivedPath, matches);
    if (!opened) return ReadFirstMatchingDevice(interfaceClass, matches);
    DeviceEntry entry = ReadOneDevice(opened->set.get(), opened->device, opened->path);
    DW_LOG(Info, "discovery", ClassName(interfaceClass), " device read alone: ", entry.interfacePath, " port '",
           entry.portPath, "'");
    return entry;
}

std::optional<DeviceEntry> ReadArrivedDevice(const std::string& path, const p::GUID& interfaceClass) {
    bool matched = false;
    DeviceEntry entry =
        ReadFirstMatchingDevice(interfaceClass, path, [&path, &matched](const std::string& interfacePath) {
            if (!ArrivalPathMatches(path, interfacePath)) return false;
            matched = true;
            return true;
        });
    if (!matched) return std::nullopt;
    return entry;
}

Reading ChosenReading() noexcept { return g_reading.load(); }
void UseReadingForTesting(Reading reading) noexcept { g_reading.store(reading); }

}  // namespace dw::discovery
