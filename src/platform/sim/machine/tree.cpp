// The simulated device tree: building it from descriptions with Windows-like identifiers, paths and
// properties, plugging and unplugging at run time, and looking at it.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/code_page.h"
#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::sim::detail {

namespace {

using platform::SPDRP_CLASS;
using platform::SPDRP_CLASSGUID;
using platform::SPDRP_COMPATIBLEIDS;
using platform::SPDRP_DEVICEDESC;
using platform::SPDRP_DRIVER;
using platform::SPDRP_HARDWAREID;
using platform::SPDRP_SERVICE;

const GUID kSetupClassUsbDevice = {0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}};

// Upper-case hex, at least width digits.
std::string Hex(unsigned long value, int width = 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lX", width, value);
    return buf;
}

// Decimal, at least width digits.
std::string Dec(unsigned long value, int width = 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lu", width, value);
    return buf;
}

// Lower-case hex without leading zeros, as Windows writes the parts of a generated instance
// (the level and the parent's hash of "7&2a3b4c5d&0&0000") when it reports them.
std::string HexDigits(unsigned long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", value);
    return buf;
}

// A 32-bit hash standing for the one Windows derives for a parent's prefix: up to eight hex
// digits, fewer when it starts with zeros.
std::uint32_t Hash(const std::u16string& text, std::uint32_t salt = 0) {
    std::uint32_t h = 2166136261u ^ salt;
    for (char16_t c : text) {
        h ^= static_cast<std::uint32_t>(c);
        h *= 16777619u;
    }
    return h;
}

// The generated prefix "<level>&<hash>&0" of the children of the node with the identifier
// parentId, as reported (lower case).
std::string ChildPrefix(int level, const std::u16string& parentId) {
    return HexDigits(static_cast<unsigned long>(level)) + "&" + HexDigits(Hash(parentId)) + "&0";
}

// "\\?\" + identifier with "\" as "#" + "#{guid}" + reference string; the identifier as
// reported, or all in lower case.
std::u16string DerivedPath(const std::u16string& reportedId, InterfacePathForm form, const GUID& classGuid,
                           const std::u16string& reference) {
    std::u16string body = form == InterfacePathForm::LowerCase ? AsciiLower(reportedId) : reportedId;
    std::replace(body.begin(), body.end(), u'\\', u'#');
    return u"\\\\?\\" + body + u"#" + Utf8ToUtf16(GuidText(classGuid)) + reference;
}

// As the notifications carry it: everything before the class GUID in upper case.
std::u16string NotificationCase(const std::u16string& path) {
    const auto brace = path.rfind(u"#{");
    if (brace == std::u16string::npos) return AsciiUpper(path);
    return AsciiUpper(path.substr(0, brace)) + path.substr(brace);
}

// A hub's name from its hub-interface path: no "\\?\" prefix. In the reported form it is the
// hub's symbolic link as the path has it; with lower-case paths, the part before the GUID in
// upper case.
std::u16string HubNameFromPath(const std::u16string& path, InterfacePathForm form) {
    std::u16string p = form == InterfacePathForm::LowerCase ? NotificationCase(path) : path;
    if (p.size() >= 4 && p.compare(0, 4, u"\\\\?\\") == 0) p = p.substr(4);
    return p;
}

// The lowest hub number no hub of the machine has (hubs are numbered from 1), now taken.
unsigned TakeHubNumber(Machine& m) {
    if (m.freedHubNumbers.empty()) return m.nextHubNumber++;
    const unsigned number = *m.freedHubNumbers.begin();
    m.freedHubNumbers.erase(m.freedHubNumbers.begin());
    return number;
}

// The names CreateFile opens the node by, upper-cased: a controller's interface path, a hub's
// name and hub-interface paths, without "\\?\".
std::vector<std::u16string> OpenNamesOf(const Node& n) {
    const auto withoutPrefix = [](const std::u16string& path) {
        return path.size() > 4 && path.compare(0, 4, u"\\\\?\\") == 0 ? path.substr(4) : path;
    };
    std::vector<std::u16string> names;
    if (n.kind == NodeKind::Controller) names.push_back(AsciiUpper(withoutPrefix(n.controllerPath)));
    if (n.hub) {
        names.push_back(AsciiUpper(n.hub->name));
        for (const auto& i : n.interfaces)
            if (i.classGuid == kUsbHubInterface) names.push_back(AsciiUpper(withoutPrefix(i.path)));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Makes the controller or hub openable by its names (once it has all of them).
void IndexOpenNames(Machine& m, const Node& n) {
    for (std::u16string& name : OpenNamesOf(n)) m.openNames[std::move(name)].push_back(n.id);
}

void UnindexOpenNames(Machine& m, const Node& n) {
    for (const std::u16string& name : OpenNamesOf(n)) {
        const auto it = m.openNames.find(name);
        if (it == m.openNames.end()) continue;
        auto& ids = it->second;
        ids.erase(std::remove(ids.begin(), ids.end(), n.id), ids.end());
        if (ids.empty()) m.openNames.erase(it);
    }
}

std::u16string Text(const std::string& utf8) { return Utf8ToUtf16(utf8); }

std::u16string PropertyText(const PropertyValue& v) {
    std::u16string t = v.text;
    const auto z = t.find(u'\0');
    if (z != std::u16string::npos) t.resize(z);
    return t;
}

using Props = std::map<DWORD, PropertyValue>;

// The first of a node's location paths, as its property holds it; empty when it has none.
std::string FirstLocationPath(const Node* node) {
    if (node == nullptr) return std::string();
    const auto it = node->properties.find(SPDRP_LOCATION_PATHS);
    if (it == node->properties.end()) return std::string();
    return Utf16ToUtf8(PropertyText(it->second));
}

// The location paths of a node below one whose first path is parentPath: parentPath + "#" +
// step, or none when the parent has none.
void AddLocationPath(Props& props, const std::string& parentPath, const std::string& step) {
    if (!parentPath.empty()) props[SPDRP_LOCATION_PATHS] = PropertyValue::MultiString({parentPath + "#" + step});
}

// Default properties, then the description's removals and overrides; then the driver key.
void ApplyProperties(Machine& m, Node& node, Props defaults, const NodeSpec& desc) {
    for (DWORD code : desc.removedProperties) defaults.erase(code);
    for (const auto& p : desc.properties) defaults[p.first] = p.second;
    const bool driverRemoved = std::find(desc.removedProperties.begin(), desc.removedProperties.end(), SPDRP_DRIVER) !=
                               desc.removedProperties.end();
    const auto cls = defaults.find(SPDRP_CLASSGUID);
    if (!driverRemoved && defaults.count(SPDRP_DRIVER) == 0 && cls != defaults.end()) {
        const std::string guid = Utf16ToUtf8(PropertyText(cls->second));
        const unsigned n = m.driverKeys[guid]++;
        defaults[SPDRP_DRIVER] = PropertyValue::String(guid + "\\" + Dec(n, 4));
    }
    node.properties = std::move(defaults);
}

class TreeBuilder {
public:
    TreeBuilder(Machine& m, bool notify) : m_(m), notify_(notify) {}

    std::vector<InterfaceChange>& Changes() { return changes_; }

    // reportedId: the identifier as the bus driver reports it; the device instance identifier
    // is the same in upper case unless keepCase (an identifier the test gave).
    Node& NewNode(NodeId parent, NodeKind kind, int level, std::u16string reportedId, bool present,
                  bool keepCase = false) {
        const NodeId id = m_.nextNode++;
        Node& node = m_.nodes[id];
        if (m_.nodeById.size() <= id) m_.nodeById.resize(static_cast<std::size_t>(id) + 1, nullptr);
        m_.nodeById[id] = &node;
        node.id = id;
        node.parent = parent;
        node.kind = kind;
        node.level = level;
        node.deviceId = keepCase ? reportedId : AsciiUpper(reportedId);
        node.reportedId = std::move(reportedId);
        node.present = present;
        if (Node* p = FindNodeLocked(m_, parent)) {
            p->children.push_back(id);
            node.controller = p->controller;
        }
        m_.order.push_back(id);
        return node;
    }

    // The prefix the node's children without a serial number or given instance get: the
    // description's, else "<child level>&<hash of the node's identifier>&0".
    static void SetChildPrefix(Node& node, const NodeSpec& desc) {
        node.childPrefix =
            desc.parentIdPrefix.empty() ? Text(ChildPrefix(node.level + 1, node.deviceId)) : Text(desc.parentIdPrefix);
    }

    void AddInterface(Node& node, const InterfaceSpec& desc) {
        Interface i;
        i.classGuid = desc.classGuid;
        i.path = desc.path.empty()
                     ? DerivedPath(node.reportedId, m_.pathForm, desc.classGuid, Text(desc.referenceString))
                     : Text(desc.path);
        i.notificationPath = desc.notificationPath.empty() ? NotificationCase(i.path) : Text(desc.notificationPath);
        if (notify_ && node.present) changes_.push_back(InterfaceChange{true, i.classGuid, i.notificationPath});
        node.interfaces.push_back(std::move(i));
    }

    void AddInterface(Node& node, const GUID& classGuid) {
        InterfaceSpec desc;
        desc.classGuid = classGuid;
        AddInterface(node, desc);
    }

    // A plain node and its children. A child without an identifier gets generatedPrefix +
    // its deviceIdSuffix + "\" + "<level>&<parent's hash>&0&<ordinal>": the children of one
    // parent share the parent's prefix, as on Windows.
    NodeId AddPlain(const NodeSpec& desc, NodeId parent, int level, const std::u16string& generatedPrefix,
                    unsigned ordinal) {
        std::u16string id = Text(desc.deviceId);
        const bool given = !id.empty();
        const Node* p = FindNodeLocked(m_, parent);
        if (!given) {
            if (generatedPrefix.empty() || p == nullptr)
                throw std::invalid_argument("simulated machine: a node needs a device identifier");
            id = generatedPrefix + Text(desc.deviceIdSuffix + "\\") + p->childPrefix + Text("&" + Hex(ordinal, 4));
        }
        Node& node = NewNode(parent, NodeKind::Plain, level, std::move(id), desc.present, given);
        SetChildPrefix(node, desc);
        const NodeId nodeId = node.id;
        ApplyProperties(m_, node, {}, desc);
        for (const auto& i : desc.interfaces) AddInterface(node, i);
        unsigned childOrdinal = 0;
        for (const auto& child : desc.children) AddPlain(child, nodeId, level + 1, generatedPrefix, childOrdinal++);
        return nodeId;
    }

    // A USB device, or a hub (hubSpec), on a free port of a hub, with its composite functions
    // and its other children.
    NodeId AddUsb(PortRef at, const UsbDeviceSpec& desc, const HubSpec* hubSpec) {
        const Node& hubNode = FreePort(at);
        const int level = hubNode.level + 1;
        const NodeId hubNodeId = hubNode.id;
        const unsigned hubNumber = hubNode.hub->number;
        const bool isHub = hubSpec != nullptr;
        const UsbIds ids{"VID_" + Hex(desc.vendorId, 4) + "&PID_" + Hex(desc.productId, 4),
                         "&REV_" + Hex(desc.bcdDevice, 4), "Port_#" + Dec(at.port, 4) + ".Hub_#" + Dec(hubNumber, 4)};

        const bool givenId = !desc.deviceId.empty();
        const std::u16string deviceId =
            givenId ? Text(desc.deviceId) : Text("USB\\" + ids.vidPid + "\\") + InstanceOf(desc, hubNode, at);
        Node& node = NewNode(hubNodeId, isHub ? NodeKind::Hub : NodeKind::UsbDevice, level, deviceId, desc.node.present,
                             givenId);
        const NodeId id = node.id;
        node.at = at;
        SetChildPrefix(node, desc.node);
        Props defaults = UsbProperties(desc, isHub, at, ids);
        AddLocationPath(defaults, FirstLocationPath(FindNodeLocked(m_, hubNodeId)), "USB(" + Dec(at.port) + ")");
        ApplyProperties(m_, node, std::move(defaults), desc.node);
        node.usb = PortAnswers(desc, node.controller);

        if (desc.usbDeviceInterface) AddInterface(node, platform::GUID_DEVINTERFACE_USB_DEVICE);
        if (isHub) {
            AddInterface(node, kUsbHubInterface);
            node.hub = HubOf(*hubSpec, node.interfaces.back().path);
            node.answers = hubSpec->answers;
        }
        for (const auto& i : desc.node.interfaces) AddInterface(node, i);
        if (isHub) IndexOpenNames(m_, node);

        // The port now holds the device (the hub node reference may have moved: re-find it).
        FindNodeLocked(m_, hubNodeId)->hub->ports[at.port] = id;

        const std::u16string childPrefix = Text("HID\\" + ids.vidPid);
        unsigned ordinal = 0;
        for (const auto& child : desc.node.children) AddPlain(child, id, level + 1, childPrefix, ordinal++);
        for (const auto& f : desc.functions) AddFunction(id, level + 1, f, ids);
        return id;
    }

    ControllerRef AddController(const HostControllerSpec& desc) {
        const unsigned index = m_.controllers++;
        struct Known {
            const char* ven;
            const char* dev;
        };
        static const Known kKnown[] = {{"8086", "A36D"}, {"1022", "149C"}, {"1B21", "2142"}, {"1912", "0015"}};
        const Known& k = kKnown[index % 4];
        const std::string hw = std::string("PCI\\VEN_") + k.ven + "&DEV_" + k.dev;
        std::u16string id = Text(desc.deviceId);
        std::u16string rootId = Text(desc.rootHubDeviceId);
        const bool givenId = !id.empty();
        const bool givenRootId = !rootId.empty();
        if (!givenId) {
            id =
                Text(hw + "&SUBSYS_00000000&REV_10\\") +
                (index == 0
                     ? Text("3&11583659&0&a0")
                     : Text("3&" + HexDigits(Hash(Text(hw), index)) + "&0&" + HexDigits((0xA0u + 8u * index) & 0xFFu)));
        }
        if (!givenRootId)
            rootId = index == 0 ? Text("USB\\ROOT_HUB30\\4&2d6c5b5&0&0")
                                : Text("USB\\ROOT_HUB30\\4&" + HexDigits(Hash(AsciiUpper(id))) + "&0&0");
        const NodeId parent = desc.parent == kNoNode ? m_.root : desc.parent;
        if (FindNodeLocked(m_, parent) == nullptr) throw std::invalid_argument("simulated machine: no such parent");

        Node& ctl = NewNode(parent, NodeKind::Controller, 3, id, true, givenId);
        const NodeId ctlId = ctl.id;
        ctl.controller = ctlId;
        Props cd;
        cd[SPDRP_DEVICEDESC] = PropertyValue::String("USB xHCI Compliant Host Controller");
        cd[SPDRP_CLASS] = PropertyValue::String("USB");
        cd[SPDRP_CLASSGUID] = PropertyValue::String(GuidText(kSetupClassUsb));
        cd[SPDRP_SERVICE] = PropertyValue::String("USBXHCI");
        cd[SPDRP_MFG] = PropertyValue::String("Generic USB xHCI Host Controller");
        cd[SPDRP_HARDWAREID] =
            PropertyValue::MultiString({hw + "&SUBSYS_00000000&REV_10", hw + "&SUBSYS_00000000", hw + "&CC_0C0330"});
        cd[SPDRP_COMPATIBLEIDS] = PropertyValue::MultiString({hw + "&REV_10", hw, "PCI\\CC_0C0330", "PCI\\CC_0C03"});
        cd[SPDRP_ENUMERATOR_NAME] = PropertyValue::String("PCI");
        cd[SPDRP_ADDRESS] = PropertyValue::Number((0x14u + index) << 16);
        cd[SPDRP_LOCATION_INFORMATION] =
            PropertyValue::String("PCI bus 0, device " + Dec(0x14u + index) + ", function 0");
        cd[SPDRP_LOCATION_PATHS] = PropertyValue::MultiString(
            {desc.location.empty() ? "PCIROOT(0)#PCI(" + Hex((0x14u + index) & 0xFFu, 2) + "00)" : desc.location});
        ApplyProperties(m_, ctl, std::move(cd), desc.controllerNode);
        InterfaceSpec hc;
        hc.classGuid = platform::GUID_DEVINTERFACE_USB_HOST_CONTROLLER;
        hc.path = desc.interfacePath;
        AddInterface(ctl, hc);
        ctl.controllerPath = ctl.interfaces.back().path;

        Node& root = NewNode(ctlId, NodeKind::RootHub, 4, rootId, true, givenRootId);
        SetChildPrefix(root, desc.rootHubNode);
        const NodeId rootHubId = root.id;
        root.controller = ctlId;
        Props rd;
        rd[SPDRP_DEVICEDESC] = PropertyValue::String("USB Root Hub (USB 3.0)");
        rd[SPDRP_CLASS] = PropertyValue::String("USB");
        rd[SPDRP_CLASSGUID] = PropertyValue::String(GuidText(kSetupClassUsb));
        rd[SPDRP_SERVICE] = PropertyValue::String("USBHUB3");
        rd[SPDRP_MFG] = PropertyValue::String("(Standard USB HUBs)");
        rd[SPDRP_HARDWAREID] = PropertyValue::MultiString({"USB\\ROOT_HUB30"});
        rd[SPDRP_ENUMERATOR_NAME] = PropertyValue::String("USB");
        rd[SPDRP_ADDRESS] = PropertyValue::Number(0);
        AddLocationPath(rd, FirstLocationPath(FindNodeLocked(m_, ctlId)), "USBROOT(0)");
        ApplyProperties(m_, root, std::move(rd), desc.rootHubNode);
        AddInterface(root, kUsbHubInterface);
        HubData hub;
        hub.name = desc.rootHubName.empty() ? HubNameFromPath(root.interfaces.back().path, m_.pathForm)
                                            : Text(desc.rootHubName);
        hub.number = TakeHubNumber(m_);
        hub.descriptorType = 0x29;
        hub.characteristics = 0x0012;
        hub.powerOnToPowerGood = 10;
        hub.controlCurrent = 0;
        hub.ports.assign(static_cast<std::size_t>(desc.rootPorts) + 1, kNoNode);
        root.hub = std::move(hub);
        root.answers = desc.rootHubAnswers;
        IndexOpenNames(m_, root);
        Node* controllerNode = FindNodeLocked(m_, ctlId);
        controllerNode->rootHub = rootHubId;
        controllerNode->answers = desc.answers;
        IndexOpenNames(m_, *controllerNode);
        return ControllerRef{ctlId, rootHubId};
    }

private:
    // The texts a USB device's identifiers and properties are made of.
    struct UsbIds {
        std::string vidPid;    // VID_xxxx&PID_xxxx
        std::string rev;       // &REV_xxxx
        std::string location;  // Port_#nnnn.Hub_#nnnn
    };

    // The hub node of at, whose port at.port is free; throws when it is not a hub, has no such
    // port or the port holds a device.
    const Node& FreePort(PortRef at) {
        const Node* hubNode = FindNodeLocked(m_, at.hub);
        if (hubNode == nullptr || !hubNode->hub) throw std::invalid_argument("simulated machine: not a hub");
        if (at.port < 1 || at.port >= hubNode->hub->ports.size())
            throw std::invalid_argument("simulated machine: no such port");
        if (hubNode->hub->ports[at.port] != kNoNode)
            throw std::invalid_argument("simulated machine: port already in use");
        return *hubNode;
    }

    // The instance part of a USB device's identifier: given, else a usable serial number, else
    // generated from the hub and port. Windows reads the serial number in US English, and only
    // from a device whose language list offers it.
    static std::u16string InstanceOf(const UsbDeviceSpec& desc, const Node& hubNode, PortRef at) {
        constexpr WORD kUsEnglish = 0x0409;
        std::u16string instance = Text(desc.instanceId);
        const bool offersEnglish =
            std::find(desc.languages.begin(), desc.languages.end(), kUsEnglish) != desc.languages.end();
        if (instance.empty() && desc.iSerialNumber != 0 && offersEnglish) {
            const auto s = desc.strings.find({kUsEnglish, desc.iSerialNumber});
            if (s != desc.strings.end() && !s->second.empty() &&
                std::all_of(s->second.begin(), s->second.end(),
                            [](char16_t c) { return c > 0x20 && c < 0x7F && c != u','; }))
                instance = s->second;
        }
        if (instance.empty()) instance = hubNode.childPrefix + Text("&" + Dec(at.port));
        return instance;
    }

    // The setup properties a USB device (a hub, a composite device or a plain one) has by
    // default.
    static Props UsbProperties(const UsbDeviceSpec& desc, bool isHub, PortRef at, const UsbIds& ids) {
        const bool composite = !isHub && !desc.functions.empty();
        Props defaults;
        defaults[SPDRP_HARDWAREID] = PropertyValue::MultiString({"USB\\" + ids.vidPid + ids.rev, "USB\\" + ids.vidPid});
        defaults[SPDRP_LOCATION_INFORMATION] = PropertyValue::String(ids.location);
        defaults[SPDRP_ENUMERATOR_NAME] = PropertyValue::String("USB");
        defaults[SPDRP_ADDRESS] = PropertyValue::Number(at.port);
        const std::string devClass =
            "USB\\DevClass_" + Hex(desc.deviceClass, 2) + "&SubClass_" + Hex(desc.deviceSubClass, 2);
        const std::string devProt = devClass + "&Prot_" + Hex(desc.deviceProtocol, 2);
        if (isHub) {
            defaults[SPDRP_DEVICEDESC] = PropertyValue::String("Generic USB Hub");
            defaults[SPDRP_CLASS] = PropertyValue::String("USB");
            defaults[SPDRP_CLASSGUID] = PropertyValue::String(GuidText(kSetupClassUsb));
            defaults[SPDRP_SERVICE] = PropertyValue::String("USBHUB3");
            defaults[SPDRP_MFG] = PropertyValue::String("(Generic USB Hub)");
            defaults[SPDRP_COMPATIBLEIDS] =
                PropertyValue::MultiString({devProt, devClass, "USB\\DevClass_" + Hex(desc.deviceClass, 2)});
        } else if (composite) {
            defaults[SPDRP_DEVICEDESC] = PropertyValue::String("USB Composite Device");
            defaults[SPDRP_CLASS] = PropertyValue::String("USB");
            defaults[SPDRP_CLASSGUID] = PropertyValue::String(GuidText(kSetupClassUsb));
            defaults[SPDRP_SERVICE] = PropertyValue::String("usbccgp");
            defaults[SPDRP_MFG] = PropertyValue::String("(Standard USB Host Controller)");
            defaults[SPDRP_COMPATIBLEIDS] = PropertyValue::MultiString(
                {devProt, devClass, "USB\\DevClass_" + Hex(desc.deviceClass, 2), "USB\\COMPOSITE"});
        } else {
            defaults[SPDRP_DEVICEDESC] = PropertyValue::String("USB Device");
            defaults[SPDRP_CLASS] = PropertyValue::String("USBDevice");
            defaults[SPDRP_CLASSGUID] = PropertyValue::String(GuidText(kSetupClassUsbDevice));
            defaults[SPDRP_SERVICE] = PropertyValue::String("WINUSB");
            defaults[SPDRP_MFG] = PropertyValue::String("WinUsb Device");
            defaults[SPDRP_COMPATIBLEIDS] = PropertyValue::MultiString(
                {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF&SubClass_00", "USB\\Class_FF"});
        }
        return defaults;
    }

    // What the device answers on its port: its device descriptor, speed, pipes and strings, and
    // its bus address: the one given, else the next of its controller.
    UsbData PortAnswers(const UsbDeviceSpec& desc, NodeId controller) {
        UsbData usb;
        auto& d = usb.descriptor;
        d[0] = 18;
        d[1] = 1;
        PutU16(&d[2], desc.bcdUSB);
        d[4] = desc.deviceClass;
        d[5] = desc.deviceSubClass;
        d[6] = desc.deviceProtocol;
        d[7] = desc.maxPacketSize0;
        PutU16(&d[8], desc.vendorId);
        PutU16(&d[10], desc.productId);
        PutU16(&d[12], desc.bcdDevice);
        d[14] = desc.iManufacturer;
        d[15] = desc.iProduct;
        d[16] = desc.iSerialNumber;
        d[17] = desc.numConfigurations;
        usb.speed = desc.ConnectionSpeed();
        usb.pipes = desc.pipes;
        usb.languages = desc.languages;
        usb.strings = desc.strings;
        usb.rawStrings = desc.rawStrings;
        if (desc.busAddress) {
            usb.busAddress = *desc.busAddress;
        } else if (Node* ctl = FindNodeLocked(m_, controller)) {
            usb.busAddress = ctl->nextBusAddress;
            ctl->nextBusAddress = static_cast<WORD>(ctl->nextBusAddress % 127 + 1);
        }
        return usb;
    }

    // A hub's own data: its name (given, else from its hub interface's path), number, descriptor
    // fields and empty ports.
    HubData HubOf(const HubSpec& hubSpec, const std::u16string& interfacePath) {
        HubData hub;
        hub.name = hubSpec.name.empty() ? HubNameFromPath(interfacePath, m_.pathForm) : Text(hubSpec.name);
        hub.number = TakeHubNumber(m_);
        hub.descriptorType = hubSpec.descriptorType;
        hub.characteristics = hubSpec.characteristics;
        hub.powerOnToPowerGood = hubSpec.powerOnToPowerGood;
        hub.controlCurrent = hubSpec.controlCurrent;
        hub.busPowered = hubSpec.busPowered;
        hub.ports.assign(static_cast<std::size_t>(hubSpec.ports) + 1, kNoNode);
        return hub;
    }

    // One function of a composite device (its interface number f.interfaceNumber), with its
    // interfaces and children.
    void AddFunction(NodeId device, int level, const UsbFunctionSpec& f, const UsbIds& ids) {
        const std::string mi = "&MI_" + Hex(f.interfaceNumber, 2);
        const std::u16string parentPrefix = FindNodeLocked(m_, device)->childPrefix;
        std::u16string fid = Text(f.node.deviceId);
        const bool givenFid = !fid.empty();
        if (!givenFid)
            fid = Text("USB\\" + ids.vidPid + mi + "\\") +
                  (f.instanceId.empty() ? parentPrefix + Text("&" + Hex(f.interfaceNumber, 4)) : Text(f.instanceId));
        Node& fn = NewNode(device, NodeKind::Plain, level, fid, f.node.present, givenFid);
        SetChildPrefix(fn, f.node);
        const NodeId fnId = fn.id;
        Props fd;
        fd[SPDRP_HARDWAREID] =
            PropertyValue::MultiString({"USB\\" + ids.vidPid + ids.rev + mi, "USB\\" + ids.vidPid + mi});
        fd[SPDRP_COMPATIBLEIDS] = PropertyValue::MultiString(
            {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF&SubClass_00", "USB\\Class_FF"});
        fd[SPDRP_DEVICEDESC] = PropertyValue::String("USB Device");
        fd[SPDRP_LOCATION_INFORMATION] = PropertyValue::String(ids.location);
        fd[SPDRP_ENUMERATOR_NAME] = PropertyValue::String("USB");
        fd[SPDRP_ADDRESS] = PropertyValue::Number(f.interfaceNumber);
        AddLocationPath(fd, FirstLocationPath(FindNodeLocked(m_, device)), "USBMI(" + Dec(f.interfaceNumber) + ")");
        ApplyProperties(m_, fn, std::move(fd), f.node);
        for (const auto& i : f.node.interfaces) AddInterface(fn, i);
        unsigned fo = 0;
        for (const auto& child : f.node.children)
            AddPlain(child, fnId, level + 1, Text("HID\\" + ids.vidPid + mi), fo++);
    }

    Machine& m_;
    bool notify_;
    std::vector<InterfaceChange> changes_;
};

// Removes node and its subtree (lock held); returns the removal changes in creation order.
std::vector<InterfaceChange> RemoveLocked(Machine& m, NodeId id) {
    Node* node = FindNodeLocked(m, id);
    if (node == nullptr || id == m.root) throw std::invalid_argument("simulated machine: no such node to remove");
    std::vector<NodeId> subtree;
    std::function<void(NodeId)> collect = [&](NodeId n) {
        subtree.push_back(n);
        for (NodeId c : m.nodes[n].children) collect(c);
    };
    collect(id);
    std::sort(subtree.begin(), subtree.end());
    std::vector<InterfaceChange> changes;
    for (NodeId n : subtree) {
        const Node& x = m.nodes[n];
        if (!x.present) continue;
        for (const auto& i : x.interfaces) changes.push_back(InterfaceChange{false, i.classGuid, i.notificationPath});
    }
    if (Node* parent = FindNodeLocked(m, node->parent)) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), id), c.end());
    }
    if (node->at.hub != kNoNode)
        if (Node* hub = FindNodeLocked(m, node->at.hub))
            if (hub->hub && node->at.port < hub->hub->ports.size() && hub->hub->ports[node->at.port] == id)
                hub->hub->ports[node->at.port] = kNoNode;
    for (NodeId n : subtree) {
        const Node& x = m.nodes[n];
        UnindexOpenNames(m, x);
        if (x.hub) m.freedHubNumbers.insert(x.hub->number);
        m.nodeById[n] = nullptr;
        m.nodes.erase(n);
    }
    auto& o = m.order;
    o.erase(std::remove_if(o.begin(), o.end(), [&](NodeId n) { return m.nodes.count(n) == 0; }), o.end());
    return changes;
}

}  // namespace

void ResetLocked(Machine& m) {
    m.nodes.clear();
    m.nodeById.clear();
    m.nextNode = 1;
    m.order.clear();
    m.controllers = 0;
    m.driverKeys.clear();
    m.freedHubNumbers.clear();
    m.nextHubNumber = 1;
    m.openNames.clear();
    m.sets.clear();
    m.files.clear();
    m.faults.clear();
    m.calls.fill(0);
    m.ioctls.clear();
    m.ioCounts = IoCounts{};
    m.opCosts.fill(std::chrono::nanoseconds{0});
    m.ioctlCosts.clear();
    m.costMode = CostMode::Sleep;
    m.deviceIdExactFit = DeviceIdExactFit::Unterminated;
    m.modelled = std::chrono::nanoseconds{0};
    m.deviceOrder.clear();
    m.ioctlResponder = nullptr;
    m.pathForm = kDefaultInterfacePathForm;
    TreeBuilder b(m, false);
    Node& root = b.NewNode(kNoNode, NodeKind::Root, 0, u"HTREE\\ROOT\\0", true);
    root.properties[platform::SPDRP_DEVICEDESC] = PropertyValue::String("Device tree root");
    m.root = root.id;
    SetCurrentAnsiCodePage(kCodePage1252);
}

}  // namespace dw::sim::detail

namespace dw::sim {

using namespace detail;

NodeId RootNode() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().root;
}

void Reset() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    ResetLocked(M());
}

void SetInterfacePathForm(InterfacePathForm form) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().pathForm = form;
}

InterfacePathForm CurrentInterfacePathForm() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().pathForm;
}

const char* InterfacePathFormName(InterfacePathForm form) {
    return form == InterfacePathForm::LowerCase ? "lowerCase" : "asReported";
}

std::optional<InterfacePathForm> InterfacePathFormNamed(const std::string& name) {
    for (InterfacePathForm form : kInterfacePathForms)
        if (name == InterfacePathFormName(form)) return form;
    return std::nullopt;
}

namespace {

template <typename Build>
auto BuildAndNotify(bool notify, Build build) {
    std::vector<InterfaceChange> changes;
    decltype(build(std::declval<TreeBuilder&>())) result{};
    {
        std::lock_guard<CheckedMutex> lock(M().mutex);
        TreeBuilder b(M(), notify);
        result = build(b);
        changes = std::move(b.Changes());
    }
    NotifyInterfaceChanges(changes);
    return result;
}

NodeId AddPlainTop(TreeBuilder& b, const NodeSpec& desc, NodeId parent) {
    const NodeId p = parent == kNoNode ? M().root : parent;
    const Node* pn = FindNodeLocked(M(), p);
    if (pn == nullptr) throw std::invalid_argument("simulated machine: no such parent");
    return b.AddPlain(desc, p, pn->level + 1, u"", 0);
}

}  // namespace

ControllerRef AddHostController(const HostControllerSpec& desc) {
    return BuildAndNotify(false, [&](TreeBuilder& b) { return b.AddController(desc); });
}

NodeId AddHub(PortRef at, const HubSpec& desc) {
    return BuildAndNotify(false, [&](TreeBuilder& b) { return b.AddUsb(at, desc.device, &desc); });
}

NodeId AddDevice(PortRef at, const UsbDeviceSpec& desc) {
    return BuildAndNotify(false, [&](TreeBuilder& b) { return b.AddUsb(at, desc, nullptr); });
}

NodeId AddNode(const NodeSpec& desc, NodeId parent) {
    return BuildAndNotify(false, [&](TreeBuilder& b) { return AddPlainTop(b, desc, parent); });
}

NodeId Plug(PortRef at, const UsbDeviceSpec& desc) {
    return BuildAndNotify(true, [&](TreeBuilder& b) { return b.AddUsb(at, desc, nullptr); });
}

NodeId PlugHub(PortRef at, const HubSpec& desc) {
    return BuildAndNotify(true, [&](TreeBuilder& b) { return b.AddUsb(at, desc.device, &desc); });
}

NodeId PlugNode(const NodeSpec& desc, NodeId parent) {
    return BuildAndNotify(true, [&](TreeBuilder& b) { return AddPlainTop(b, desc, parent); });
}

void Unplug(NodeId node) {
    std::vector<InterfaceChange> changes;
    {
        std::lock_guard<CheckedMutex> lock(M().mutex);
        changes = RemoveLocked(M(), node);
    }
    NotifyInterfaceChanges(changes);
}

void Remove(NodeId node) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    RemoveLocked(M(), node);
}

void SetNodeProperty(NodeId node, DWORD spdrp, PropertyValue value) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    Node* n = FindNodeLocked(M(), node);
    if (n == nullptr) throw std::invalid_argument("simulated machine: no such node");
    n->properties[spdrp] = std::move(value);
}

void RemoveNodeProperty(NodeId node, DWORD spdrp) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    Node* n = FindNodeLocked(M(), node);
    if (n == nullptr) throw std::invalid_argument("simulated machine: no such node");
    n->properties.erase(spdrp);
}

void SetPresent(NodeId node, bool present) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    Node* n = FindNodeLocked(M(), node);
    if (n == nullptr) throw std::invalid_argument("simulated machine: no such node");
    n->present = present;
}

void SetDeviceOrder(std::vector<NodeId> order) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().deviceOrder = std::move(order);
}

bool NodeExists(NodeId node) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return FindNodeLocked(M(), node) != nullptr;
}

std::string DeviceIdOf(NodeId node) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), node);
    return n == nullptr ? std::string() : Utf16ToUtf8(n->deviceId);
}

NodeId ParentOf(NodeId node) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), node);
    return n == nullptr ? kNoNode : n->parent;
}

std::vector<NodeId> ChildrenOf(NodeId node) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), node);
    return n == nullptr ? std::vector<NodeId>{} : n->children;
}

NodeId FindNode(const std::string& deviceId) {
    const std::u16string id = Utf8ToUtf16(deviceId);
    std::lock_guard<CheckedMutex> lock(M().mutex);
    for (const auto& n : M().nodes)
        if (EqualsIgnoreAsciiCase(n.second.deviceId, id)) return n.first;
    return kNoNode;
}

std::optional<PortRef> PortOf(NodeId device) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), device);
    if (n == nullptr || n->at.hub == kNoNode) return std::nullopt;
    return n->at;
}

std::string HubNameOf(NodeId hub) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), hub);
    return (n == nullptr || !n->hub) ? std::string() : Utf16ToUtf8(n->hub->name);
}

std::vector<InterfaceInfo> InterfacesOf(NodeId node, const std::optional<GUID>& classGuid) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    std::vector<NodeId> subtree;
    std::function<void(NodeId)> collect = [&](NodeId id) {
        const Node* n = FindNodeLocked(M(), id);
        if (n == nullptr) return;
        subtree.push_back(id);
        for (NodeId c : n->children) collect(c);
    };
    collect(node);
    std::sort(subtree.begin(), subtree.end());
    std::vector<InterfaceInfo> out;
    for (NodeId id : subtree)
        for (const auto& i : M().nodes[id].interfaces)
            if (!classGuid || *classGuid == i.classGuid)
                out.push_back(InterfaceInfo{id, i.classGuid, Utf16ToUtf8(i.path), Utf16ToUtf8(i.notificationPath)});
    return out;
}

std::string InterfacePathOf(NodeId node, const GUID& classGuid) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const Node* n = FindNodeLocked(M(), node);
    if (n == nullptr) return {};
    for (const auto& i : n->interfaces)
        if (i.classGuid == classGuid) return Utf16ToUtf8(i.path);
    return {};
}

std::string DumpTree() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    std::string out;
    std::function<void(NodeId, int)> dump = [&](NodeId id, int depth) {
        const Node* n = FindNodeLocked(M(), id);
        if (n == nullptr) return;
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        out += "[" + std::to_string(id) + "] " + Utf16ToUtf8(n->deviceId);
        if (n->at.hub != kNoNode)
            out += "  (port " + std::to_string(n->at.port) + " of [" + std::to_string(n->at.hub) + "])";
        if (n->hub)
            out +=
                "  hub \"" + Utf16ToUtf8(n->hub->name) + "\", " + std::to_string(n->hub->ports.size() - 1) + " ports";
        if (!n->present) out += "  (not present)";
        out += "\n";
        for (const auto& i : n->interfaces)
            out += std::string(static_cast<std::size_t>(depth) * 2 + 4, ' ') + Utf16ToUtf8(i.path) + "\n";
        for (NodeId c : n->children) dump(c, depth + 1);
    };
    dump(M().root, 0);
    return out;
}

}  // namespace dw::sim
