// Scenario files: a simulated machine written down as JSON (controllers, hubs, devices with
// their descriptors, strings and setup properties, devices outside the USB tree, faults) with a
// timeline of plugs, unplugs and waits. docs/scenarios.md describes the format.
//
// A scenario is first read and checked completely into a Scenario value (nothing touches the
// machine); only a Scenario that passed every check is applied by ScenarioRun.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/sim/machine/machine.h"

namespace dw::sim {

// A complete one-line message: "<source>: <JSON pointer>: <what is wrong>" (or, for text that
// is not JSON at all, "<source>: line L, column C: <what is wrong>").
// Control characters in the text (which can come from the file: ids, names) are written as
// escapes such as \n or \x1B, and bytes that are not UTF-8 as \xHH, so that the message is one
// line of UTF-8.
class ScenarioError : public std::runtime_error {
public:
    explicit ScenarioError(const std::string& message);
};

// A hub port named in a scenario: the id of a controller (its root hub) or of a hub device,
// and the port number from 1.
struct ScenarioPort {
    std::string hub;
    ULONG port = 0;
};
std::string PortText(const ScenarioPort& port);  // "hub:3"

struct ScenarioController {
    std::string id;
    HostControllerSpec desc;
};

enum class ScenarioDeviceKind {
    Device,  // a USB device on a hub port
    Hub,     // an external hub on a hub port
    Node,    // a device outside the USB tree
};

struct ScenarioDevice {
    std::string id;
    ScenarioDeviceKind kind = ScenarioDeviceKind::Device;
    // What the machine builds for it, by kind: a UsbDeviceSpec (Device), a HubSpec (Hub) or a
    // NodeSpec (Node); only the one of its kind is kept.
    std::variant<UsbDeviceSpec, HubSpec, NodeSpec> description;
    const UsbDeviceSpec& Device() const { return std::get<UsbDeviceSpec>(description); }
    const HubSpec& Hub() const { return std::get<HubSpec>(description); }
    const NodeSpec& Node() const { return std::get<NodeSpec>(description); }
    std::optional<ScenarioPort> port;  // Device and Hub: the port it is plugged into by default
    bool plugged = true;               // present when the scenario loads
    std::string pointer;               // JSON pointer of the device, for messages
};

enum class ScenarioFaultKind {
    Operation,             // a general Fault, its node taken from target
    MalformedString,       // MalformStringDescriptor
    RejectExConnection,    // RejectExConnectionRequest
    UnreadableAddress,     // MakeAddressUnreadable
    FailInterfaceDetail,   // FailInterfaceDetail
    UnopenableController,  // MakeControllerUnopenable
    RejectClass,           // RejectClass
};

struct ScenarioFault {
    ScenarioFaultKind kind = ScenarioFaultKind::Operation;
    std::string target;            // scenario id of the node concerned (empty: none)
    bool targetRootHub = false;    // target is a controller, and the fault is about its root hub
    Fault fault;                   // Operation: every condition but the node; others: effect etc.
    BYTE index = 0;                // MalformedString
    std::optional<WORD> language;  // MalformedString
    std::optional<ULONG> port;     // RejectExConnection
    GUID classGuid{};              // RejectClass
};

enum class ScenarioStepKind { Plug, Unplug, Wait };

struct ScenarioStep {
    ScenarioStepKind kind = ScenarioStepKind::Wait;
    std::string device;                 // Plug, Unplug: scenario id
    std::optional<ScenarioPort> port;   // Plug: the port, else the device's own
    std::chrono::milliseconds wait{0};  // Wait
    std::string pointer;                // JSON pointer of the step
};

// A slow bus: what each request costs the thread that sends it, slept there. Zero by default.
struct ScenarioCosts {
    std::chrono::microseconds hubRequest{0};     // every request to a hub or host controller
    std::chrono::microseconds stringRequest{0};  // every string-descriptor request
};
// The longest cost a scenario may give one request.
constexpr std::chrono::microseconds kMaxScenarioRequestCost = std::chrono::seconds(10);

struct Scenario {
    std::string source;  // the file name or the name given with the text
    std::string name;
    std::string description;
    UINT codePage = 1252;
    InterfacePathForm interfacePaths = kDefaultInterfacePathForm;
    std::vector<ScenarioController> controllers;
    std::vector<ScenarioDevice> devices;
    std::vector<ScenarioFault> faults;
    // Scenario ids, or device instance identifiers (IsDeviceOrderIdentifier) of any node.
    std::vector<std::string> deviceOrder;
    std::vector<ScenarioStep> timeline;
    ScenarioCosts costs;

    // Index of the device with this id, or devices.size().
    std::size_t DeviceIndex(const std::string& id) const;
    // Index of the controller with this id, or controllers.size().
    std::size_t ControllerIndex(const std::string& id) const;

    // Indexes the ids of devices and controllers, so that the two look-ups above take constant
    // time (ParseScenario does it). Lists changed afterwards are searched from end to end until
    // this is called again.
    void IndexIds();

private:
    std::unordered_map<std::string, std::size_t> deviceIds_;
    std::unordered_map<std::string, std::size_t> controllerIds_;
};

// Reads and checks a scenario. Throws ScenarioError naming source, the location and the fault.
Scenario ParseScenario(std::string_view text, const std::string& source);

// Reads the file and parses it; a file that cannot be read throws ScenarioError naming it.
Scenario ReadScenarioFile(const std::string& path);

// Which devices are plugged, and where: the state that plug and unplug steps change. Shared by
// the checks of a timeline (a dry run at parse time) and by a scenario running on the machine.
// A device below a hub that is unplugged stays attached to that hub and comes back with it,
// unless it is unplugged (taken off the hub) meanwhile.
class ScenarioPlacement {
public:
    explicit ScenarioPlacement(const Scenario& scenario);

    // Why a plug or unplug cannot happen now; empty when it can. port: the port to use.
    std::string CheckPlug(std::size_t device, const std::optional<ScenarioPort>& port) const;
    std::string CheckUnplug(std::size_t device) const;

    // Records a plug (after CheckPlug) or an unplug (after CheckUnplug).
    void SetPlugged(std::size_t device, const std::optional<ScenarioPort>& port);
    void SetUnplugged(std::size_t device);

    // Attached (plugged by a step or at load), and present (attached, with every hub above it
    // present).
    bool Attached(std::size_t device) const { return attached_[device]; }
    bool Present(std::size_t device) const;
    const std::optional<ScenarioPort>& PortOf(std::size_t device) const { return port_[device]; }

    // The port a plug of the device takes: the given one, else the device's own.
    std::optional<ScenarioPort> PlugPort(std::size_t device, const std::optional<ScenarioPort>& port) const;

    // The devices attached to the ports of the hub (a hub device's or a controller's id), by port.
    std::vector<std::size_t> AttachedTo(const std::string& hub) const;
    // The device and every device attached below it, hub by hub, in index order.
    std::vector<std::size_t> WithAttachedBelow(std::size_t device) const;

private:
    void Occupy(std::size_t device);
    void Vacate(std::size_t device);

    const Scenario& scenario_;
    std::vector<bool> attached_;
    std::vector<std::optional<ScenarioPort>> port_;
    // The attached device on each taken port, by hub id and port number.
    std::map<std::pair<std::string, ULONG>, std::size_t> occupant_;
};

// A scenario applied to the machine, and its timeline.
class ScenarioRun {
public:
    // Resets the machine and builds the scenario on it: controllers, the devices plugged at
    // load, the device order, the faults; code page and interface-path form. No notifications are sent. If the machine
    // refuses something, it is reset and ScenarioError is thrown.
    explicit ScenarioRun(Scenario scenario);
    ScenarioRun(const ScenarioRun&) = delete;
    ScenarioRun& operator=(const ScenarioRun&) = delete;

    const Scenario& Definition() const { return scenario_; }

    // Plugs or unplugs a device by id at run time (the listener hears of every interface).
    // Throws ScenarioError ("<source>: ...") when it cannot be done; nothing then changes.
    void Plug(const std::string& id, const std::optional<ScenarioPort>& port);
    void Unplug(const std::string& id);

    // Runs the plug or unplug of the step at the timeline's position (a wait does nothing
    // here) and moves past it. Returns the step, or nothing at the end.
    std::optional<ScenarioStep> Advance();
    std::size_t Position() const { return position_; }

    // Returns every device to its place at load (unplugging and plugging as needed) and sets
    // the position to the first step.
    void Rewind();

private:
    // Builds the nodes of every device that should be present and is not (of the candidates,
    // in index order, when given), hubs before what hangs on them; with notify, as a plug the
    // listener hears of.
    void BuildMissing(bool notify);
    void BuildMissing(bool notify, const std::vector<std::size_t>& candidates);
    void UnplugNow(std::size_t device);  // removes its nodes (and those below), with notifications
    NodeId HubNode(const std::string& hubId) const;
    // The nodes the deviceOrder names, once the scenario is built; throws ScenarioError for an
    // identifier no node has.
    std::vector<NodeId> DeviceOrderNodes() const;
    std::size_t IndexOf(const std::string& id) const;  // throws ScenarioError for an unknown id

    Scenario scenario_;
    ScenarioPlacement placement_;
    std::vector<ControllerRef> controllers_;
    std::vector<NodeId> nodes_;  // per device: its top node while present, else kNoNode
    std::size_t position_ = 0;
};

// Whether a deviceOrder entry is a device instance identifier (it holds a backslash, which no id
// does) rather than a scenario id.
inline bool IsDeviceOrderIdentifier(const std::string& entry) { return entry.find('\\') != std::string::npos; }

// Parses "hub:3". False when the text has another form.
bool ParsePortText(const std::string& text, ScenarioPort* port);

}  // namespace dw::sim
