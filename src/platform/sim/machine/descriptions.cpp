// The world descriptions: property values, node, device, hub and controller descriptions and their
// fluent setters, and the stand-ins for devices outside the USB tree.
#include <cstdio>
#include <stdexcept>

#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/machine/text.h"

namespace dw::sim {

using detail::Utf8ToUtf16;

const GUID kSetupClassUsb = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kSetupClassHid = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
const GUID kSetupClassPorts = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kSetupClassCamera = {0xCA3E7AB9, 0xB4C3, 0x4AE6, {0x82, 0x51, 0x57, 0x9E, 0xF9, 0x33, 0x89, 0x0F}};
const GUID kSetupClassMedia = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kUsbHubInterface = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// --- PropertyValue ---------------------------------------------------------------------------

PropertyValue PropertyValue::String(const std::string& utf8) {
    PropertyValue v;
    v.type = platform::REG_SZ;
    v.text = Utf8ToUtf16(utf8);
    v.text.push_back(u'\0');
    return v;
}

PropertyValue PropertyValue::MultiString(const std::vector<std::string>& utf8) {
    PropertyValue v;
    v.type = platform::REG_MULTI_SZ;
    for (const auto& s : utf8) {
        v.text += Utf8ToUtf16(s);
        v.text.push_back(u'\0');
    }
    v.text.push_back(u'\0');
    return v;
}

PropertyValue PropertyValue::Number(DWORD value) {
    PropertyValue v;
    v.type = platform::REG_DWORD;
    v.bytes = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF),
               static_cast<BYTE>((value >> 16) & 0xFF), static_cast<BYTE>((value >> 24) & 0xFF)};
    return v;
}

PropertyValue PropertyValue::Bytes(std::vector<BYTE> raw, DWORD type) {
    PropertyValue v;
    v.type = type;
    v.bytes = std::move(raw);
    return v;
}

// --- NodeSpec --------------------------------------------------------------------------------

NodeSpec& NodeSpec::Id(std::string id) {
    deviceId = std::move(id);
    return *this;
}

NodeSpec& NodeSpec::Property(DWORD spdrp, PropertyValue value) {
    properties[spdrp] = std::move(value);
    for (auto it = removedProperties.begin(); it != removedProperties.end();)
        it = (*it == spdrp) ? removedProperties.erase(it) : it + 1;
    return *this;
}

NodeSpec& NodeSpec::String(DWORD spdrp, const std::string& utf8) {
    return Property(spdrp, PropertyValue::String(utf8));
}
NodeSpec& NodeSpec::FriendlyName(const std::string& utf8) { return String(platform::SPDRP_FRIENDLYNAME, utf8); }
NodeSpec& NodeSpec::Description(const std::string& utf8) { return String(platform::SPDRP_DEVICEDESC, utf8); }

NodeSpec& NodeSpec::SetupClass(const std::string& name, const GUID& classGuid) {
    String(platform::SPDRP_CLASS, name);
    return String(platform::SPDRP_CLASSGUID, detail::GuidText(classGuid));
}

NodeSpec& NodeSpec::Service(const std::string& utf8) { return String(platform::SPDRP_SERVICE, utf8); }
NodeSpec& NodeSpec::HardwareIds(const std::vector<std::string>& utf8) {
    return Property(platform::SPDRP_HARDWAREID, PropertyValue::MultiString(utf8));
}
NodeSpec& NodeSpec::CompatibleIds(const std::vector<std::string>& utf8) {
    return Property(platform::SPDRP_COMPATIBLEIDS, PropertyValue::MultiString(utf8));
}
NodeSpec& NodeSpec::Address(DWORD address) { return Property(SPDRP_ADDRESS, PropertyValue::Number(address)); }

NodeSpec& NodeSpec::Remove(DWORD spdrp) {
    properties.erase(spdrp);
    removedProperties.push_back(spdrp);
    return *this;
}

NodeSpec& NodeSpec::Interface(const GUID& classGuid, std::string path, std::string notificationPath) {
    InterfaceSpec desc;
    desc.classGuid = classGuid;
    desc.path = std::move(path);
    desc.notificationPath = std::move(notificationPath);
    return Interface(std::move(desc));
}

NodeSpec& NodeSpec::Interface(InterfaceSpec desc) {
    interfaces.push_back(std::move(desc));
    return *this;
}

NodeSpec& NodeSpec::Child(NodeSpec child) {
    children.push_back(std::move(child));
    return *this;
}

NodeSpec& NodeSpec::Present(bool value) {
    present = value;
    return *this;
}

// --- UsbDeviceSpec ---------------------------------------------------------------------------

namespace {

InterfaceSpec CaptureInterface() {
    InterfaceSpec desc;
    desc.classGuid = platform::KSCATEGORY_CAPTURE;
    desc.referenceString = "\\global";
    return desc;
}

NodeSpec HidCollectionNode() {
    NodeSpec child;
    child.SetupClass("HIDClass", kSetupClassHid)
        .Description("HID-compliant device")
        .CompatibleIds({"HID_DEVICE"})
        .Interface(platform::GUID_DEVINTERFACE_HID);
    return child;
}

// The HID\... nodes of a HID interface: one for a single top-level collection, else one per
// collection, whose identifiers the HID class driver marks "&Col01", "&Col02", ...
void AddHidCollections(NodeSpec& node, unsigned collections) {
    if (collections < 1 || collections > 99)
        throw std::invalid_argument("simulated machine: a HID interface has 1 to 99 top-level collections");
    if (collections == 1) {
        node.Child(HidCollectionNode());
        return;
    }
    for (unsigned c = 1; c <= collections; ++c) {
        NodeSpec child = HidCollectionNode();
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "&Col%02u", c);
        child.deviceIdSuffix = suffix;
        node.Child(std::move(child));
    }
}

NodeSpec& HidFunctionNode(NodeSpec& node) {
    return node.SetupClass("HIDClass", kSetupClassHid)
        .Service("HidUsb")
        .Description("USB Input Device")
        .CompatibleIds({"USB\\Class_03&SubClass_00&Prot_00", "USB\\Class_03&SubClass_00", "USB\\Class_03"});
}

NodeSpec& CaptureNode(NodeSpec& node, const std::string& friendlyName) {
    return node.SetupClass("Camera", kSetupClassCamera)
        .Service("usbvideo")
        .Description("USB Video Device")
        .FriendlyName(friendlyName)
        .CompatibleIds({"USB\\Class_0E&SubClass_03&Prot_00", "USB\\Class_0E&SubClass_03", "USB\\Class_0E"})
        .Interface(CaptureInterface());
}

NodeSpec& SerialNode(NodeSpec& node, const std::string& comName) {
    return node.SetupClass("Ports", kSetupClassPorts)
        .Service("usbser")
        .Description("USB Serial Device")
        .FriendlyName("USB Serial Device (" + comName + ")")
        .CompatibleIds({"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"})
        .Interface(platform::GUID_DEVINTERFACE_COMPORT);
}

}  // namespace

UsbDeviceSpec UsbDevice(WORD vendorId, WORD productId) {
    UsbDeviceSpec desc;
    desc.vendorId = vendorId;
    desc.productId = productId;
    return desc;
}

UsbDeviceSpec& UsbDeviceSpec::Ids(WORD vid, WORD pid, WORD bcd) {
    vendorId = vid;
    productId = pid;
    bcdDevice = bcd;
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Speed(UsbSpeed s) {
    speed = s;
    return *this;
}

UsbSpeed UsbDeviceSpec::ConnectionSpeed() const {
    if (speed) return *speed;
    return bcdUSB >= 0x0200 ? UsbSpeed::High : UsbSpeed::Full;
}

UsbDeviceSpec& UsbDeviceSpec::Strings(const std::string& manufacturer, const std::string& product,
                                      const std::string& serialNumber) {
    const std::string* texts[3] = {&manufacturer, &product, &serialNumber};
    BYTE* indexes[3] = {&iManufacturer, &iProduct, &iSerialNumber};
    for (int k = 0; k < 3; ++k) {
        const BYTE index = static_cast<BYTE>(k + 1);
        for (WORD lang : languages) strings.erase({lang, index});
        if (texts[k]->empty()) {
            *indexes[k] = 0;
            continue;
        }
        *indexes[k] = index;
        for (WORD lang : languages) strings[{lang, index}] = Utf8ToUtf16(*texts[k]);
    }
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Languages(std::vector<WORD> ids) {
    std::map<BYTE, std::u16string> texts;
    if (!languages.empty())
        for (const auto& s : strings)
            if (s.first.first == languages.front()) texts[s.first.second] = s.second;
    strings.clear();
    languages = std::move(ids);
    for (WORD lang : languages)
        for (const auto& t : texts) strings[{lang, t.first}] = t.second;
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::String(WORD language, BYTE index, const std::string& utf8) {
    strings[{language, index}] = Utf8ToUtf16(utf8);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::RawString(WORD language, BYTE index, std::vector<BYTE> descriptor) {
    rawStrings[{language, index}] = std::move(descriptor);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Indexes(BYTE manufacturer, BYTE product, BYTE serialNumber) {
    iManufacturer = manufacturer;
    iProduct = product;
    iSerialNumber = serialNumber;
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::DeviceId(std::string id) {
    deviceId = std::move(id);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::InstanceId(std::string instance) {
    instanceId = std::move(instance);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Property(DWORD spdrp, PropertyValue value) {
    node.Property(spdrp, std::move(value));
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::FriendlyName(const std::string& utf8) {
    node.FriendlyName(utf8);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Interface(InterfaceSpec desc) {
    node.Interface(std::move(desc));
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Child(NodeSpec child) {
    node.Child(std::move(child));
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Pipe(PipeSpec pipe) {
    pipes.push_back(pipe);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::NoUsbDeviceInterface() {
    usbDeviceInterface = false;
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Serial(const std::string& comName) {
    SerialNode(node, comName);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Hid(unsigned collections) {
    HidFunctionNode(node);
    AddHidCollections(node, collections);
    if (pipes.empty()) pipes.push_back(PipeSpec{});
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::Capture(const std::string& friendlyName) {
    CaptureNode(node, friendlyName);
    return *this;
}

UsbDeviceSpec& UsbDeviceSpec::HidFunction(BYTE interfaceNumber, unsigned collections) {
    UsbFunctionSpec f;
    f.interfaceNumber = interfaceNumber;
    HidFunctionNode(f.node);
    AddHidCollections(f.node, collections);
    return Function(std::move(f));
}

UsbDeviceSpec& UsbDeviceSpec::CaptureFunction(BYTE interfaceNumber, const std::string& friendlyName) {
    UsbFunctionSpec f;
    f.interfaceNumber = interfaceNumber;
    CaptureNode(f.node, friendlyName);
    return Function(std::move(f));
}

UsbDeviceSpec& UsbDeviceSpec::SerialFunction(BYTE interfaceNumber, const std::string& comName) {
    UsbFunctionSpec f;
    f.interfaceNumber = interfaceNumber;
    SerialNode(f.node, comName);
    return Function(std::move(f));
}

UsbDeviceSpec& UsbDeviceSpec::Function(UsbFunctionSpec function) {
    functions.push_back(std::move(function));
    return *this;
}

// --- HubSpec ---------------------------------------------------------------------------------

HubSpec::HubSpec() {
    device = UsbDevice(0x05E3, 0x0610);
    device.bcdDevice = 0x0660;
    device.deviceClass = 9;
    device.deviceProtocol = 1;
    device.Strings("", "USB2.0 Hub", "");
    device.pipes = {PipeSpec{0x81, 0x03, 1, 12, 0}};
    device.usbDeviceInterface = false;  // a hub exposes its hub interface only
}

HubSpec::HubSpec(BYTE portCount) : HubSpec() { ports = portCount; }

HubSpec& HubSpec::Ports(BYTE count) {
    ports = count;
    return *this;
}

HubSpec& HubSpec::Name(std::string hubName) {
    name = std::move(hubName);
    return *this;
}

HubSpec& HubSpec::BusPowered(bool value) {
    busPowered = value;
    return *this;
}

HubSpec& HubSpec::Device(UsbDeviceSpec desc) {
    device = std::move(desc);
    device.deviceClass = 9;
    device.usbDeviceInterface = false;
    return *this;
}

HubSpec Hub(BYTE ports) { return HubSpec(ports); }

// --- HostControllerSpec ----------------------------------------------------------------------

HostControllerSpec& HostControllerSpec::Ports(BYTE count) {
    rootPorts = count;
    return *this;
}

HostControllerSpec& HostControllerSpec::Id(std::string id) {
    deviceId = std::move(id);
    return *this;
}

HostControllerSpec& HostControllerSpec::Path(std::string path) {
    interfacePath = std::move(path);
    return *this;
}

HostControllerSpec& HostControllerSpec::RootHubName(std::string name) {
    rootHubName = std::move(name);
    return *this;
}

HostControllerSpec& HostControllerSpec::Location(std::string path) {
    location = std::move(path);
    return *this;
}

// --- Devices outside the USB tree ------------------------------------------------------------

NodeSpec AcpiSerialPort(unsigned number) {
    const std::string com = "COM" + std::to_string(number);
    NodeSpec node("ACPI\\PNP0501\\" + std::to_string(number));
    node.SetupClass("Ports", kSetupClassPorts)
        .Service("Serial")
        .Description("Communications Port")
        .FriendlyName("Communications Port (" + com + ")")
        .HardwareIds({"ACPI\\PNP0501", "*PNP0501"})
        .String(SPDRP_MFG, "(Standard port types)")
        .String(SPDRP_ENUMERATOR_NAME, "ACPI")
        .Interface(platform::GUID_DEVINTERFACE_COMPORT);
    return node;
}

NodeSpec PciSerialPort(unsigned number) {
    const std::string com = "COM" + std::to_string(number);
    char instance[64];
    std::snprintf(instance, sizeof instance, "PCI\\VEN_1415&DEV_C158&SUBSYS_00011415&REV_00\\4&1F7DBC9F&0&%02X",
                  (0xE0u + number) & 0xFFu);
    NodeSpec node(instance);
    node.SetupClass("Ports", kSetupClassPorts)
        .Service("Serial")
        .Description("PCI Serial Port")
        .FriendlyName("PCI Serial Port (" + com + ")")
        .HardwareIds({"PCI\\VEN_1415&DEV_C158&SUBSYS_00011415&REV_00", "PCI\\VEN_1415&DEV_C158&SUBSYS_00011415"})
        .CompatibleIds({"PCI\\VEN_1415&DEV_C158&REV_00", "PCI\\VEN_1415&DEV_C158", "PCI\\VEN_1415&CC_070002",
                        "PCI\\CC_070002", "PCI\\CC_0700"})
        .String(SPDRP_ENUMERATOR_NAME, "PCI")
        .Interface(platform::GUID_DEVINTERFACE_COMPORT);
    return node;
}

}  // namespace dw::sim
