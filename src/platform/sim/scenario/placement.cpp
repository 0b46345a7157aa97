// Which scenario devices are plugged where, and whether a plug or unplug can happen.
#include <algorithm>

#include "platform/sim/scenario/scenario.h"

namespace dw::sim {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Keeps only a reference to the scenario, so the scenario must outlive the placement. Both vectors
// are indexed like scenario.devices. A device unplugged at load still gets its default port
// recorded here, but only attached devices enter occupant_.
ScenarioPlacement::ScenarioPlacement(const Scenario& scenario)
    : scenario_(scenario), attached_(scenario.devices.size()), port_(scenario.devices.size()) {
    for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
        attached_[i] = scenario.devices[i].plugged;
        port_[i] = scenario.devices[i].port;
        if (attached_[i]) Occupy(i);
    }
}

// A device without a port adds nothing. emplace never overwrites, so if two devices name one port
// the first to arrive stays its occupant.
void ScenarioPlacement::Occupy(std::size_t device) {
    if (port_[device]) occupant_.emplace(std::make_pair(port_[device]->hub, port_[device]->port), device);
}

void ScenarioPlacement::Vacate(std::size_t device) {
    if (!port_[device]) return;
    const auto it = occupant_.find(std::make_pair(port_[device]->hub, port_[device]->port));
    // The entry goes only if it is this device's own; another occupant of the same port is left in
    // place.
    if (it != occupant_.end() && it->second == device) occupant_.erase(it);
}

std::vector<std::size_t> ScenarioPlacement::AttachedTo(const std::string& hub) const {
    std::vector<std::size_t> devices;
    // The map sorts by hub id, then port number, so starting at port 0 reaches the hub's lowest
    // taken port, and the scan ends at the first entry of another hub.
    for (auto it = occupant_.lower_bound(std::make_pair(hub, ULONG{0}));
         it != occupant_.end() && it->first.first == hub; ++it)
        devices.push_back(it->second);
    return devices;
}

// The list doubles as the work queue: each hub reached appends its own devices, which are visited
// later in the same loop. The device itself is included whether or not it is attached.
std::vector<std::size_t> ScenarioPlacement::WithAttachedBelow(std::size_t device) const {
    std::vector<std::size_t> found{device};
    // The size limit ends the walk on a ring. With two hubs hanging on each other the list grows
    // to A, B, A, which exceeds the two devices, and the duplicate is removed below.
    for (std::size_t next = 0; next < found.size() && found.size() <= attached_.size(); ++next) {
        const ScenarioDevice& d = scenario_.devices[found[next]];
        if (d.kind != ScenarioDeviceKind::Hub) continue;
        for (const std::size_t below : AttachedTo(d.id)) found.push_back(below);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool ScenarioPlacement::Present(std::size_t device) const {
    // Up the chain of hubs to a controller; a ring (refused when the scenario is read) or an
    // unknown hub counts as absent.
    std::size_t current = device;
    // A chain without a ring visits a device at most once, so this many hops are enough to reach a
    // controller; a ring uses them up and ends as absent.
    for (std::size_t hops = 0; hops <= attached_.size(); ++hops) {
        if (!attached_[current]) return false;
        const ScenarioDevice& d = scenario_.devices[current];
        if (d.kind == ScenarioDeviceKind::Node) return true;
        if (!port_[current]) return false;
        if (scenario_.ControllerIndex(port_[current]->hub) < scenario_.controllers.size()) return true;
        const std::size_t up = scenario_.DeviceIndex(port_[current]->hub);
        if (up >= scenario_.devices.size()) return false;
        current = up;
    }
    return false;
}

std::optional<ScenarioPort> ScenarioPlacement::PlugPort(std::size_t device,
                                                        const std::optional<ScenarioPort>& port) const {
    if (port) return port;
    // The default comes from the scenario, not from port_, so a device that an earlier step put
    // elsewhere goes back to its own port when a step gives none.
    return scenario_.devices[device].port;
}

// Returns the first reason that applies. The later checks rely on the earlier ones: the port
// range, for instance, is known only once the hub is found.
std::string ScenarioPlacement::CheckPlug(std::size_t device, const std::optional<ScenarioPort>& requested) const {
    const ScenarioDevice& d = scenario_.devices[device];
    if (attached_[device]) {
        std::string where = port_[device] ? " (at " + PortText(*port_[device]) + ")" : std::string();
        return "device " + Quoted(d.id) + " is already plugged" + where;
    }
    if (d.kind == ScenarioDeviceKind::Node) {
        if (requested) return "device " + Quoted(d.id) + " is outside the USB tree and takes no port";
        return std::string();
    }
    const std::optional<ScenarioPort> port = PlugPort(device, requested);
    if (!port) return "device " + Quoted(d.id) + " has no port of its own: the step must give one";
    ULONG ports = 0;
    const std::size_t c = scenario_.ControllerIndex(port->hub);
    const std::size_t h = scenario_.DeviceIndex(port->hub);
    if (c < scenario_.controllers.size()) {
        ports = scenario_.controllers[c].desc.rootPorts;
    } else if (h < scenario_.devices.size()) {
        if (scenario_.devices[h].kind != ScenarioDeviceKind::Hub) return Quoted(port->hub) + " is not a hub";
        if (h == device) return "a hub cannot hang on its own port";
        // This also prevents rings: the device is not attached at this point, so any hub hanging
        // below it counts as absent and is refused.
        if (!Present(h)) return "hub " + Quoted(port->hub) + " is not plugged";
        ports = scenario_.devices[h].Hub().ports;
    } else {
        return "unknown hub " + Quoted(port->hub);
    }
    if (port->port == 0) return "ports are numbered from 1";
    // With 4 ports, 1 to 4 pass and 5 is refused.
    if (port->port > ports)
        return "port " + std::to_string(port->port) + " is beyond the " + std::to_string(ports) + " ports of hub " +
               Quoted(port->hub);
    const auto taken = occupant_.find(std::make_pair(port->hub, port->port));
    if (taken != occupant_.end() && taken->second != device)
        return "port " + PortText(*port) + " is already taken by " + Quoted(scenario_.devices[taken->second].id);
    return std::string();
}

std::string ScenarioPlacement::CheckUnplug(std::size_t device) const {
    // A device below a hub that is away can be taken off that hub too: nothing changes on the
    // machine, and it no longer comes back with the hub.
    if (!attached_[device]) return "device " + Quoted(scenario_.devices[device].id) + " is not plugged";
    return std::string();
}

void ScenarioPlacement::SetPlugged(std::size_t device, const std::optional<ScenarioPort>& port) {
    // The old port must be released before port_ changes below, because Vacate finds the entry
    // through port_.
    if (attached_[device]) Vacate(device);
    attached_[device] = true;
    if (scenario_.devices[device].kind != ScenarioDeviceKind::Node) port_[device] = PlugPort(device, port);
    Occupy(device);
}

// port_ keeps the last port, and devices below a hub keep their own flags and entries, which is
// how they return with it.
void ScenarioPlacement::SetUnplugged(std::size_t device) {
    if (attached_[device]) Vacate(device);
    attached_[device] = false;
}

}  // namespace dw::sim
