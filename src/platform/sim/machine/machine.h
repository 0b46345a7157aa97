// The simulated Windows machine behind the device-setup seam: one process-wide device tree with
// USB host controllers, hubs and devices, the faults a test wants the platform to show, the
// accounting of every platform call, an optional modelled cost per request, and the ANSI code
// page. The seam functions (SetupDi*, CM_*, CreateFile*, DeviceIoControl, CloseHandle,
// WideCharToMultiByte) are free functions, so the machine is a single process-wide instance;
// tests build their world through the functions here and call Reset() between tests.
//
// All functions here are thread-safe. None of them may be called from inside the
// interface-change listener's own call chain with expectations of ordering beyond what is
// documented: Plug/Unplug call the listener after releasing the machine's lock.
//
// Texts given to the builder (identifiers, names, strings) are UTF-8; the machine keeps them as
// UTF-16, as Windows does, and converts them to the ANSI code page for the narrow (A) calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_setup.h"
#include "platform/win_types.h"

namespace dw::sim {

using platform::BYTE;
using platform::DWORD;
using platform::GUID;
using platform::UINT;
using platform::ULONG;
using platform::WORD;

// A device node, named by its device-instance handle (the DevInst value the seam hands out).
// Handles are numbered from 1 in creation order after every Reset() and are never reused until
// the next Reset(). The machine's root node ("HTREE\ROOT\0") always exists.
using NodeId = platform::DEVINST;
constexpr NodeId kNoNode = 0;

// The node at the top of the tree; host controllers and devices outside the USB tree hang on it
// unless told otherwise.
NodeId RootNode();

// A port of a hub (a root hub or an external hub), numbered from 1.
struct PortRef {
    NodeId hub = kNoNode;
    ULONG port = 0;
};
inline PortRef Port(NodeId hub, ULONG port) { return PortRef{hub, port}; }

// ---------------------------------------------------------------------------------------------
// Property values
// ---------------------------------------------------------------------------------------------

// A device registry property as it is stored: its REG_ type and raw value. Strings are kept as
// UTF-16 with their terminators (a multi-string ends with an empty string); the narrow reads
// (SetupDiGetDeviceRegistryPropertyA, CM_Get_DevNode_Registry_PropertyA) convert them to the
// ANSI code page, the wide read returns them as stored. Numbers and raw bytes read the same
// through every call.
struct PropertyValue {
    DWORD type = platform::REG_BINARY;
    std::u16string text;      // REG_SZ / REG_MULTI_SZ: UTF-16 units including every terminator
    std::vector<BYTE> bytes;  // REG_DWORD / REG_BINARY (or any other type): the raw bytes

    static PropertyValue String(const std::string& utf8);
    static PropertyValue MultiString(const std::vector<std::string>& utf8);
    static PropertyValue Number(DWORD value);
    // Raw bytes reported with the given type (REG_BINARY by default); the A and W reads return
    // them unchanged.
    static PropertyValue Bytes(std::vector<BYTE> raw, DWORD type = platform::REG_BINARY);
};

// Setup registry property codes the builder fills by default, besides those of device_setup.h.
constexpr DWORD SPDRP_MFG = 11;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 13;
constexpr DWORD SPDRP_ENUMERATOR_NAME = 22;
constexpr DWORD SPDRP_ADDRESS = 28;    // the CM_DRP_ADDRESS (29) property: SPDRP codes are CM_DRP - 1
using platform::SPDRP_LOCATION_PATHS;  // every USB node has it by default (HostControllerSpec::location)

// ---------------------------------------------------------------------------------------------
// World descriptions
// ---------------------------------------------------------------------------------------------

// How the machine forms the interface paths it derives from device identifiers (the
// "\\?\..." paths SetupDi reports, and the hub names). Both are forms real Windows machines
// show; docs/simulator.md lists the reports they come from.
enum class InterfacePathForm {
    // The identifier as its bus driver reported it, before Windows upper-cases it into the
    // device instance identifier: the device part as the bus writes it (USB\VID_04E8&PID_6860,
    // HID\VID_1C4F&PID_0002&MI_01&Col01), the instance part as generated (lower-case hex) or as
    // the device's serial number reads:
    // \\?\USB#VID_04E8&PID_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    // Current Windows 10 and 11 machines show this form. The default.
    AsReported,
    // Every letter in lower case:
    // \\?\usb#vid_04e8&pid_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    // as Windows 7-era machines (and some Windows 10 ones) show.
    LowerCase,
};
constexpr InterfacePathForm kDefaultInterfacePathForm = InterfacePathForm::AsReported;
// Both forms, for tests that run on each.
constexpr InterfacePathForm kInterfacePathForms[] = {InterfacePathForm::AsReported, InterfacePathForm::LowerCase};
// "asReported", "lowerCase": the names scenario files use (and tests print).
const char* InterfacePathFormName(InterfacePathForm form);
// The form of a name; nothing for another text.
std::optional<InterfacePathForm> InterfacePathFormNamed(const std::string& name);

// One device interface a node exposes.
struct InterfaceSpec {
    GUID classGuid{};
    // The path SetupDi reports. Empty: derived the way Windows forms it, "\\?\" + the device
    // identifier (in the machine's InterfacePathForm) with "\" replaced by "#" +
    // "#{class guid in lower case}" + referenceString, e.g.
    // \\?\USB#VID_046D&PID_C52B#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    std::string path;
    // Appended to a derived path, e.g. "\global" (capture interfaces get that by default).
    std::string referenceString;
    // The path the arrival and removal notifications carry. Empty: derived from the SetupDi
    // path as Windows sends it, the part before the class GUID in upper case and the GUID and
    // reference string unchanged, e.g.
    // \\?\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
    std::string notificationPath;
};

// A plain device node (outside the USB tree, or a child node of a USB device such as the
// HID\VID_... node below a HID interface). Properties are keyed by SPDRP code.
struct NodeSpec {
    std::string deviceId;  // e.g. ACPI\PNP0501\1 or HID\VID_046D&PID_C52B&MI_00\7&2A3B4C5D&0&0000
    // Appended to the device part of a generated identifier, as the bus driver writes it, e.g.
    // "&Col02" for the second top-level collection of a HID interface.
    std::string deviceIdSuffix;
    // The prefix Windows gives the generated instances of this node's children (its
    // ParentIdPrefix), as reported, e.g. "7&271f85bf&0": a child's instance is the prefix, "&"
    // and the child's own part (port number, interface number, collection index). Empty:
    // "<level of the children>&<hash of this node's identifier>&0".
    std::string parentIdPrefix;
    std::map<DWORD, PropertyValue> properties;
    std::vector<InterfaceSpec> interfaces;
    std::vector<NodeSpec> children;
    bool present = true;                   // false: a phantom, left out of DIGCF_PRESENT sets
    std::vector<DWORD> removedProperties;  // defaults the builder must leave out (Remove())

    NodeSpec() = default;
    explicit NodeSpec(std::string id) : deviceId(std::move(id)) {}
    NodeSpec& Id(std::string id);
    NodeSpec& Property(DWORD spdrp, PropertyValue value);
    NodeSpec& String(DWORD spdrp, const std::string& utf8);  // REG_SZ
    NodeSpec& FriendlyName(const std::string& utf8);
    NodeSpec& Description(const std::string& utf8);
    // Setup class name, its GUID (stored in text form, lower case in braces) and the driver key
    // "{guid}\NNNN" (numbered per class when the node is added, unless set explicitly).
    NodeSpec& SetupClass(const std::string& name, const GUID& classGuid);
    NodeSpec& Service(const std::string& utf8);
    NodeSpec& HardwareIds(const std::vector<std::string>& utf8);
    NodeSpec& CompatibleIds(const std::vector<std::string>& utf8);
    NodeSpec& Address(DWORD address);
    NodeSpec& Remove(DWORD spdrp);  // leave a default property out
    NodeSpec& Interface(const GUID& classGuid, std::string path = {}, std::string notificationPath = {});
    NodeSpec& Interface(InterfaceSpec desc);
    NodeSpec& Child(NodeSpec child);
    NodeSpec& Present(bool present);
};

// Published setup classes (the SPDRP_CLASSGUID of a node), for NodeSpec::SetupClass.
extern const GUID kSetupClassUsb;     // {36fc9e60-c465-11cf-8056-444553540000} "USB"
extern const GUID kSetupClassHid;     // {745a17a0-74d3-11d0-b6fe-00a0c90f57da} "HIDClass"
extern const GUID kSetupClassPorts;   // {4d36e978-e325-11ce-bfc1-08002be10318} "Ports"
extern const GUID kSetupClassCamera;  // {ca3e7ab9-b4c3-4ae6-8251-579ef933890f} "Camera"
extern const GUID kSetupClassMedia;   // {4d36e96c-e325-11ce-bfc1-08002be10318} "MEDIA"
// GUID_DEVINTERFACE_USB_HUB {f18a0e88-c30c-11d0-8815-00a0c906bed8}: hubs expose it, and hub
// names are formed with it.
extern const GUID kUsbHubInterface;

// USB connection speeds as the EX connection request reports them.
enum class UsbSpeed : BYTE { Low = 0, Full = 1, High = 2, Super = 3 };

// One open pipe as the connection requests list it (endpoint descriptor + schedule offset).
struct PipeSpec {
    BYTE endpointAddress = 0x81;
    BYTE attributes = 0x03;  // interrupt
    WORD maxPacketSize = 8;
    BYTE interval = 10;
    ULONG scheduleOffset = 0;
};

// One interface function of a composite device: the USB\VID_xxxx&PID_xxxx&MI_nn node with its
// own properties and interfaces, and nodes below it (such as a HID\... node).
struct UsbFunctionSpec {
    BYTE interfaceNumber = 0;
    // The instance part of the function's generated identifier, as reported (upper-cased in
    // the identifier). Empty: the device's ParentIdPrefix + "&" + the interface number in
    // four hex digits, such as 7&271f85bf&0&0002.
    std::string instanceId;
    NodeSpec node;  // deviceId empty: USB\VID_xxxx&PID_xxxx&MI_nn\<generated instance>
    // Child nodes whose deviceId is empty get HID\VID_xxxx&PID_xxxx&MI_nn\<generated>.
};

// A controller's or hub's answer to one request as a real machine gave it, answered in place of
// the machine's own (a scenario recorded from a real machine carries the answers its fields
// would not reproduce). It answers the requests with its code and output size and, where it
// gives them, its port (the ConnectionIndex of a port request) and the value and index of the
// setup packet (a descriptor request): with its bytes (cut to the output size), or failing with
// its error.
struct RecordedAnswer {
    DWORD code = 0;
    DWORD outSize = 0;
    std::optional<ULONG> port;
    std::optional<WORD> value;
    std::optional<WORD> index;
    bool success = true;
    DWORD error = platform::ERROR_GEN_FAILURE;  // success false: the last error
    std::vector<BYTE> bytes;                    // success true: the answer
};

// A USB device on a hub port. Every field has a Windows-like default; the fluent setters
// return *this so that a device is written on one line:
//   sim::UsbDevice(0x046D, 0xC52B).Strings("Logitech", "USB Receiver", "").Hid()
struct UsbDeviceSpec {
    // The 18-byte device descriptor.
    WORD bcdUSB = 0x0200;
    BYTE deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0, maxPacketSize0 = 64;
    WORD vendorId = 0, productId = 0, bcdDevice = 0x0100;
    BYTE iManufacturer = 0, iProduct = 0, iSerialNumber = 0;
    BYTE numConfigurations = 1;
    // The speed the EX connection request reports. Nothing: high speed for a device of USB 2.0
    // or later (bcdUSB 0x0200 and up; the EX request reports a SuperSpeed device as high speed),
    // full speed for an older one.
    std::optional<UsbSpeed> speed;
    std::vector<PipeSpec> pipes;
    // The USB address the connection requests report. Nothing: handed out by the controller, 1,
    // 2, ... in the order the devices come.
    std::optional<WORD> busAddress;

    // String descriptors. languages is the list descriptor index 0 returns (empty: the device
    // stalls that request). strings holds texts by (language, index); a request for a pair
    // that is not there stalls (fails). rawStrings overrides a (language, index) pair with the
    // exact descriptor bytes the device sends (bLength, bDescriptorType, ...); the language
    // list is the pair (0, 0).
    std::vector<WORD> languages{0x0409};
    std::map<std::pair<WORD, BYTE>, std::u16string> strings;
    std::map<std::pair<WORD, BYTE>, std::vector<BYTE>> rawStrings;

    // Device node. deviceId empty: USB\VID_xxxx&PID_xxxx\<instance> in upper case, as Windows
    // keeps device instance identifiers, where instance is instanceId, else the serial-number
    // string when the device has one in US English (0x0409, the language Windows reads it in,
    // which the language list must hold), else a generated "<level>&<hash>&0&<port>" such as
    // 5&1A2B3C4D&0&2 (level and hash in hexadecimal, the hash up to 8 digits, no leading
    // zeros). The interface paths keep the instance part as reported (the serial number's own
    // case, a generated instance in lower case) unless the machine's form is LowerCase. A given
    // deviceId is used as given. node.deviceId is ignored;
    // node's properties override the defaults (and node.Remove drops them); its interfaces are
    // added after the defaults, its children below the device node.
    std::string deviceId;
    std::string instanceId;
    NodeSpec node;
    // Expose GUID_DEVINTERFACE_USB_DEVICE on the device node. Hubs leave it out by default:
    // Windows gives a hub only its hub interface.
    bool usbDeviceInterface = true;

    // Composite device: non-empty makes the device a USB\COMPOSITE parent (service usbccgp)
    // whose interface functions are child nodes.
    std::vector<UsbFunctionSpec> functions;

    UsbDeviceSpec& Ids(WORD vid, WORD pid, WORD bcd = 0x0100);
    UsbDeviceSpec& Speed(UsbSpeed s);
    // The speed the device connects at: the one given, else by bcdUSB (see speed).
    UsbSpeed ConnectionSpeed() const;
    // Sets the three strings in every language of the list and gives each non-empty one an
    // index (1 manufacturer, 2 product, 3 serial number); an empty one gets index 0.
    UsbDeviceSpec& Strings(const std::string& manufacturer, const std::string& product,
                           const std::string& serialNumber);
    UsbDeviceSpec& Languages(std::vector<WORD> ids);  // re-applies Strings() texts to the new list
    UsbDeviceSpec& String(WORD language, BYTE index, const std::string& utf8);
    UsbDeviceSpec& RawString(WORD language, BYTE index, std::vector<BYTE> descriptor);
    UsbDeviceSpec& Indexes(BYTE manufacturer, BYTE product, BYTE serialNumber);
    UsbDeviceSpec& DeviceId(std::string id);
    UsbDeviceSpec& InstanceId(std::string instance);
    UsbDeviceSpec& Property(DWORD spdrp, PropertyValue value);
    UsbDeviceSpec& FriendlyName(const std::string& utf8);
    UsbDeviceSpec& Interface(InterfaceSpec desc);  // another interface on the device node
    UsbDeviceSpec& Child(NodeSpec child);
    UsbDeviceSpec& Pipe(PipeSpec pipe);
    UsbDeviceSpec& NoUsbDeviceInterface();
    // Single-function device kinds (set class, service, description and interfaces of the
    // device node):
    // A USB serial device: class Ports, service usbser, friendly name "USB Serial Device (COMn)",
    // a GUID_DEVINTERFACE_COMPORT interface on the device node.
    UsbDeviceSpec& Serial(const std::string& comName);
    // A HID device: class HIDClass, service HidUsb, a HID\VID_xxxx&PID_xxxx\<generated> child
    // node exposing GUID_DEVINTERFACE_HID. With more than one top-level collection, one child
    // per collection, HID\VID_xxxx&PID_xxxx&COLnn\<prefix>&<collection index>, each with its
    // own HID interface (collections from 1 to 99).
    UsbDeviceSpec& Hid(unsigned collections = 1);
    // A camera: class Camera, service usbvideo, a KSCATEGORY_CAPTURE interface with reference
    // string "\global" on the device node.
    UsbDeviceSpec& Capture(const std::string& friendlyName = "USB Video Device");
    // Composite functions (each makes the device composite):
    // MI node (HidUsb) + HID\... child with HID interface; collections as for Hid():
    // HID\VID_xxxx&PID_xxxx&MI_nn&COL01\..., &COL02, ...
    UsbDeviceSpec& HidFunction(BYTE interfaceNumber, unsigned collections = 1);
    UsbDeviceSpec& CaptureFunction(BYTE interfaceNumber,  // MI node (usbvideo) with capture interface
                                   const std::string& friendlyName = "USB Video Device");
    UsbDeviceSpec& SerialFunction(BYTE interfaceNumber,  // MI node (usbser) with COM port interface
                                  const std::string& comName);
    UsbDeviceSpec& Function(UsbFunctionSpec function);
};
UsbDeviceSpec UsbDevice(WORD vendorId, WORD productId);

// An external hub on a hub port.
struct HubSpec {
    BYTE ports = 4;
    // The hub's name as the connection-name request returns it (no "\\?\" or "\\.\" prefix).
    // Empty: the hub node's interface path of kUsbHubInterface without its "\\?\" prefix, e.g.
    // USB#VID_05E3&PID_0610#6&2b3c4d5e&0&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}; with
    // LowerCase paths, the part before the GUID in upper case.
    std::string name;
    BYTE descriptorType = 0x29;  // USB 2.0 hub descriptor; 0x2A for a USB 3 hub
    WORD characteristics = 0x00A9;
    BYTE powerOnToPowerGood = 50;
    BYTE controlCurrent = 100;
    bool busPowered = false;
    // Answers the hub gives in place of the machine's own (RecordedAnswer).
    std::vector<RecordedAnswer> answers;
    // The hub as a USB device: descriptor (class 9), strings, node properties. Defaults:
    // 05E3:0610, "Generic USB Hub", service USBHUB3, one interrupt pipe, no USB-device
    // interface (Windows gives a hub its hub interface only).
    UsbDeviceSpec device;

    HubSpec();
    explicit HubSpec(BYTE portCount);
    HubSpec& Ports(BYTE count);
    HubSpec& Name(std::string hubName);
    HubSpec& BusPowered(bool value);
    // Keeps deviceClass 9 and the hub's interfaces (the hub interface only; set
    // device.usbDeviceInterface afterwards to add the USB-device one).
    HubSpec& Device(UsbDeviceSpec desc);
};
HubSpec Hub(BYTE ports = 4);

// A host controller: a PCI-like node exposing GUID_DEVINTERFACE_USB_HOST_CONTROLLER, with its
// root hub (USB\ROOT_HUB30\...) as its only child.
struct HostControllerSpec {
    // Empty fields take per-controller defaults, e.g. for the first controller:
    // PCI\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\3&11583659&0&A0,
    // \\?\PCI#VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10#3&11583659&0&a0#{3abf6f2d-71c4-462a-8a92-1e6861e6af27},
    // root hub USB\ROOT_HUB30\4&2D6C5B5&0&0 named
    // USB#ROOT_HUB30#4&2d6c5b5&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8} (hub number 1).
    // Given identifiers are used as given.
    std::string deviceId;
    std::string interfacePath;
    std::string rootHubDeviceId;
    std::string rootHubName;
    BYTE rootPorts = 4;
    // The controller's location path, the first of its location paths property, from which those
    // of its root hub (+ "#USBROOT(0)") and of every USB node below it (+ "#USB(port)" per hub
    // level, + "#USBMI(n)" for a composite device's function n) are formed. Empty: on PCI bus 0,
    // device 0x14 + the controller's number, function 0: PCIROOT(0)#PCI(1400) for the first,
    // PCIROOT(0)#PCI(1500) for the second, and so on.
    std::string location;
    NodeSpec controllerNode;  // property overrides for the controller node (deviceId ignored)
    NodeSpec rootHubNode;     // property overrides for the root hub node (deviceId ignored)
    // Answers given in place of the machine's own (RecordedAnswer): the controller's (the root
    // hub's name) and its root hub's.
    std::vector<RecordedAnswer> answers;
    std::vector<RecordedAnswer> rootHubAnswers;
    NodeId parent = kNoNode;  // kNoNode: the root node

    HostControllerSpec& Ports(BYTE count);
    HostControllerSpec& Id(std::string id);
    HostControllerSpec& Path(std::string path);
    HostControllerSpec& RootHubName(std::string name);
    HostControllerSpec& Location(std::string path);
};

struct ControllerRef {
    NodeId controller = kNoNode;
    NodeId rootHub = kNoNode;
};

// Published-looking stand-ins for devices outside the USB tree.
// ACPI\PNP0501\<n>: "Communications Port (COMn)", class Ports, service Serial, a COM port
// interface, no USB ancestor.
NodeSpec AcpiSerialPort(unsigned number);
// PCI\VEN_...: a serial port on a PCI card ("PCI Serial Port (COMn)").
NodeSpec PciSerialPort(unsigned number);

// ---------------------------------------------------------------------------------------------
// Building and changing the world
// ---------------------------------------------------------------------------------------------

// Empties the machine: removes every node but the root, invalidates every open set and
// handle, clears faults, costs, counts and the device order, restores code page 1252 and the
// default interface-path form. The interface-change listener stays installed. Node and hub
// numbering restart.
void Reset();

// The form of the interface paths (and hub names) of nodes built from now on; nodes already
// built keep theirs. Set it after Reset() and before building the world.
void SetInterfacePathForm(InterfacePathForm form);
InterfacePathForm CurrentInterfacePathForm();

// World building, without notifications. Each returns the node it created (for a device: its
// top node, the one on the port). Throws std::invalid_argument for a port that does not exist
// or is occupied, or a parent that does not exist.
ControllerRef AddHostController(const HostControllerSpec& desc = {});
NodeId AddHub(PortRef at, const HubSpec& desc = Hub());
NodeId AddDevice(PortRef at, const UsbDeviceSpec& desc);
NodeId AddNode(const NodeSpec& desc, NodeId parent = kNoNode);  // kNoNode: the root node

// The same at run time: after the nodes exist (and the machine's lock is released) the
// interface-change listener is told of every new interface, in node creation order.
NodeId Plug(PortRef at, const UsbDeviceSpec& desc);
NodeId PlugHub(PortRef at, const HubSpec& desc = Hub());
NodeId PlugNode(const NodeSpec& desc, NodeId parent = kNoNode);

// Removes a node with everything below it (a hub takes its devices along; a host controller
// its root hub and tree). Unplug then tells the listener of every interface that went, after
// the nodes are gone; Remove does not. Unknown nodes throw std::invalid_argument.
void Unplug(NodeId node);
void Remove(NodeId node);

// Changes to a node in place (no notifications).
void SetNodeProperty(NodeId node, DWORD spdrp, PropertyValue value);
void RemoveNodeProperty(NodeId node, DWORD spdrp);
void SetPresent(NodeId node, bool present);

// Device order in class sets: the listed nodes first, in this order, then every other node in
// creation order (the default). A set lists the nodes that expose an interface of the class.
// Takes effect for sets opened afterwards. An empty list restores the default.
void SetDeviceOrder(std::vector<NodeId> order);

// ---------------------------------------------------------------------------------------------
// Looking at the world
// ---------------------------------------------------------------------------------------------

struct InterfaceInfo {
    NodeId node = kNoNode;
    GUID classGuid{};
    std::string path;              // as SetupDi reports it
    std::string notificationPath;  // as the notifications carry it
};

bool NodeExists(NodeId node);
std::string DeviceIdOf(NodeId node);  // empty for an unknown node
NodeId ParentOf(NodeId node);         // kNoNode for the root or an unknown node
std::vector<NodeId> ChildrenOf(NodeId node);
NodeId FindNode(const std::string& deviceId);  // case-insensitive; kNoNode when absent
std::optional<PortRef> PortOf(NodeId device);  // the hub port a USB device or hub is on
std::string HubNameOf(NodeId hub);             // root or external hub; empty otherwise
// Interfaces of node and every node below it, in creation order; filtered by class if given.
std::vector<InterfaceInfo> InterfacesOf(NodeId node, const std::optional<GUID>& classGuid = std::nullopt);
// The SetupDi path of node's first interface of the class (node itself only); empty if none.
std::string InterfacePathOf(NodeId node, const GUID& classGuid);
// A readable rendering of the whole tree, one node a line, indented by depth.
std::string DumpTree();

// ---------------------------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------------------------

// The platform operations, one per seam function.
enum class Op {
    SetupDiGetClassDevsA,
    SetupDiGetClassDevsW,
    SetupDiEnumDeviceInfo,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiGetDeviceInterfaceDetailW,
    SetupDiGetDeviceRegistryPropertyA,
    SetupDiGetDeviceInstanceIdA,
    SetupDiDestroyDeviceInfoList,
    CM_Get_Parent,
    CM_Get_Device_IDA,
    CM_Get_DevNode_Registry_PropertyA,
    CM_Get_DevNode_Registry_PropertyW,
    CreateFileW,
    CreateFileA,
    DeviceIoControl,
    CloseHandle,
    WideCharToMultiByte,
    GetOverlappedResult,
    CancelIoEx,
    CreateEventW,
    WaitForSingleObject,
    SetupDiCreateDeviceInfoList,
    SetupDiOpenDeviceInterfaceW,
    WaitForMultipleObjects,
    SetEvent,
};
constexpr int kOpCount = 26;
const char* OpName(Op op);  // the function's name, e.g. "DeviceIoControl"

// What a matching call does instead of its normal work.
enum class FaultEffect {
    Fail,  // the call fails: FALSE / INVALID_HANDLE_VALUE / 0 with error, or configRet
    // Descriptor requests only (DeviceIoControl with the descriptor request); the request
    // succeeds with a malformed answer built from the device's real descriptor:
    OddLength,       // one byte more, bLength odd and agreeing with the returned count
    WrongType,       // bDescriptorType 2 instead of 3
    LengthMismatch,  // bLength two more than the bytes actually returned
    // Any DeviceIoControl request (hub or controller, any code). On a handle opened with
    // FILE_FLAG_OVERLAPPED and sent with an OVERLAPPED, the call returns ERROR_IO_PENDING and
    // the request runs on; without them the calling thread is held instead. Its answer is the
    // one the machine gives at call time, written into the caller's buffers only when it
    // completes.
    Hang,   // never completes by itself: only a cancellation (CancelIoEx, closing the handle) ends
            // it, cancelDelay after the cancellation; a synchronous caller is held until the
            // fault is cleared (or the machine reset), then gets the answer
    Delay,  // completes with its answer delay after the call (or is cancelled first)
};

// A fault: every call that matches all the given conditions (and was counted) is affected.
// Conditions left empty match anything.
struct Fault {
    std::vector<Op> ops;  // empty: every operation
    // The node the call is about: the device record's DevInst (SetupDi), the node (CM), the
    // node opened (CreateFile) or the node a handle was opened on (DeviceIoControl,
    // CloseHandle): a controller or hub.
    std::optional<NodeId> node;
    std::optional<DWORD> code;            // property code (SPDRP for SetupDi, CM_DRP for CM) or IOCTL code
    std::optional<ULONG> port;            // ConnectionIndex of a hub request
    std::optional<BYTE> descriptorIndex;  // string index (low byte of wValue) of a descriptor request
    std::optional<WORD> languageId;       // wIndex of a descriptor request
    std::optional<GUID> classGuid;        // class of SetupDiGetClassDevs / SetupDiEnumDeviceInterfaces
    FaultEffect effect = FaultEffect::Fail;
    DWORD error = platform::ERROR_GEN_FAILURE;  // last error of a failing call
    platform::CONFIGRET configRet = 0;          // CM result; 0: the call's natural failure code
                                                // (CR_NO_SUCH_DEVNODE, CR_INVALID_DEVNODE, CR_NO_SUCH_VALUE)
    int skip = 0;                               // let this many matching calls through first
    int times = -1;                             // then affect this many (-1: every one)
    // Hang and Delay: how long a Delay request takes to complete, and how long the
    // cancellation of a running request takes to complete it (0: at once, in CancelIoEx).
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds cancelDelay{0};
};

using FaultId = std::uint32_t;
// Throws std::invalid_argument for a Hang or Delay fault whose node is a device (or any node but
// a controller or hub): requests go to controllers and hubs, a device's through its hub's port.
FaultId InjectFault(const Fault& fault);
void ClearFault(FaultId id);
void ClearFaults();
std::uint64_t FaultHits(FaultId id);  // how many calls the fault has affected

// Shorthands.
FaultId FailOperation(Op op, int times = -1, DWORD error = platform::ERROR_GEN_FAILURE);
// The hub rejects IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX on every port (or one port).
FaultId RejectExConnectionRequest(NodeId hub, std::optional<ULONG> port = std::nullopt);
// CM_DRP_ADDRESS of the node cannot be read (both CM reads fail).
FaultId MakeAddressUnreadable(NodeId node);
// Both interface-detail queries fail for the node's interfaces (kNoNode: for every node).
FaultId FailInterfaceDetail(NodeId node = kNoNode);
// CreateFileW/CreateFileA on the controller fail with ERROR_ACCESS_DENIED.
FaultId MakeControllerUnopenable(NodeId controller);
// SetupDiGetClassDevs for the class returns INVALID_HANDLE_VALUE with ERROR_INVALID_CLASS.
FaultId RejectClass(const GUID& classGuid);
// Descriptor requests for string index of the device (on its current port) come back
// malformed (or fail, with FaultEffect::Fail); language empty: every language. Throws
// std::invalid_argument when the device is not on a port.
FaultId MalformStringDescriptor(NodeId device, BYTE index, FaultEffect effect,
                                std::optional<WORD> language = std::nullopt);
// Every request to the device on its port (connection, name and descriptor requests on that
// hub port) hangs (FaultEffect::Hang) or answers late (FaultEffect::Delay, after delay); a
// cancellation completes cancelDelay after it was asked for. Throws std::invalid_argument when
// the device is not on a port.
FaultId StallDevice(NodeId device, FaultEffect effect, std::chrono::milliseconds delay = {},
                    std::chrono::milliseconds cancelDelay = {});

// Scripted answers to hub and controller requests. While a responder is installed, every
// DeviceIoControl on an open controller or hub handle (after the fault check) is first offered
// to it: an answer replaces the machine's own, nothing leaves the request to the machine. Bytes
// beyond the caller's output size are cut; the returned count is the number of bytes written.
// For fuzzing the library's reading of answers, and for malformed answers no fault describes.
// The responder runs with the machine's lock held and must not call the simulator.
struct IoctlRequest {
    NodeId node;              // the controller or hub the handle was opened on
    DWORD code;               // the request code
    std::vector<BYTE> input;  // the input buffer
    DWORD outSize;            // the caller's output buffer size
};
struct IoctlAnswer {
    bool success = true;
    DWORD error = platform::ERROR_GEN_FAILURE;  // last error when success is false
    std::vector<BYTE> bytes;                    // the response when success is true
};
using IoctlResponder = std::function<std::optional<IoctlAnswer>(const IoctlRequest&)>;
void SetIoctlResponder(IoctlResponder responder);  // an empty function removes it; Reset does too

// ---------------------------------------------------------------------------------------------
// Accounting
// ---------------------------------------------------------------------------------------------

// Every call of a seam function is counted when it is entered, whether it succeeds or fails.
std::uint64_t CallCount(Op op);
std::uint64_t CallCount(const std::string& opName);  // 0 for an unknown name
std::uint64_t IoctlCount(DWORD code);                // DeviceIoControl calls with the code
std::uint64_t TotalCalls();
std::map<std::string, std::uint64_t> CallCounts();  // by function name, calls > 0 only
// Sets (SetupDiGetClassDevs not yet destroyed) and file handles (CreateFile not yet closed)
// still open. Not touched by ResetCounts.
std::size_t OpenSetCount();
std::size_t OpenHandleCount();
// One line per open set or handle ("set {class}" / "handle <name>"), for leak reports.
std::vector<std::string> OpenObjects();
// Zeroes the call counts, the overlapped-request counts and the modelled time.
void ResetCounts();

// What CM_Get_Device_IDA answers for a buffer of exactly the identifier's length, with no room
// for its terminating NUL. Windows is reported to succeed and leave the identifier
// unterminated (the default here); the published size rule suggests CR_BUFFER_SMALL. The
// library must stay safe with either answer. Reset restores the default.
enum class DeviceIdExactFit {
    Unterminated,  // CR_SUCCESS, the identifier's characters and no NUL
    BufferSmall,   // CR_BUFFER_SMALL, nothing written
};
void SetDeviceIdExactFit(DeviceIdExactFit answer);

// A function called on entry to every counted seam call (the operations of Op), on the calling
// thread, before the call is counted and with no simulator lock held, so that it may change the
// machine (plug, unplug) or wait for another thread that does. Tests use it to pause a listing
// at a chosen call. One hook at a time; an empty function removes it; Reset leaves it alone.
// It is called on every thread that makes a seam call, its own plugs included: a hook that
// acts only on one thread must check which thread calls it.
using CallHook = std::function<void(Op op)>;
void SetCallHook(CallHook hook);

// Overlapped requests: how many did not complete at once (Hang, Delay), how many of those
// completed with their answer, how many were cancelled while running (by CancelIoEx or by
// closing their handle: the ones a caller gave up on), how many completed as cancelled, and
// how many are running now. Events from CreateEventW still open are counted apart from files.
struct OverlappedCounts {
    std::uint64_t pended = 0;
    std::uint64_t answered = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t aborted = 0;
    std::uint64_t running = 0;
};
OverlappedCounts OverlappedRequestCounts();
std::size_t OpenEventCount();

// ---------------------------------------------------------------------------------------------
// Modelled cost
// ---------------------------------------------------------------------------------------------

// An optional cost per call, for benchmarks that show what real hardware would cost. The cost
// is charged on the calling thread, outside the machine's lock, after the call's work.
void SetOpCost(Op op, std::chrono::nanoseconds cost);
void SetIoctlCost(DWORD code, std::chrono::nanoseconds cost);  // on top of the DeviceIoControl cost
void ClearCosts();
enum class CostMode {
    Sleep,       // the calling thread sleeps for the cost (default)
    AccountOnly  // only added to ModelledTime()
};
void SetCostMode(CostMode mode);
std::chrono::nanoseconds ModelledTime();  // total charged since the last ResetCounts/Reset

// ---------------------------------------------------------------------------------------------
// Code page
// ---------------------------------------------------------------------------------------------

// The ANSI code page (CP_ACP): 1252 (Windows-1252, the default) or 65001 (UTF-8, which
// rejects WC_NO_BEST_FIT_CHARS with ERROR_INVALID_FLAGS as Windows does). Throws
// std::invalid_argument for another page.
void SetAnsiCodePage(UINT codePage);
UINT AnsiCodePage();

}  // namespace dw::sim
