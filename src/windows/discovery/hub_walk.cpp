#include "windows/discovery/hub_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "windows/discovery/host_controllers.h"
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

// The port matched: its identifiers, then, in the language chosen from the device's list, its
// strings, read from the hub one after another. Once one of them has timed out the device is
// taken as not answering: its remaining strings are not asked for (their fields are emptied).
void TakeDevice(DeviceEntry& entry, const ConnectionInformation& info, const std::string& prefix, p::HANDLE hub,
                p::ULONG port) {
    TakeIdentifiers(entry, info, prefix);
    const Reply<std::vector<std::uint16_t>> languages = ReadLanguageList(hub, port);
    if (!languages.answer || languages.answer->empty()) return;
    const std::uint16_t language = ChooseLanguage(*languages.answer);
    bool silent = false;
    for (const auto& [index, field] : StringFieldsOf(entry, info)) {
        if (index == 0) continue;
        if (silent) {
            field->clear();
            continue;
        }
        Reply<std::string> text = ReadString(hub, port, index, language);
        silent = text.timedOut;
        *field = std::move(text.answer).value_or(std::string());
    }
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
        TakeDevice(entry, *info, prefix, hub.get(), port);
        return;  // the hub's remaining ports are not examined
    }
}

}  // namespace

void ReadUsbDescriptors(DeviceEntry& entry, p::DEVINST device) {
    // Every controller is tried: a match below one does not end the loop. One that is an
    // ancestor of the device has its root hub scanned.
    ForEachHostController([&entry, device](p::DEVINST controller, const std::optional<std::u16string>& path) {
        if (!path || !IsAncestor(controller, device)) return;
        const DeviceHandle handle = OpenController(*path);
        if (!handle.valid()) return;
        const Reply<std::string> rootHub = RootHubNameOf(handle.get());
        if (rootHub.answer) ScanHub(entry, *rootHub.answer, std::string());
    });
}

void ScanHub(DeviceEntry& entry, const std::string& hubName, const std::string& prefix) {
    ScanHubAt(entry, hubName, prefix, 0);
}

}  // namespace dw::discovery
