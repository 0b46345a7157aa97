#include "windows/discovery/usb_tree_reader.h"

#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/hub_queries.h"
#include "windows/discovery/hub_walk.h"
#include "windows/discovery/port_path.h"
#include "windows/discovery/string_descriptors.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw::discovery {

namespace p = platform;

namespace {

constexpr p::ULONG kMaxPortNumber = 255;  // bNumberOfPorts is one byte

}  // namespace

std::optional<std::vector<p::ULONG>> ParsePortPath(const std::string& portPath) {
    if (portPath.empty() || portPath.size() >= kPortPathLimit) return std::nullopt;
    std::vector<p::ULONG> ports;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = portPath.find('.', at);
        const std::size_t end = dot == std::string::npos ? portPath.size() : dot;
        if (end == at || portPath[at] == '0') return std::nullopt;
        p::ULONG number = 0;
        for (std::size_t i = at; i < end; ++i) {
            const char c = portPath[i];
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<p::ULONG>(c - '0');
            if (number > kMaxPortNumber) return std::nullopt;
        }
        ports.push_back(number);
        if (dot == std::string::npos) return ports;
        at = dot + 1;
    }
}

UsbTreeReader::~UsbTreeReader() = default;

const std::vector<HostController>& UsbTreeReader::Controllers() {
    if (controllers_ == nullptr) controllers_ = ListHostControllers();
    return *controllers_;
}

std::optional<std::string> UsbTreeReader::RootHubName(const std::u16string& controllerPath) {
    const auto known = rootHubNames_.find(controllerPath);
    if (known != rootHubNames_.end()) return known->second;
    std::optional<std::string> name;
    const DeviceHandle controller = OpenController(controllerPath);
    if (controller.valid()) name = RootHubNameOf(controller.get());
    if (name) rootHubNames_.emplace(controllerPath, *name);
    return name;
}

UsbTreeReader::Hub* UsbTreeReader::OpenedHub(const std::string& name) {
    auto known = hubs_.find(name);
    if (known == hubs_.end()) {
        auto hub = std::make_unique<Hub>();
        hub->handle = OpenHub(name);
        known = hubs_.emplace(name, std::move(hub)).first;
    }
    return known->second->handle.valid() ? known->second.get() : nullptr;
}

std::optional<p::ULONG> UsbTreeReader::PortCount(Hub& hub) {
    if (!hub.portCount) hub.portCount = PortCountOf(hub.handle.get());
    return hub.portCount;
}

// Asks port of hub one question through read(timedOut), unless the port is already silent;
// a time-out makes it silent. An answer is remembered under key in known.
template <typename Known, typename Key, typename Read>
auto AskPort(std::set<p::ULONG>& silentPorts, p::ULONG port, Known& known, const Key& key, Read read)
    -> std::optional<typename Known::mapped_type> {
    const auto it = known.find(key);
    if (it != known.end()) return it->second;
    if (silentPorts.count(port) != 0) return std::nullopt;
    bool timedOut = false;
    auto answer = read(&timedOut);
    if (timedOut) silentPorts.insert(port);
    if (answer) known.emplace(key, *answer);
    return answer;
}

std::optional<ConnectionInformation> UsbTreeReader::Connection(Hub& hub, p::ULONG port, p::DEVINST node) {
    return AskPort(hub.silentPorts, port, hub.connections, PortKey{port, node},
                   [&](bool* timedOut) { return ReadConnection(hub.handle.get(), port, timedOut); });
}

std::optional<std::string> UsbTreeReader::ChildName(Hub& hub, p::ULONG port, p::DEVINST node) {
    return AskPort(hub.silentPorts, port, hub.childNames, PortKey{port, node},
                   [&](bool* timedOut) { return ChildHubName(hub.handle.get(), port, timedOut); });
}

std::optional<std::vector<std::uint16_t>> UsbTreeReader::Languages(Hub& hub, p::ULONG port, p::DEVINST node) {
    return AskPort(hub.silentPorts, port, hub.languages, PortKey{port, node},
                   [&](bool* timedOut) { return ReadLanguageList(hub.handle.get(), port, timedOut); });
}

std::string UsbTreeReader::Text(Hub& hub, p::ULONG port, p::DEVINST node, std::uint8_t index, std::uint16_t language) {
    return AskPort(hub.silentPorts, port, hub.texts, StringKey{port, node, index, language},
                   [&](bool* timedOut) { return ReadStringIfAny(hub.handle.get(), port, index, language, timedOut); })
        .value_or(std::string());
}

void UsbTreeReader::Read(DeviceEntry& entry, p::DEVINST device) { Read(entry, device, BuildPortChain(device).nodes); }

void UsbTreeReader::Read(DeviceEntry& entry, p::DEVINST device, const std::vector<p::DEVINST>& chain) {
    // A device off the USB bus has no port path, and no port's path is empty: nothing to read.
    if (entry.portPath.empty()) return;
    const std::optional<std::vector<p::ULONG>> path = ParsePortPath(entry.portPath);
    if (!path) {
        DW_LOG(Debug, "discovery", "port path '", entry.portPath, "' of device node ", device,
               " cannot be followed: full walk");
        ReadUsbDescriptors(entry, device);
        return;
    }

    // The controllers the full walk would scan: those whose interface path can be read and
    // that are ancestors of the device.
    const HostController* ancestor = nullptr;
    for (const HostController& controller : Controllers()) {
        if (!controller.interfacePath || !IsAncestor(controller.node, device)) continue;
        if (ancestor != nullptr) {
            DW_LOG(Debug, "discovery", "device node ", device, " lies below more than one host controller: full walk");
            ReadUsbDescriptors(entry, device);
            return;
        }
        ancestor = &controller;
    }
    if (ancestor == nullptr) {
        DW_LOG(Info, "discovery", "device node ", device, " with port path '", entry.portPath,
               "' lies below no host controller that can be listed");
        return;
    }

    const std::optional<std::string> rootHub = RootHubName(*ancestor->interfacePath);
    if (!rootHub) return;

    // Down the path: every level but the last must hold a hub, whose name leads on.
    std::string hubName = *rootHub;
    std::string prefix;
    for (std::size_t level = 0; level < path->size(); ++level) {
        Hub* hub = OpenedHub(hubName);
        if (hub == nullptr) return;
        const std::optional<p::ULONG> ports = PortCount(*hub);
        const p::ULONG port = (*path)[level];
        const p::DEVINST node = chain.size() == path->size() ? chain[level] : 0;
        if (!ports || port > *ports) return;
        const std::optional<ConnectionInformation> info = Connection(*hub, port, node);
        if (!info) return;
        const bool isHub = info->Get<ConnectionInformation::DeviceIsHub>() != 0;
        if (level + 1 < path->size()) {
            if (!isHub) return;
            const std::optional<std::string> child = ChildName(*hub, port, node);
            if (!child) return;
            prefix = PortText(prefix, port, true);
            hubName = *child;
            continue;
        }
        if (isHub) return;  // a hub is never matched itself
        TakeDevice(entry, *info, prefix,
                   PortStringSource{
                       [this, hub, port, node] { return Languages(*hub, port, node); },
                       [this, hub, port, node](std::uint8_t index, std::uint16_t language) {
                           return Text(*hub, port, node, index, language);
                       },
                   });
    }
}

}  // namespace dw::discovery
