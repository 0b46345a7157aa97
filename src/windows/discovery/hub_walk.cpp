#include "windows/discovery/hub_walk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/hub_queries.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/string_descriptors.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw::discovery {
namespace {

namespace p = platform;

// USB allows five tiers of external hubs below a root hub. A hub tree nested deeper than this
// can only come from hubs whose names lead back up the tree; the walk does not follow it.
constexpr int kMaxHubDepth = 32;

// One controller of the set: if it is an ancestor of the device, scan its root hub.
void ScanController(DeviceEntry& entry, p::DEVINST device, p::HDEVINFO set, p::DWORD index,
                    p::DEVINST controller) {
    const std::optional<std::u16string> path = ControllerInterfacePath(set, index);
    if (!path) return;
    if (!IsAncestor(controller, device)) return;
    const DeviceHandle handle = OpenController(*path);
    if (!handle.valid()) return;
    const Reply<std::string> rootHub = RootHubNameOf(handle.get());
    if (!rootHub.answer) return;
    ScanHub(entry, *rootHub.answer, std::string());
}

// The matched port's strings, read from the hub as they are asked for. Once one of them has
// timed out the device is taken as not answering: its remaining strings are not asked for.
PortStringSource DirectStrings(p::HANDLE hub, p::ULONG port) {
    const auto silent = std::make_shared<bool>(false);
    return PortStringSource{
        [hub, port, silent]() -> std::optional<std::vector<std::uint16_t>> {
            if (*silent) return std::nullopt;
            Reply<std::vector<std::uint16_t>> languages = ReadLanguageList(hub, port);
            *silent = languages.timedOut;
            return std::move(languages.answer);
        },
        [hub, port, silent](std::uint8_t index, std::uint16_t language) {
            if (*silent) return std::string();
            Reply<std::string> text = ReadString(hub, port, index, language);
            *silent = text.timedOut;
            return std::move(text.answer).value_or(std::string());
        },
    };
}

// ScanHub on a hub nested depth hubs below a root hub.
void ScanHubAt(DeviceEntry& entry, const std::string& hubName, const std::string& prefix, int depth) {
    const DeviceHandle hub = OpenHub(hubName);
    if (!hub.valid()) return;
    const std::optional<p::ULONG> ports = PortCountOf(hub.get()).answer;
    if (!ports) return;

    for (p::ULONG port = 1; port <= *ports; ++port) {
        const std::optional<ConnectionInformation> info = ReadConnection(hub.get(), port).answer;
        if (!info) continue;
        if (info->Get<ConnectionInformation::DeviceIsHub>() != 0) {
            // A hub is never a match itself: descend into it instead.
            const std::optional<std::string> child = ChildHubName(hub.get(), port).answer;
            if (child && depth < kMaxHubDepth) ScanHubAt(entry, *child, PortText(prefix, port, true), depth + 1);
            continue;
        }
        if (entry.portPath != PortText(prefix, port, false)) continue;
        TakeDevice(entry, *info, prefix, DirectStrings(hub.get(), port));
        return;  // the hub's remaining ports are not examined
    }
}

}  // namespace

void ReadUsbDescriptors(DeviceEntry& entry, p::DEVINST device) {
    const DeviceInfoSet set(p::SetupDiGetClassDevsW(&p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                                    p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return;
    // Every controller is tried: a match below one does not end the loop.
    for (p::DWORD index = 0;; ++index) {
        p::SP_DEVINFO_DATA controller{};
        controller.cbSize = static_cast<p::DWORD>(sizeof controller);
        if (!p::SetupDiEnumDeviceInfo(set.get(), index, &controller)) break;
        ScanController(entry, device, set.get(), index, controller.DevInst);
    }
}

void ScanHub(DeviceEntry& entry, const std::string& hubName, const std::string& prefix) {
    ScanHubAt(entry, hubName, prefix, 0);
}

}  // namespace dw::discovery
