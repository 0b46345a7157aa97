#include "differential/random_worlds.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/device_setup.h"

namespace differential {
namespace {

using sim::NodeId;
using sim::Port;

constexpr int kMaxHubDepth = 5;
constexpr int kMaxDevices = 12;

const std::vector<std::vector<sim::WORD>> kLanguageLists = {
    {0x0409},         {0x0409},         {0x0409},         {},  // most devices speak US English; some none
    {0x0407, 0x0409}, {0x0809, 0x0C09}, {0x0407, 0x040C}, {0x0407},
};

}  // namespace

sim::UsbDeviceSpec WorldBuilder::RandomDevice() {
    const std::uint16_t product = nextProduct_++;
    sim::UsbDeviceSpec device = sim::UsbDevice(static_cast<sim::WORD>(0x1000 + Below(8)), product);
    device.Languages(kLanguageLists[static_cast<std::size_t>(Below(static_cast<int>(kLanguageLists.size())))]);
    switch (Below(4)) {
        case 0: break;  // no strings at all
        case 1: device.Strings("Maker", "", ""); break;
        default:
            device.Strings("Maker " + std::to_string(product % 5), "Product " + std::to_string(product),
                           Chance(70) ? "SN" + std::to_string(product * 7919u) : "");
    }
    const std::string com = "COM" + std::to_string(nextComPort_++);
    switch (Below(7)) {
        case 0: break;  // a plain USB device
        case 1: device.Hid(); break;
        case 2: device.Serial(com); break;
        case 3: device.Capture(); break;
        case 4: device.HidFunction(0).HidFunction(1); break;
        case 5: device.CaptureFunction(0).HidFunction(2); break;
        default: device.SerialFunction(0, com).HidFunction(1).CaptureFunction(2); break;
    }
    if (Chance(10)) device.NoUsbDeviceInterface();
    return device;
}

void WorldBuilder::FaultDevice(NodeId device) {
    if (Chance(8)) sim::MakeAddressUnreadable(device);
    if (Chance(10)) {
        const sim::FaultEffect effects[] = {sim::FaultEffect::Fail, sim::FaultEffect::OddLength,
                                            sim::FaultEffect::WrongType, sim::FaultEffect::LengthMismatch};
        sim::MalformStringDescriptor(device, static_cast<sim::BYTE>(Below(4)), effects[Below(4)]);
    }
}

void WorldBuilder::FaultHub(NodeId hub, int ports) {
    if (Chance(10)) {
        if (Chance(50)) {
            sim::RejectExConnectionRequest(hub);
        } else {
            sim::RejectExConnectionRequest(hub, static_cast<sim::ULONG>(1 + Below(ports)));
        }
    }
    if (Chance(4)) {
        // One port's connection (both forms), or the hub's node information, or one port's
        // connection name fails.
        sim::Fault fault;
        fault.ops = {sim::Op::DeviceIoControl};
        fault.node = hub;
        switch (Below(3)) {
            case 0:
                fault.code = dw::platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION;
                fault.port = static_cast<sim::ULONG>(1 + Below(ports));
                sim::RejectExConnectionRequest(hub, fault.port);
                break;
            case 1: fault.code = dw::platform::IOCTL_USB_GET_NODE_INFORMATION; break;
            default:
                fault.code = dw::platform::IOCTL_USB_GET_NODE_CONNECTION_NAME;
                fault.port = static_cast<sim::ULONG>(1 + Below(ports));
        }
        sim::InjectFault(fault);
    }
}

void WorldBuilder::FillHub(NodeId hub, int ports, int depth) {
    hubs_.push_back(KnownHub{hub, ports, depth});
    for (int port = 1; port <= ports && devicesLeft_ > 0; ++port) {
        const int roll = Below(10);
        if (roll < 3) continue;  // left free
        const sim::PortRef at = Port(hub, static_cast<sim::ULONG>(port));
        if (roll < 5 && depth + 1 <= kMaxHubDepth) {
            const int childPorts = 1 + Below(7);
            sim::HubSpec hubSpec = sim::Hub(static_cast<sim::BYTE>(childPorts));
            if (Chance(30)) hubSpec.device.usbDeviceInterface = true;  // listed as a USB device too
            const NodeId child = sim::AddHub(at, hubSpec);
            FaultHub(child, childPorts);
            if (Chance(5)) sim::MakeAddressUnreadable(child);
            FillHub(child, childPorts, depth + 1);
            continue;
        }
        --devicesLeft_;
        FaultDevice(sim::AddDevice(at, RandomDevice()));
    }
}

void WorldBuilder::Build() {
    hubs_.clear();
    devicesLeft_ = 1 + Below(kMaxDevices);
    const int controllers = 1 + Below(4);
    for (int i = 0; i < controllers; ++i) {
        sim::HostControllerSpec controllerSpec;
        const int ports = 1 + Below(6);
        controllerSpec.Ports(static_cast<sim::BYTE>(ports));
        const sim::ControllerRef controller = sim::AddHostController(controllerSpec);
        if (Chance(8)) sim::MakeControllerUnopenable(controller.controller);
        FaultHub(controller.rootHub, ports);
        FillHub(controller.rootHub, ports, 0);
    }
    for (int ports = Below(3); ports > 0; --ports) {
        const unsigned number = nextComPort_++;
        sim::AddNode(Chance(50) ? sim::AcpiSerialPort(number) : sim::PciSerialPort(number));
    }
    if (Chance(40)) {
        // Shuffled class order: every node in a random order.
        std::vector<NodeId> nodes;
        for (NodeId node = 1; sim::NodeExists(node); ++node) nodes.push_back(node);
        std::shuffle(nodes.begin(), nodes.end(), random_);
        sim::SetDeviceOrder(nodes);
    }
}

NodeId WorldBuilder::PlugRandom(const FreePort& at) {
    if (at.depth < kMaxHubDepth && Chance(15)) {
        const int ports = 1 + Below(7);
        const NodeId hub = sim::PlugHub(at.port, sim::Hub(static_cast<sim::BYTE>(ports)));
        hubs_.push_back(KnownHub{hub, ports, at.depth + 1});
        return hub;
    }
    return sim::Plug(at.port, RandomDevice());
}

std::vector<NodeId> WorldBuilder::PluggedNodes() const {
    std::vector<NodeId> nodes;
    for (const KnownHub& hub : hubs_) {
        if (!sim::NodeExists(hub.node)) continue;
        for (const NodeId child : sim::ChildrenOf(hub.node))
            if (sim::PortOf(child)) nodes.push_back(child);
    }
    return nodes;
}

std::vector<FreePort> WorldBuilder::FreePorts() const {
    std::vector<FreePort> ports;
    for (const KnownHub& hub : hubs_) {
        if (!sim::NodeExists(hub.node)) continue;
        std::set<sim::ULONG> taken;
        for (const NodeId child : sim::ChildrenOf(hub.node)) {
            const std::optional<sim::PortRef> at = sim::PortOf(child);
            if (at) taken.insert(at->port);
        }
        for (int port = 1; port <= hub.ports; ++port)
            if (taken.count(static_cast<sim::ULONG>(port)) == 0)
                ports.push_back(FreePort{Port(hub.node, static_cast<sim::ULONG>(port)), hub.depth});
    }
    return ports;
}

}  // namespace differential
