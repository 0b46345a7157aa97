// A checked scenario on the machine: building it, plugging and unplugging its devices, and its
// timeline.
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sim/scenario/scenario.h"

namespace dw::sim {
namespace {

// Changes only a to z, independent of the locale; other bytes stay as they are.
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A string-descriptor request costs what the scenario says in all; every other request to a
// hub or controller the hub cost.
void ApplyCosts(const ScenarioCosts& costs) {
    const DWORD hubRequests[] = {
        platform::IOCTL_USB_GET_ROOT_HUB_NAME, platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION,
        platform::IOCTL_USB_GET_NODE_CONNECTION_NAME, platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX};
    for (const DWORD code : hubRequests) SetIoctlCost(code, costs.hubRequest);
    SetIoctlCost(platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, costs.stringRequest);
}

}  // namespace

// The initialisers after the first read the member scenario_, since the parameter has been moved
// from. placement_ refers to that member, so scenario_ must stay declared before it.
ScenarioRun::ScenarioRun(Scenario scenario)
    : scenario_(std::move(scenario)), placement_(scenario_), nodes_(scenario_.devices.size(), kNoNode) {
    try {
        Reset();
        SetAnsiCodePage(scenario_.codePage);
        ApplyCosts(scenario_.costs);
        SetInterfacePathForm(scenario_.interfacePaths);
        // Added in scenario order, so an index from ControllerIndex is valid for controllers_ too.
        for (const ScenarioController& c : scenario_.controllers) controllers_.push_back(AddHostController(c.desc));
        BuildMissing(false);

        // Has to follow the build, because the entries are resolved to nodes that exist only now.
        // The faults below need the nodes for the same reason.
        SetDeviceOrder(DeviceOrderNodes());

        // The node a fault's target id stands for (checked to exist when the scenario was read).
        auto nodeOf = [&](const ScenarioFault& f) -> NodeId {
            // Controller ids are tried first; an id that is not a controller's gives
            // controllers.size(), which fails the test and leads to the device list.
            const std::size_t c = scenario_.ControllerIndex(f.target);
            if (c < controllers_.size()) return f.targetRootHub ? controllers_[c].rootHub : controllers_[c].controller;
            return nodes_[scenario_.DeviceIndex(f.target)];
        };
        // The hub node of a hub id: a controller's root hub or a hub device.
        auto hubOf = [&](const std::string& id) -> NodeId {
            const std::size_t c = scenario_.ControllerIndex(id);
            return c < controllers_.size() ? controllers_[c].rootHub : nodes_[scenario_.DeviceIndex(id)];
        };
        for (const ScenarioFault& f : scenario_.faults) {
            switch (f.kind) {
                case ScenarioFaultKind::Operation: {
                    // Works on a copy, so the scenario definition keeps the fault as it was read
                    // and only the injected one carries a node.
                    Fault fault = f.fault;
                    if (!f.target.empty()) fault.node = nodeOf(f);
                    InjectFault(fault);
                    break;
                }
                case ScenarioFaultKind::MalformedString:
                    MalformStringDescriptor(nodeOf(f), f.index, f.fault.effect, f.language);
                    break;
                case ScenarioFaultKind::RejectExConnection: RejectExConnectionRequest(hubOf(f.target), f.port); break;
                case ScenarioFaultKind::UnreadableAddress: MakeAddressUnreadable(nodeOf(f)); break;
                case ScenarioFaultKind::FailInterfaceDetail:
                    FailInterfaceDetail(f.target.empty() ? kNoNode : nodeOf(f));
                    break;
                case ScenarioFaultKind::UnopenableController: MakeControllerUnopenable(nodeOf(f)); break;
                case ScenarioFaultKind::RejectClass: RejectClass(f.classGuid); break;
            }
        }
    } catch (const ScenarioError&) {
        Reset();
        // Passed on unchanged, because its message already names the source. ScenarioError is
        // itself a std::exception, so this handler must come before the general one, which would
        // add the source a second time.
        throw;
    } catch (const std::exception& e) {
        // Leave no half-built machine behind.
        Reset();
        throw ScenarioError(scenario_.source + ": the simulated machine refused the scenario: " + e.what());
    }
}

// Returns one node per entry, in the order of the list. An entry is either a scenario id, resolved
// through nodes_, or an instance identifier, searched for in the whole device tree.
std::vector<NodeId> ScenarioRun::DeviceOrderNodes() const {
    std::vector<NodeId> order;
    // The nodes by identifier, letter case aside, looked up only when an entry names one.
    std::unordered_map<std::string, NodeId> byIdentifier;
    for (std::size_t i = 0; i < scenario_.deviceOrder.size(); ++i) {
        const std::string& entry = scenario_.deviceOrder[i];
        if (!IsDeviceOrderIdentifier(entry)) {
            order.push_back(nodes_[scenario_.DeviceIndex(entry)]);
            continue;
        }
        // An empty map means it has not been filled yet. The walk enters at least the root node,
        // so it runs at most once per call.
        if (byIdentifier.empty()) {
            std::vector<NodeId> pending{RootNode()};
            while (!pending.empty()) {
                const NodeId node = pending.back();
                pending.pop_back();
                // Upper-cased here and again at the look-up, so both sides compare alike. If two
                // nodes share an identifier, the first one visited is kept.
                byIdentifier.emplace(UpperAscii(DeviceIdOf(node)), node);
                for (const NodeId child : ChildrenOf(node)) pending.push_back(child);
            }
        }
        const auto found = byIdentifier.find(UpperAscii(entry));
        if (found == byIdentifier.end())
            throw ScenarioError(scenario_.source + ": /deviceOrder/" + std::to_string(i) +
                                ": no device node has the identifier '" + entry + "'");
        order.push_back(found->second);
    }
    return order;
}

// Gives kNoNode both for an unknown id and for a hub device that has no node at the moment;
// BuildMissing takes that as a reason to wait.
NodeId ScenarioRun::HubNode(const std::string& hubId) const {
    const std::size_t c = scenario_.ControllerIndex(hubId);
    if (c < controllers_.size()) return controllers_[c].rootHub;
    const std::size_t d = scenario_.DeviceIndex(hubId);
    return d < nodes_.size() ? nodes_[d] : kNoNode;
}

// Turns the end index that DeviceIndex gives for an unknown id into an exception, so callers can
// index the device lists with the result.
std::size_t ScenarioRun::IndexOf(const std::string& id) const {
    const std::size_t d = scenario_.DeviceIndex(id);
    if (d >= scenario_.devices.size()) throw ScenarioError(scenario_.source + ": unknown device id '" + id + "'");
    return d;
}

void ScenarioRun::BuildMissing(bool notify) {
    std::vector<std::size_t> every(scenario_.devices.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    BuildMissing(notify, every);
}

// Example: device 2 hangs on hub 5 and neither is built. The first pass skips 2 and builds 5, the
// second builds 2, and the third builds nothing and ends the loop.
void ScenarioRun::BuildMissing(bool notify, const std::vector<std::size_t>& candidates) {
    // Hubs come before what hangs on them: repeat until a pass builds nothing.
    for (bool built = true; built;) {
        built = false;
        for (const std::size_t i : candidates) {
            // Skips devices that already have a node, so calling this again builds nothing twice,
            // and devices whose chain of hubs is not complete.
            if (nodes_[i] != kNoNode || !placement_.Present(i)) continue;
            const ScenarioDevice& d = scenario_.devices[i];
            if (d.kind == ScenarioDeviceKind::Node) {
                nodes_[i] = notify ? PlugNode(d.Node()) : AddNode(d.Node());
            } else {
                // The port can be dereferenced here: Present is true for a device other than a
                // Node only if it has one.
                const ScenarioPort& port = *placement_.PortOf(i);
                const NodeId hub = HubNode(port.hub);
                if (hub == kNoNode) continue;  // its hub is built later in this loop
                const PortRef at = Port(hub, port.port);
                if (d.kind == ScenarioDeviceKind::Hub)
                    nodes_[i] = notify ? PlugHub(at, d.Hub()) : AddHub(at, d.Hub());
                else
                    nodes_[i] = notify ? sim::Plug(at, d.Device()) : AddDevice(at, d.Device());
            }
            // Reached only after a build. The skips above bypass it, so a pass that merely waits
            // for hubs cannot keep the loop running.
            built = true;
        }
    }
}

// Changes only the machine and nodes_; the callers record the unplug in placement_ themselves.
void ScenarioRun::UnplugNow(std::size_t device) {
    // A device attached to a hub that is away has no node, so there is nothing to remove.
    if (nodes_[device] == kNoNode) return;
    sim::Unplug(nodes_[device]);
    // The nodes below a hub went with it.
    for (const std::size_t below : placement_.WithAttachedBelow(device))
        if (nodes_[below] != kNoNode && !NodeExists(nodes_[below])) nodes_[below] = kNoNode;
}

void ScenarioRun::Plug(const std::string& id, const std::optional<ScenarioPort>& port) {
    const std::size_t d = IndexOf(id);
    // Checked before anything is changed, so a refused plug leaves both the placement and the
    // machine as they were.
    const std::string why = placement_.CheckPlug(d, port);
    if (!why.empty()) throw ScenarioError(scenario_.source + ": cannot plug '" + id + "': " + why);
    // Recorded before building, because BuildMissing asks the placement which devices are present.
    placement_.SetPlugged(d, port);
    // Only the device and what is attached below it can have become present.
    BuildMissing(true, placement_.WithAttachedBelow(d));
}

void ScenarioRun::Unplug(const std::string& id) {
    const std::size_t d = IndexOf(id);
    const std::string why = placement_.CheckUnplug(d);
    if (!why.empty()) throw ScenarioError(scenario_.source + ": cannot unplug '" + id + "': " + why);
    UnplugNow(d);
    placement_.SetUnplugged(d);
}

std::optional<ScenarioStep> ScenarioRun::Advance() {
    if (position_ >= scenario_.timeline.size()) return std::nullopt;
    // The position moves on before the step runs, so a step that throws is not repeated: the next
    // call takes the one after it.
    const ScenarioStep step = scenario_.timeline[position_++];
    try {
        if (step.kind == ScenarioStepKind::Plug)
            Plug(step.device, step.port);
        else if (step.kind == ScenarioStepKind::Unplug)
            Unplug(step.device);
    } catch (const ScenarioError& e) {
        // Plug and Unplug know only the device, so the step's location in the scenario is added
        // here.
        throw ScenarioError(std::string(e.what()) + " (step " + step.pointer + ")");
    }
    return step;
}

// Compares the current placement with a fresh one made from the scenario, and touches only the
// devices that differ. Faults, costs and device order are left alone.
void ScenarioRun::Rewind() {
    const ScenarioPlacement initial(scenario_);
    auto samePlace = [&](std::size_t i) {
        const auto& now = placement_.PortOf(i);
        const auto& then = initial.PortOf(i);
        if (scenario_.devices[i].kind == ScenarioDeviceKind::Node) return true;
        // A missing port on either side counts as a different place.
        return now && then && now->hub == then->hub && now->port == then->port;
    };
    // Take away what is attached now but not where it was at load (what hangs below goes along
    // and comes back with its hub).
    for (std::size_t i = scenario_.devices.size(); i-- > 0;) {
        if (!placement_.Attached(i)) continue;
        // A device already in its place stays attached even if its hub is taken away in this loop;
        // its node is then rebuilt at the end.
        if (initial.Attached(i) && samePlace(i)) continue;
        UnplugNow(i);
        placement_.SetUnplugged(i);
    }
    // Runs only after every misplaced device has been taken off, so the ports are free again. If A
    // and B have swapped ports 1 and 2, both are vacated before either is put back.
    for (std::size_t i = 0; i < scenario_.devices.size(); ++i)
        if (initial.Attached(i) && !placement_.Attached(i)) placement_.SetPlugged(i, initial.PortOf(i));
    // One call over all devices also restores those that lost their node along with a hub, and the
    // listener hears of them as plugs.
    BuildMissing(true);
    position_ = 0;
}

}  // namespace dw::sim
