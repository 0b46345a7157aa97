/*
 * Turns a recording into the scenario text by describing each device with a few fields and keeping
 * raw answers only where those fields fall short. Writer goes from each controller through its
 * root hub and, port by port, down the hubs; PlaceHub and PlaceDevice call each other. What is
 * written of a device also goes into a model of its hub, and a recorded answer the model does not
 * give back is written byte for byte. Controllers come first, since the nodes they place decide
 * what PlaceOutsideUsb still has to write, and DeviceOrder comes last because it needs the
 * identifiers both have written.
 */
#include "windows/recorder/scenario_writer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "windows/recorder/answer_model.h"
#include "windows/recorder/json_text.h"
#include "windows/recorder/text_forms.h"

namespace dw::recorder {
namespace {

namespace p = platform;
namespace d = discovery;
using Outcome = d::RequestOutcome;

// In a request's input, bytes 0 to 3 are the port, 6 and 7 the descriptor type and index, and 8
// and 9 the language; an answer repeats these 12 bytes before the descriptor.
constexpr std::size_t kHeader = 12;         // a descriptor request's setup header
// The last field read without a further size check is the two-byte bus address at offset 25, hence
// 27. The pipe count at 27 and the status at 31 need checks of their own.
constexpr std::size_t kUsedFieldsEnd = 27;  // a connection answer that carries what the library reads
constexpr std::uint16_t kUsEnglish = 0x0409;
constexpr p::DWORD kSpdrpAddress = 28;

// The text is 38 characters long, braces included, so it fits the buffer with its terminator.
std::string GuidText(const p::GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The short names stand for the four classes compared here; another class is written as its GUID,
// so it still gets a distinct name.
std::string ClassText(const p::GUID& g) {
    if (g == p::GUID_DEVINTERFACE_USB_DEVICE) return "usb";
    if (g == p::GUID_DEVINTERFACE_HID) return "hid";
    if (g == p::GUID_DEVINTERFACE_COMPORT) return "com";
    if (g == p::KSCATEGORY_CAPTURE) return "capture";
    return GuidText(g);
}

// A code without a name here is written as its decimal number, so the property is kept rather than
// dropped.
std::string PropertyName(p::DWORD spdrp) {
    switch (spdrp) {
        case p::SPDRP_DEVICEDESC: return "deviceDesc";
        case p::SPDRP_HARDWAREID: return "hardwareId";
        case p::SPDRP_COMPATIBLEIDS: return "compatibleIds";
        case p::SPDRP_SERVICE: return "service";
        case p::SPDRP_CLASS: return "class";
        case p::SPDRP_CLASSGUID: return "classGuid";
        case p::SPDRP_DRIVER: return "driver";
        case p::SPDRP_FRIENDLYNAME: return "friendlyName";
        case p::SPDRP_DEVTYPE: return "devType";
        case kSpdrpAddress: return "address";
        case p::SPDRP_LOCATION_PATHS: return "locationPaths";
        default: return std::to_string(spdrp);
    }
}

std::string HexText(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

Json ByteList(const Bytes& bytes) {
    Json list = Json::Array();
    for (const std::uint8_t b : bytes) list.Push(Json::Integer(b));
    return list;
}

// A property as the scenario's machine stores it: a string, a list of strings or a number where
// those give back exactly the recorded bytes, else the bytes with their type; null when absent.
Json PropertyJson(const PropertyRead& read, p::UINT codePage) {
    if (!read.present) return Json();
    const Bytes& b = read.bytes;
    // The string form leaves the terminator out, so it is used only where the bytes end in one.
    // Text the code page cannot convert falls through to the raw form below.
    if (read.type == p::REG_SZ && !b.empty() && b.back() == 0) {
        if (auto text = NarrowToUtf8(Bytes(b.begin(), b.end() - 1), codePage)) return Json::String(*text);
    } else if (read.type == p::REG_MULTI_SZ && !b.empty() && b.back() == 0) {
        // Each string with its terminator, then the list's own.
        Json list = Json::Array();
        // Bytes 61 00 62 00 00 give "a" and "b" and leave start at 4, the place of the list's own
        // terminator, so the list is exact. Bytes 61 00 alone leave start at 0 instead of 1, and
        // the value is written raw.
        bool exact = true;
        std::size_t start = 0;
        for (std::size_t i = 0; i + 1 < b.size() && exact; ++i) {
            if (b[i] != 0) continue;
            auto text = NarrowToUtf8(
                Bytes(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(i)),
                codePage);
            // An empty slice counts as an empty string whatever the conversion says of it; only a
            // slice with bytes in it can make the list inexact.
            if (!text && i > start) exact = false;
            list.Push(Json::String(text.value_or(std::string())));
            start = i + 1;
        }
        // A start short of the last byte means the final string has no terminator of its own,
        // which a list of strings could not show.
        if (exact && start == b.size() - 1) return list;
    } else if (read.type == p::REG_DWORD && b.size() == 4) {
        return Json::Integer(Load32(b, 0));
    }
    // Reached by other types and by values whose bytes do not fit their type, such as a REG_DWORD
    // that is not four bytes long.
    Json raw = Json::Object();
    raw.Set("type", Json::Integer(read.type));
    raw.Set("bytes", ByteList(b));
    return raw;
}

// A hub's name as the identifier of its node: USB#VID_05E3&PID_0610#5&1f3e3f24&0&2#{f18a...}
// names USB\VID_05E3&PID_0610\5&1F3E3F24&0&2.
std::string NodeNamedByHubName(const std::u16string& name) {
    std::string text = Utf16ToUtf8Lossy(name);
    // Both prefixes are four characters long; a name that has neither is taken from its beginning.
    if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("\\\\.\\", 0) == 0) text = text.substr(4);
    // The last "#{" starts the interface class, which is no part of the identifier; without one
    // the whole name is kept.
    const std::size_t guid = text.rfind("#{");
    if (guid != std::string::npos) text.resize(guid);
    std::replace(text.begin(), text.end(), '#', '\\');
    // AssignPorts compares this with a node's identifier in upper case, so the case must be
    // levelled here as well.
    return AsciiUpper(text);
}

// The connection answer the library goes by: the extended one, else the older one.
struct Connection {
    // Points into the recording and is null when no answer can be used. When it is set, at least
    // kUsedFieldsEnd bytes are there, which is what lets the readers below index fixed offsets.
    const Bytes* bytes = nullptr;
    bool extended = false;
};

// An absent, failed or timed-out request counts as no answer, and so does a short one. Code that
// indexes an answer relies on this check having passed for the highest offset it reads.
bool AnsweredWith(const std::optional<RequestRead>& r, std::size_t atLeast) {
    return r && r->outcome == Outcome::Answered && r->answer.size() >= atLeast;
}

// The older form is used not only when the extended request failed but also when its answer is too
// short for the fields read later.
Connection UsedConnection(const PortRead* port) {
    if (port == nullptr) return {};
    if (AnsweredWith(port->connectionEx, kUsedFieldsEnd)) return Connection{&port->connectionEx->answer, true};
    if (AnsweredWith(port->connection, kUsedFieldsEnd)) return Connection{&port->connection->answer, false};
    return {};
}

// From 35 bytes on, the four-byte connection status at offset 31 decides, and any value but 0
// counts as connected, a device in an error state included. A shorter answer has no status, so a
// device is taken to be there when its 18 descriptor bytes, 4 to 21, are not all zero.
bool Connected(const Connection& c) {
    if (c.bytes == nullptr) return false;
    const Bytes& b = *c.bytes;
    if (b.size() >= 35) return Load32(b, 31) != 0;
    return std::any_of(b.begin() + 4, b.begin() + 22, [](std::uint8_t x) { return x != 0; });
}

// The speed the machine gives a device whose file gives none: high from USB 2.0 on, else full.
std::uint8_t DefaultSpeed(std::uint16_t bcdUSB) { return bcdUSB >= 0x0200 ? 2 : 1; }

// What the file says of a device on a port, with the machine's defaults where it says nothing.
struct DeviceFields {
    // The initial values are those of a device that is no hub; Defaults changes them for a hub.
    bool hub = false;
    std::uint16_t vendorId = 0, productId = 0, bcdDevice = 0x0100, bcdUSB = 0x0200;
    std::uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0, maxPacketSize0 = 64, numConfigurations = 1;
    std::uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0;
    // An index into low, full, high and super, in that order; DescriptorFields looks the name up
    // without a range check, so it must stay within 0 to 3.
    std::uint8_t speed = 2;
    std::uint16_t busAddress = 0;
    std::vector<ModelPipe> pipes;
    std::vector<std::uint16_t> languages{kUsEnglish};
    // Keyed by language, then string index. A descriptor goes either here or into rawStrings,
    // depending on whether plain text gives back its bytes.
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::u16string> strings;
    std::map<std::pair<std::uint16_t, std::uint8_t>, Bytes> rawStrings;

    // Used twice: as the start for what a device reports, and as the base DescriptorFields
    // compares with to leave equal values out. The values must therefore agree with what the
    // simulator assumes for an absent field, or an omitted one would be replayed as something
    // else.
    static DeviceFields Defaults(bool hub) {
        DeviceFields f;
        f.hub = hub;
        if (hub) {
            f.vendorId = 0x05E3;
            f.productId = 0x0610;
            f.bcdDevice = 0x0660;
            f.deviceClass = 9;
            f.deviceProtocol = 1;
            f.iProduct = 2;
            f.strings[{kUsEnglish, 2}] = u"USB2.0 Hub";
            f.pipes = {ModelPipe{0x81, 0x03, 1, 12, 0}};
        }
        return f;
    }

    // Gives the model the values the file will hold, so that comparing it with the recorded
    // answers shows what the file cannot reproduce. Call it once the fields are final, since it
    // copies them.
    ModelDevice Model() const {
        ModelDevice m;
        m.hub = hub;
        auto& d = m.descriptor;
        // The 18-byte device descriptor with two-byte values low byte first: vendor 0x05E3 becomes
        // E3 05. A hub gets class 9 whatever it reported, because DescriptorFields writes no
        // deviceClass for a hub.
        d = {18,
             1,
             static_cast<std::uint8_t>(bcdUSB & 0xFF),
             static_cast<std::uint8_t>(bcdUSB >> 8),
             hub ? std::uint8_t{9} : deviceClass,
             deviceSubClass,
             deviceProtocol,
             maxPacketSize0,
             static_cast<std::uint8_t>(vendorId & 0xFF),
             static_cast<std::uint8_t>(vendorId >> 8),
             static_cast<std::uint8_t>(productId & 0xFF),
             static_cast<std::uint8_t>(productId >> 8),
             static_cast<std::uint8_t>(bcdDevice & 0xFF),
             static_cast<std::uint8_t>(bcdDevice >> 8),
             iManufacturer,
             iProduct,
             iSerialNumber,
             numConfigurations};
        m.speed = speed;
        m.busAddress = busAddress;
        m.pipes = pipes;
        m.languages = languages;
        m.strings = strings;
        m.rawStrings = rawStrings;
        return m;
    }
};

// The text of a well-formed string descriptor, as the machine would send it for that text.
std::optional<std::u16string> PlainString(const Bytes& d) {
    // The length byte must equal the real size, the type must be 3, and the text may have at most
    // 126 units: 04 03 41 00 is plain and gives "A", while 06 03 41 00 is not and is kept as
    // bytes.
    if (d.size() < 2 || d[0] != d.size() || d[1] != 3 || d.size() % 2 != 0 || d.size() > 2 + 2 * 126)
        return std::nullopt;
    const std::u16string text = Utf16FromBytes(d.data() + 2, d.size() - 2);
    // Text with a lone surrogate has no UTF-8 form and goes to the raw strings. StringFields
    // relies on this when it dereferences the result of Utf16ToUtf8 for stored strings without a
    // check.
    if (!Utf16ToUtf8(text)) return std::nullopt;
    return text;
}

// The IDs of a language list as the machine would send it for them.
std::optional<std::vector<std::uint16_t>> PlainLanguages(const Bytes& d) {
    // Bytes 04 03 09 04 give the one language 0x0409. A bare 02 03 passes too and gives an empty
    // list, which is not the same as nothing: the caller keeps the bytes only when nothing is
    // returned.
    if (d.size() < 2 || d[0] != d.size() || d[1] != 3 || d.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint16_t> ids;
    for (std::size_t at = 2; at + 1 < d.size(); at += 2) ids.push_back(static_cast<std::uint16_t>(Load16(d, at)));
    return ids;
}

// Good for one call of Write, which moves the entries, faults and warnings out. It holds a
// reference to the recording, which must outlive it.
class Writer {
public:
    explicit Writer(const Recording& r) : r_(r), warnings_(r.warnings) {
        // The recording links nodes upwards only, so the links are turned round here for the walk
        // down. Each child listed is a key of the nodes map, which is why later code can
        // dereference Node(child).
        for (const auto& [id, node] : r_.nodes)
            if (node.parent) children_[*node.parent].push_back(id);
        // Ordering by identifier keeps the output from following the node numbers; children with
        // equal or missing identifiers keep the order of their numbers.
        for (auto& [parent, kids] : children_)
            std::stable_sort(kids.begin(), kids.end(),
                             [&](p::DEVINST a, p::DEVINST b) { return SortKey(a) < SortKey(b); });
        for (const ControllerRead& c : r_.controllers) controllerNodes_.insert(c.node);
    }

    // The order of calls matters: Controller fills placed_, which PlaceOutsideUsb reads to skip
    // what is already written, and both fill identifiers_, which DeviceOrder needs complete. The
    // faults are added to the file only after the last step that can raise one.
    WrittenScenario Write() {
        Json top = Json::Object();
        top.Set("name", Json::String("recorded machine"));
        top.Set("description", Json::String("A machine recorded with dwmon --record (docs/recording.md)."));
        top.Set("codePage", Json::Integer(r_.codePage));
        Json controllers = Json::Array();
        for (std::size_t k = 0; k < r_.controllers.size(); ++k) controllers.Push(Controller(k));
        PlaceOutsideUsb();
        Json devices = Json::Array();
        for (Json& entry : entries_) devices.Push(std::move(entry));
        // A class whose listing failed is replayed as a class that rejects its open; the fault
        // carries the class but not the recorded error code.
        for (const ClassRead& c : r_.classes)
            if (c.openError) {
                Json fault = Json::Object();
                fault.Set("kind", Json::String("rejectClass"));
                fault.Set("class", Json::String(ClassText(c.classGuid)));
                faults_.Push(std::move(fault));
            }
        if (!controllers.Empty()) top.Set("controllers", std::move(controllers));
        if (!devices.Empty()) top.Set("devices", std::move(devices));
        if (!faults_.Empty()) top.Set("faults", std::move(faults_));
        Json order = DeviceOrder();
        if (!order.Empty()) top.Set("deviceOrder", std::move(order));
        WrittenScenario written;
        written.text = top.Print();
        written.warnings = std::move(warnings_);
        written.controllers = r_.controllers.size();
        // Counts the hubs and devices placed on ports; root hubs, nodes outside USB and child
        // nodes are not in it.
        written.devices = deviceCount_;
        written.interfaces = interfaceCount_;
        return written;
    }

private:
    // Null for a node that was not recorded, which a parent link or a controller may name.
    const NodeRead* Node(p::DEVINST id) const {
        const auto it = r_.nodes.find(id);
        return it == r_.nodes.end() ? nullptr : &it->second;
    }

    // Empty for a node without an identifier, which therefore sorts first. It also serves as the
    // node's name in warnings and as the text AssignPorts matches.
    std::string SortKey(p::DEVINST id) const {
        const NodeRead* n = Node(id);
        return n != nullptr && n->deviceId ? NarrowToUtf8Lossy(*n->deviceId, r_.codePage) : std::string();
    }

    // The identifier the file gives the node: the instance identifier of a listed device, else
    // the configuration manager's.
    std::optional<std::string> Identifier(const NodeRead& n) {
        const std::optional<Bytes>& id = n.listed && n.instanceId ? n.instanceId : n.deviceId;
        if (!id) return std::nullopt;
        // The two are compared byte for byte, so a difference in letter case alone is reported
        // too.
        if (n.listed && n.instanceId && n.deviceId && *n.instanceId != *n.deviceId)
            Warn("device " + NarrowToUtf8Lossy(*n.deviceId, r_.codePage) +
                 ": its setup instance identifier differs from its configuration manager identifier; the file keeps "
                 "the setup one");
        return Text(*id, "an identifier");
    }

    // Does not fail: bytes that cannot be converted exactly are written in a lossy form, and the
    // warning tells that the file differs from the machine there.
    std::string Text(const Bytes& bytes, const char* what) {
        if (auto text = NarrowToUtf8(bytes, r_.codePage)) return *text;
        const std::string lossy = NarrowToUtf8Lossy(bytes, r_.codePage);
        Warn(std::string(what) + " '" + lossy + "' holds bytes the code page cannot read back: written with U+FFFD");
        return lossy;
    }

    // The same text is kept once, since a node's identifier or path can be converted more than
    // once on the way.
    void Warn(std::string text) {
        if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end())
            warnings_.push_back(std::move(text));
    }

    // The first of a node's location paths (the machine forms those of the USB nodes below a
    // controller from it); nothing when it was not read or is not a list of text.
    std::optional<std::string> FirstLocationPath(const PropertyRead& read) {
        if (!read.present || read.type != p::REG_MULTI_SZ) return std::nullopt;
        // Takes the bytes up to the first zero, or all of them when there is none. A list that
        // starts with a zero has no first path.
        const auto end = std::find(read.bytes.begin(), read.bytes.end(), std::uint8_t{0});
        if (end == read.bytes.begin()) return std::nullopt;
        return Text(Bytes(read.bytes.begin(), end), "a location path");
    }

    // The properties the library reads of the node: null for those it lacks.
    Json Properties(const NodeRead& n) const {
        // An absent property is written as an explicit null, not left out. The location paths read
        // from the configuration manager are not added here; NodeFields does that when told to.
        Json props = Json::Object();
        for (const auto& [code, read] : n.setupProperties)
            props.Set(PropertyName(code), PropertyJson(read, r_.codePage));
        props.Set(PropertyName(p::SPDRP_COMPATIBLEIDS), PropertyJson(n.compatibleIds, r_.codePage));
        props.Set(PropertyName(kSpdrpAddress), PropertyJson(n.address, r_.codePage));
        return props;
    }

    // The node's identifier, interfaces and properties into the entry; the node is placed.
    // withLocation: the node's location paths too, as it had them (a node the machine places by
    // no port forms none of its own).
    void NodeFields(Json& entry, const NodeRead& n, bool identifierRequired, bool withLocation = false) {
        // Marked even if its identifier turns out unreadable, so that PlaceOutsideUsb does not
        // write the node a second time.
        placed_.insert(n.node);
        const std::optional<std::string> id = Identifier(n);
        if (id) {
            entry.Set("deviceId", Json::String(*id));
            // DeviceOrder passes over a listed device that is not in this map, so the order names
            // only identifiers that stand in the file.
            if (n.listed) identifiers_[n.node] = *id;
        } else if (identifierRequired) {
            // The node number keeps made-up identifiers apart from each other. A device on a port
            // does not need one and is then written without a deviceId.
            const std::string made = "UNREADABLE\\NODE\\" + std::to_string(n.node);
            Warn("a node's identifier could not be read: it is written as " + made);
            entry.Set("deviceId", Json::String(made));
        }
        if (!n.interfaces.empty()) {
            Json interfaces = Json::Array();
            for (const InterfaceRead& i : n.interfaces) {
                Json iface = Json::Object();
                iface.Set("class", Json::String(ClassText(i.classGuid)));
                iface.Set("path", Json::String(Text(i.path, "an interface path")));
                interfaces.Push(std::move(iface));
                ++interfaceCount_;
            }
            entry.Set("interfaces", std::move(interfaces));
        }
        Json props = Properties(n);
        if (withLocation && n.locationPaths.present)
            props.Set(PropertyName(p::SPDRP_LOCATION_PATHS), PropertyJson(n.locationPaths, r_.codePage));
        entry.Set("properties", std::move(props));
    }

    // A node below a device, with everything below it.
    Json PlainNode(p::DEVINST id, const std::function<bool(p::DEVINST)>& keep) {
        // Calls PlainChildren, which calls back here for each child kept, until a node has none.
        // The id must be a recorded node, as Node(id) is dereferenced; ids from children_ are.
        Json entry = Json::Object();
        NodeFields(entry, *Node(id), true, true);
        Json children = PlainChildren(id, keep);
        if (!children.Empty()) entry.Set("children", std::move(children));
        return entry;
    }

    // A child that keep refuses is dropped together with everything below it, because the walk
    // does not go past it.
    Json PlainChildren(p::DEVINST id, const std::function<bool(p::DEVINST)>& keep) {
        Json children = Json::Array();
        const auto it = children_.find(id);
        if (it == children_.end()) return children;
        for (const p::DEVINST child : it->second)
            if (keep(child)) children.Push(PlainNode(child, keep));
        return children;
    }

    // --- Controllers, hubs, ports -------------------------------------------------------------

    Json Controller(std::size_t k) {
        const ControllerRead& c = r_.controllers[k];
        // Numbered from 1, and the ids below build on it: the device on port 2 of the first
        // controller's root hub is usb1-2, and the one on port 3 of a hub there is usb1-2.3.
        const std::string id = "usb" + std::to_string(k + 1);
        placed_.insert(c.node);
        Json entry = Json::Object();
        entry.Set("id", Json::String(id));
        // A first value, set again further down once PlaceHub has worked out the port count.
        entry.Set("ports", Json::Integer(4));
        entry.Set("deviceId", Json::String(Text(Bytes(c.instanceId.begin(), c.instanceId.end()), "an identifier")));
        if (c.interfacePath) {
            const std::optional<std::string> path = Utf16ToUtf8(*c.interfacePath);
            if (!path) Warn("controller " + id + ": its interface path is not UTF-16 text and is written with U+FFFD");
            entry.Set("interfacePath", Json::String(path ? *path : Utf16ToUtf8Lossy(*c.interfacePath)));
        } else {
            // The missing path is replayed as a failure of the call that reads it. The recording
            // has no error code for this, so the fault carries none.
            Fault(id, false, "SetupDiGetDeviceInterfaceDetailW", {});
        }
        if (std::optional<std::string> location = FirstLocationPath(c.locationPaths))
            entry.Set("location", Json::String(*location));
        if (const NodeRead* n = Node(c.node)) entry.Set("properties", Properties(*n));

        // Its root hub's node: the controller's child on the recorded chains.
        std::optional<p::DEVINST> rootNode;
        // The first child in identifier order is taken as the root hub; the file has room for one,
        // so the others are reported and left out.
        const auto kids = children_.find(c.node);
        if (kids != children_.end()) {
            for (const p::DEVINST child : kids->second) {
                if (!rootNode) {
                    rootNode = child;
                    continue;
                }
                Warn("controller " + id + ": the node " + SortKey(child) +
                     " below it but not below its root hub cannot be written, and is left out");
            }
        }
        const HubRead* hub = c.rootHub ? &r_.hubs[*c.rootHub] : nullptr;
        // Stays empty for an unread or empty name, and the model of the name requests is given
        // that same absence.
        std::optional<std::u16string> rootName;
        if (hub != nullptr && !hub->name.empty()) rootName = hub->name;
        if (rootNode) {
            const NodeRead& n = *Node(*rootNode);
            placed_.insert(n.node);
            // The identifier is not entered in identifiers_, so a root hub does not appear in the
            // device order.
            if (const std::optional<std::string> rid = Identifier(n)) entry.Set("rootHubDeviceId", Json::String(*rid));
            entry.Set("rootHubProperties", Properties(n));
            if (!n.interfaces.empty()) Warn("controller " + id + ": its root hub's own interfaces cannot be written");
        } else {
            // Nothing reads it; the identifier the machine would make up could be another root
            // hub's, whose name (formed from it) would then open this one.
            entry.Set("rootHubDeviceId", Json::String("USB\\ROOT_HUB\\NOT_RECORDED&" + std::to_string(k + 1)));
        }
        if (rootName) entry.Set("rootHubName", Json::String(Utf16ToUtf8Lossy(*rootName)));

        // A controller is opened through the wide call and a hub through the narrow one, so the
        // two faults name different operations.
        if (c.openError) Fault(id, false, "CreateFileW", c.openError);
        Json answers = Json::Array();
        for (const std::optional<RequestRead>* request : {&c.nameFirst, &c.nameWhole}) {
            if (!*request) continue;
            if ((*request)->outcome == Outcome::TimedOut) {
                Hang(id, false, **request);
                continue;
            }
            // The size of the output buffer is part of the question: the same name is answered
            // differently to the short first request and to the one sized for the whole name.
            const std::optional<ModelAnswer> model = ModelRootHubName(rootName, (*request)->outSize);
            if (!model || !SameAnswer(**request, *model)) answers.Push(Answer("rootHubName", **request, false));
        }
        if (!answers.Empty()) entry.Set("answers", std::move(answers));

        // A root hub has no entry of its own, so its faults name the controller's id with the
        // rootHub mark, and its answers go under rootHubAnswers, apart from the controller's.
        HubPlacement placed = PlaceHub(id, hub, rootNode, true, id, true);
        entry.Set("ports", Json::Integer(placed.ports));
        if (!placed.answers.Empty()) entry.Set("rootHubAnswers", std::move(placed.answers));
        return entry;
    }

    struct HubPlacement {
        p::ULONG ports = 4;
        Json answers = Json::Array();
    };

    // The devices on the hub's ports, from its ports' answers and the nodes below it; the answers
    // the file's fields do not reproduce.
    HubPlacement PlaceHub(const std::string& hubId, const HubRead* hub, std::optional<p::DEVINST> hubNode, bool root,
                          const std::string& faultTarget, bool faultRootHub) {
        // Builds the hub in two steps: first the devices are placed and the model filled, then
        // each recorded request is held against the model. Turned round, the comparison would meet
        // a hub without devices and keep answers the file does reproduce.
        std::map<p::ULONG, const PortRead*> walk;
        if (hub != nullptr)
            for (const PortRead& port : hub->ports) walk[port.port] = &port;
        std::vector<p::DEVINST> below;
        if (hubNode) {
            const auto it = children_.find(*hubNode);
            if (it != children_.end()) below = it->second;
        }
        const std::map<p::ULONG, p::DEVINST> at = AssignPorts(hubId, walk, below);

        HubPlacement placement;
        ModelHub model;
        model.root = root;
        // Byte 6 of the node information is the number of ports, so seven bytes are enough to have
        // it.
        const bool counted = hub != nullptr && AnsweredWith(hub->nodeInformation, 7);
        p::ULONG ports = counted ? hub->nodeInformation->answer[6] : 0;
        // A node may sit on a port above the reported count: with 4 reported and a node on port 6,
        // the hub gets 6 ports. The count is also kept from being 0: it becomes 1 if the hub
        // itself said 0, and 4 if it gave no count.
        if (!at.empty()) ports = std::max(ports, at.rbegin()->first);
        if (ports == 0) ports = counted ? 1 : 4;
        placement.ports = ports;
        model.ports = ports;
        // Byte 75, after the four-byte node type and the 71-byte hub descriptor, tells whether the
        // hub is bus powered; a shorter answer leaves it false.
        model.busPowered =
            hub != nullptr && AnsweredWith(hub->nodeInformation, 76) && hub->nodeInformation->answer[75] != 0;

        for (p::ULONG port = 1; port <= ports; ++port) {
            const auto w = walk.find(port);
            const PortRead* read = w == walk.end() ? nullptr : w->second;
            const auto a = at.find(port);
            const NodeRead* node = a == at.end() ? nullptr : Node(a->second);
            const Connection connection = UsedConnection(read);
            // Either sign is enough: a device that answers without a known node is written from
            // its answer, and a node whose port shows nothing is written with default fields.
            if (!Connected(connection) && node == nullptr) continue;
            const std::string id = root ? hubId + "-" + std::to_string(port) : hubId + "." + std::to_string(port);
            // For a hub this goes down the whole branch before the next port is looked at. The
            // model gets what the file will say, not what was recorded.
            model.devices[port] = PlaceDevice(id, hubId + ":" + std::to_string(port), read, connection, node);
        }

        if (hub != nullptr) {
            if (hub->openError) Fault(faultTarget, faultRootHub, "CreateFileA", hub->openError);
            // Sorts one request into a hang when it timed out, nothing when the model gives the
            // same answer, or else a raw answer. A failed request goes through the same
            // comparison, so an error the model does not expect is kept as well.
            const auto hold = [&](const std::optional<RequestRead>& request) {
                if (!request) return;
                if (request->outcome == Outcome::TimedOut) {
                    Hang(faultTarget, faultRootHub, *request);
                    return;
                }
                const std::optional<ModelAnswer> expected = ModelHubAnswer(model, *request);
                if (!expected || !SameAnswer(*request, *expected))
                    placement.answers.Push(Answer(nullptr, *request, true));
            };
            hold(hub->nodeInformation);
            // Covers the ports that got no device too, because an empty port has answers to
            // compare as well.
            for (const PortRead& port : hub->ports) {
                hold(port.connectionEx);
                hold(port.connection);
                hold(port.nameFirst);
                hold(port.nameWhole);
                for (const RequestRead& descriptor : port.descriptors) hold(descriptor);
            }
        }
        return placement;
    }

    // Which node below the hub is on which port: a hub by the name its port answered, a device
    // by its address, else by its identifiers on a port showing them, else on a free port.
    std::map<p::ULONG, p::DEVINST> AssignPorts(const std::string& hubId,
                                               const std::map<p::ULONG, const PortRead*>& walk,
                                               const std::vector<p::DEVINST>& below) {
        // Four passes, from the strongest evidence to the weakest. Each works on nodes and ports
        // the earlier ones left, so a guess cannot take a port that a name or an address would
        // settle.
        std::map<p::ULONG, p::DEVINST> at;
        std::set<p::DEVINST> done;
        const auto take = [&](p::ULONG port, p::DEVINST node) {
            at[port] = node;
            done.insert(node);
        };
        // The name a port answered for its hub holds the identifier of the hub's node, so a match
        // here is exact. A port without a hub that was read is left to the later passes.
        for (const auto& [port, read] : walk) {
            if (!read->hub) continue;
            const std::string named = NodeNamedByHubName(r_.hubs[*read->hub].name);
            for (const p::DEVINST node : below)
                if (done.count(node) == 0 && at.count(port) == 0 && AsciiUpper(SortKey(node)) == named)
                    take(port, node);
        }
        // The address property of a USB node is its port number. A value outside 1 to 255, or one
        // whose port is taken, does not fail the node: it goes on to the next pass.
        for (const p::DEVINST node : below) {
            const NodeRead& n = *Node(node);
            if (done.count(node) != 0 || !n.address.present || n.address.bytes.size() != 4) continue;
            const std::uint32_t address = Load32(n.address.bytes, 0);
            if (address >= 1 && address <= 255 && at.count(address) == 0) take(address, node);
        }
        for (const p::DEVINST node : below) {
            if (done.count(node) != 0) continue;
            unsigned vid = 0, pid = 0;
            // Identifiers of another shape do not scan and wait for the last pass. The comparison
            // uses bytes 12 and 14 of the connection answer, where the vendor and product IDs of
            // the descriptor lie.
            if (std::sscanf(AsciiUpper(SortKey(node)).c_str(), "USB\\VID_%4x&PID_%4x", &vid, &pid) != 2) continue;
            std::vector<p::ULONG> showing;
            for (const auto& [port, read] : walk) {
                const Connection c = UsedConnection(read);
                if (at.count(port) == 0 && Connected(c) && Load16(*c.bytes, 12) == vid && Load16(*c.bytes, 14) == pid)
                    showing.push_back(port);
            }
            // Two free ports showing the same IDs do not tell which one is the node's, so it is
            // left for the last pass.
            if (showing.size() == 1) take(showing.front(), node);
        }
        // The lowest port that is neither taken nor showing a device is used. A port with a
        // connected device is passed over, as the node would otherwise be written with that
        // device's descriptor.
        for (const p::DEVINST node : below) {
            if (done.count(node) != 0) continue;
            for (p::ULONG port = 1; port <= 255; ++port) {
                const auto w = walk.find(port);
                if (at.count(port) != 0 || (w != walk.end() && Connected(UsedConnection(w->second)))) continue;
                take(port, node);
                break;
            }
            if (done.count(node) == 0)
                Warn("hub " + hubId + ": no port is left for the node " + SortKey(node) + ", which is left out");
        }
        return at;
    }

    // The hub or device on a port: its entry in the file, and what the machine will hold of it.
    ModelDevice PlaceDevice(const std::string& id, const std::string& port, const PortRead* read,
                            const Connection& connection, const NodeRead* node) {
        // Byte 24 marks a hub. Without a connection answer there is nothing to tell one by, so the
        // node is written as a plain device.
        const bool hub = connection.bytes != nullptr && (*connection.bytes)[24] != 0;
        DeviceFields f = DeviceFields::Defaults(hub);
        if (connection.bytes != nullptr) TakeConnection(*connection.bytes, connection.extended, f);
        StringForm strings;
        // A hub keeps the default string here; what it really answered is compared when its
        // parent's PlaceHub goes through the port's descriptor requests.
        if (!hub) strings = StringFields(read, f);

        Json entry = Json::Object();
        entry.Set("id", Json::String(id));
        if (hub) entry.Set("kind", Json::String("hub"));
        entry.Set("port", Json::String(port));
        if (hub) entry.Set("ports", Json());  // known once the hub is placed
        ++deviceCount_;
        DescriptorFields(f, std::move(strings), entry);
        std::optional<std::u16string> name;
        const HubRead* below = read != nullptr && read->hub ? &r_.hubs[*read->hub] : nullptr;
        if (hub && below != nullptr && !below->name.empty()) {
            name = below->name;
            entry.Set("name", Json::String(Utf16ToUtf8Lossy(*name)));
            if (AnsweredWith(below->nodeInformation, 76) && below->nodeInformation->answer[75] != 0)
                entry.Set("busPowered", Json::Bool(true));
        }
        if (!hub) entry.Set("usbDeviceInterface", Json::Bool(false));
        if (node != nullptr) NodeFields(entry, *node, false);
        // An index and not a reference, because PlaceHub below appends to entries_ and may move
        // its elements. Appending before going down also puts a hub ahead of the devices on it.
        const std::size_t index = entries_.size();
        entries_.push_back(std::move(entry));

        if (hub) {
            // The recursion passes the hub's own id as the fault target, since this hub, unlike a
            // root hub, has an entry that faults can name.
            HubPlacement placed = PlaceHub(
                id, below, node != nullptr ? std::optional<p::DEVINST>(node->node) : std::nullopt, false, id, false);
            entries_[index].Set("ports", Json::Integer(placed.ports));
            if (!placed.answers.Empty()) entries_[index].Set("answers", std::move(placed.answers));
        } else if (node != nullptr) {
            // Nodes below a hub are placed on its ports by PlaceHub, so only a device that is no
            // hub takes them as plain children.
            Json children = PlainChildren(node->node, [](p::DEVINST) { return true; });
            if (!children.Empty()) entries_[index].Set("children", std::move(children));
        }
        ModelDevice model = f.Model();
        model.hubName = name;
        return model;
    }

    // The device descriptor, speed, address and pipes of a connection answer.
    static void TakeConnection(const Bytes& b, bool extended, DeviceFields& f) {
        // The fixed offsets up to byte 26 are read without a check, so the answer must come from
        // UsedConnection. Those up to 21 are the descriptor's own offsets plus 4: the vendor ID at
        // 8 is read at 12.
        const std::size_t at = 4;  // the device descriptor
        f.bcdUSB = static_cast<std::uint16_t>(Load16(b, at + 2));
        f.deviceClass = b[at + 4];
        f.deviceSubClass = b[at + 5];
        f.deviceProtocol = b[at + 6];
        f.maxPacketSize0 = b[at + 7];
        f.vendorId = static_cast<std::uint16_t>(Load16(b, at + 8));
        f.productId = static_cast<std::uint16_t>(Load16(b, at + 10));
        f.bcdDevice = static_cast<std::uint16_t>(Load16(b, at + 12));
        f.iManufacturer = b[at + 14];
        f.iProduct = b[at + 15];
        f.iSerialNumber = b[at + 16];
        f.numConfigurations = b[at + 17];
        // Starts from the USB version. The extended answer gives the speed itself in byte 23,
        // taken when it is 0 to 3; the older one has only a low-speed flag there, so full and high
        // are told apart by the version alone.
        f.speed = DefaultSpeed(f.bcdUSB);
        if (extended && b[23] <= 3) f.speed = b[23];
        if (!extended && b[23] == 1) f.speed = 0;
        f.busAddress = static_cast<std::uint16_t>(Load16(b, 25));
        f.pipes.clear();
        if (b.size() >= 31) {
            const std::size_t count = Load32(b, 27);
            // The answer may name more pipes than it holds, so the smaller number is read: 57
            // bytes have room for (57 - 35) / 11 = 2 entries, even if the count says 5. Each entry
            // is a seven-byte endpoint descriptor and a four-byte schedule offset.
            const std::size_t listed = b.size() >= 35 ? (b.size() - 35) / 11 : 0;
            for (std::size_t i = 0; i < std::min(count, listed); ++i) {
                const std::size_t e = 35 + 11 * i;
                f.pipes.push_back(ModelPipe{b[e + 2], b[e + 3], static_cast<std::uint16_t>(Load16(b, e + 4)), b[e + 6],
                                            Load32(b, e + 7)});
            }
        }
    }

    // How the file gives a device's strings: in the short form (manufacturer, product and
    // serialNumber, numbered 1, 2, 3 in every language) or one by one, the descriptor's indexes
    // then given apart.
    struct StringForm {
        // Tells DescriptorFields to write the three string indexes, which the short form implies
        // by which names are present.
        bool oneByOne = false;
        std::vector<std::pair<std::string, Json>> fields;
    };

    // The device's languages and strings from its descriptor answers.
    static StringForm StringFields(const PortRead* read, DeviceFields& f) {
        StringForm form;
        f.strings.clear();
        f.languages.clear();  // not asked: taken as stalling
        if (read != nullptr) {
            for (const RequestRead& r : read->descriptors) {
                if (r.input.size() < kHeader) continue;
                // The high byte is the descriptor type and the low byte the index: 0x0302 asks for
                // string 2. Other types are skipped.
                const std::uint32_t value = Load16(r.input, 6);
                const auto language = static_cast<std::uint16_t>(Load16(r.input, 8));
                const auto index = static_cast<std::uint8_t>(value & 0xFF);
                if ((value >> 8) != 3) continue;
                if (r.outcome != Outcome::Answered || r.answer.size() < kHeader ||
                    !std::equal(r.answer.begin(), r.answer.begin() + kHeader, r.input.begin()))
                    continue;  // a stall, or an answer the hub's recorded answers keep
                const Bytes sent(r.answer.begin() + kHeader, r.answer.end());
                // Index 0 is the language list. When it is not plain, its bytes go to the raw
                // strings under language 0 and the language list stays empty, which rules out the
                // short form below.
                if (index == 0) {
                    if (auto ids = PlainLanguages(sent))
                        f.languages = *ids;
                    else
                        f.rawStrings[{0, 0}] = sent;
                } else if (auto text = PlainString(sent)) {
                    f.strings[{language, index}] = *text;
                } else {
                    f.rawStrings[{language, index}] = sent;
                }
            }
        }
        // Written only when it differs from the single default language; a list that was not read
        // comes out as an empty one.
        if (f.languages != std::vector<std::uint16_t>{kUsEnglish})
            form.fields.emplace_back("languages", LanguageList(f.languages));
        const std::uint8_t indexes[3] = {f.iManufacturer, f.iProduct, f.iSerialNumber};
        const char* const names[3] = {"manufacturer", "product", "serialNumber"};
        // Holds while the strings can be rebuilt from three names: each index is 0 or its own
        // place (1, 2, 3), and each language has the same text for it, not empty.
        bool shortForm = !f.languages.empty() && f.rawStrings.empty();
        std::u16string texts[3];
        std::size_t expected = 0;
        const std::set<std::uint16_t> distinct(f.languages.begin(), f.languages.end());
        for (int k = 0; k < 3 && shortForm; ++k) {
            if (indexes[k] == 0) continue;
            // Counts the strings the short form would produce. Two languages with a manufacturer
            // and a product make 4; a fifth recorded string, at index 5 say, makes the totals
            // differ below and forces the long form. Distinct languages are counted because the
            // map holds a repeated one once.
            expected += distinct.size();
            if (indexes[k] != k + 1) shortForm = false;
            for (const std::uint16_t language : f.languages) {
                const auto it = f.strings.find({language, indexes[k]});
                if (it == f.strings.end() || it->second.empty() ||
                    (language != f.languages.front() && it->second != texts[k]))
                    shortForm = false;
                else
                    texts[k] = it->second;
            }
        }
        if (shortForm && f.strings.size() == expected) {
            for (int k = 0; k < 3; ++k)
                if (indexes[k] != 0) form.fields.emplace_back(names[k], Json::String(*Utf16ToUtf8(texts[k])));
            return form;
        }
        form.oneByOne = true;
        // Each string, or its exact bytes, by language and index.
        const auto list = [&form](const char* field, const auto& byKey, const char* what, auto value) {
            if (byKey.empty()) return;
            Json entries = Json::Array();
            for (const auto& [key, content] : byKey) {
                Json entry = Json::Object();
                entry.Set("language", Json::Hex(key.first, 4));
                entry.Set("index", Json::Integer(key.second));
                entry.Set(what, value(content));
                entries.Push(std::move(entry));
            }
            form.fields.emplace_back(field, std::move(entries));
        };
        list("strings", f.strings, "text", [](const std::u16string& text) { return Json::String(*Utf16ToUtf8(text)); });
        list("rawStrings", f.rawStrings, "bytes", [](const Bytes& bytes) { return ByteList(bytes); });
        return form;
    }

    static Json LanguageList(const std::vector<std::uint16_t>& ids) {
        Json list = Json::Array();
        for (const std::uint16_t id : ids) list.Push(Json::Hex(id, 4));
        return list;
    }

    // The identifiers, speed, strings, descriptor fields, address and pipes.
    static void DescriptorFields(const DeviceFields& f, StringForm strings, Json& entry) {
        const DeviceFields base = DeviceFields::Defaults(f.hub);
        entry.Set("vendorId", Json::Hex(f.vendorId, 4));
        entry.Set("productId", Json::Hex(f.productId, 4));
        entry.Set("bcdDevice", Json::Hex(f.bcdDevice, 4));
        // The speed is left out where the USB version already implies it: a 0x0200 device at high
        // speed needs none, one at full speed gets "full".
        if (f.speed != DefaultSpeed(f.bcdUSB)) {
            static const char* const kSpeeds[] = {"low", "full", "high", "super"};
            entry.Set("speed", Json::String(kSpeeds[f.speed]));
        }
        // Moves the values out of this function's own copy of the form; oneByOne is still read
        // from it afterwards.
        for (auto& [name, value] : strings.fields) entry.Set(name, std::move(value));
        Json descriptor = Json::Object();
        // Records a value only where it differs from the default, so an ordinary device gets few
        // descriptor fields or none.
        const auto field = [&](const char* name, unsigned value, unsigned standard, bool hex) {
            if (value != standard) descriptor.Set(name, hex ? Json::Hex(value, 4) : Json::Integer(value));
        };
        field("bcdUSB", f.bcdUSB, base.bcdUSB, true);
        if (!f.hub) field("deviceClass", f.deviceClass, base.deviceClass, false);
        field("deviceSubClass", f.deviceSubClass, base.deviceSubClass, false);
        field("deviceProtocol", f.deviceProtocol, base.deviceProtocol, false);
        field("maxPacketSize0", f.maxPacketSize0, base.maxPacketSize0, false);
        field("numConfigurations", f.numConfigurations, base.numConfigurations, false);
        // A hub is written without its strings, so nothing else in its entry would tell its
        // indexes.
        if (f.hub || strings.oneByOne) {
            descriptor.Set("iManufacturer", Json::Integer(f.iManufacturer));
            descriptor.Set("iProduct", Json::Integer(f.iProduct));
            descriptor.Set("iSerialNumber", Json::Integer(f.iSerialNumber));
        }
        if (!descriptor.Empty()) entry.Set("descriptor", std::move(descriptor));
        entry.Set("busAddress", Json::Integer(f.busAddress));
        // The comparison is with the defaults and not with an empty list: a hub without open pipes
        // gets an empty list written, because its default has one pipe.
        if (!(f.pipes == base.pipes)) {
            Json pipes = Json::Array();
            for (const ModelPipe& pipe : f.pipes) {
                Json onePipe = Json::Object();
                onePipe.Set("endpoint", Json::Hex(pipe.endpoint, 2));
                onePipe.Set("attributes", Json::Integer(pipe.attributes));
                onePipe.Set("maxPacketSize", Json::Integer(pipe.maxPacketSize));
                onePipe.Set("interval", Json::Integer(pipe.interval));
                if (pipe.scheduleOffset != 0) onePipe.Set("scheduleOffset", Json::Integer(pipe.scheduleOffset));
                pipes.Push(std::move(onePipe));
            }
            entry.Set("pipes", std::move(pipes));
        }
    }

    // A recorded answer as the file writes it.
    static Json Answer(const char* request, const RequestRead& r, bool hub) {
        // The name passed in is used for a controller's answer; for a hub's the request code
        // chooses it, and a code not listed counts as a descriptor request. A port request's input
        // must hold at least its four-byte port number, and a descriptor request's its first 10
        // bytes.
        Json answer = Json::Object();
        const char* name = request;
        bool port = false;
        bool descriptor = false;
        if (hub) {
            switch (r.code) {
                case p::IOCTL_USB_GET_NODE_INFORMATION: name = "nodeInformation"; break;
                case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
                    name = "connectionInformation";
                    port = true;
                    break;
                case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
                    name = "connectionInformationEx";
                    port = true;
                    break;
                case p::IOCTL_USB_GET_NODE_CONNECTION_NAME:
                    name = "connectionName";
                    port = true;
                    break;
                default:
                    name = "descriptor";
                    port = true;
                    descriptor = true;
                    break;
            }
        }
        answer.Set("request", Json::String(name));
        if (port) answer.Set("port", Json::Integer(Load32(r.input, 0)));
        if (descriptor) {
            answer.Set("value", Json::Hex(Load16(r.input, 6), 4));
            answer.Set("index", Json::Hex(Load16(r.input, 8), 4));
        }
        // The two name requests to a port share code and port, so the output size is what tells
        // their answers apart.
        answer.Set("outSize", Json::Integer(r.outSize));
        if (r.outcome == Outcome::Answered)
            answer.Set("bytes", Json::String(HexText(r.answer)));
        else
            answer.Set("error", Json::Integer(r.error));
        return answer;
    }

    void Fault(const std::string& target, bool rootHub, const char* op, std::optional<p::DWORD> error) {
        Json fault = Json::Object();
        fault.Set("kind", Json::String("operation"));
        fault.Set("op", Json::String(op));
        fault.Set("device", Json::String(target));
        // A root hub shares its controller's id, so this mark is what separates the two as
        // targets.
        if (rootHub) fault.Set("rootHub", Json::Bool(true));
        if (error) fault.Set("error", Json::Integer(*error));
        faults_.Push(std::move(fault));
    }

    // A request that did not answer in time: the same request hangs on the machine.
    void Hang(const std::string& target, bool rootHub, const RequestRead& r) {
        Json fault = Json::Object();
        fault.Set("kind", Json::String("operation"));
        fault.Set("op", Json::String("DeviceIoControl"));
        fault.Set("device", Json::String(target));
        if (rootHub) fault.Set("rootHub", Json::Bool(true));
        fault.Set("code", Json::Hex(r.code, 6));
        // Node information concerns the whole hub and has no port, and the root hub name request
        // has no input to read one from; the size check covers the latter.
        const bool portRequest = r.code != p::IOCTL_USB_GET_NODE_INFORMATION && r.input.size() >= 4;
        if (portRequest) fault.Set("port", Json::Integer(Load32(r.input, 0)));
        fault.Set("effect", Json::String("hang"));
        faults_.Push(std::move(fault));
    }

    // --- Devices outside USB ------------------------------------------------------------------

    // Every listed device not below a root hub, with its parents up to the top of the tree.
    void PlaceOutsideUsb() {
        // First collects the nodes to write, being each remaining listed device with its
        // ancestors, then writes them as trees. The set merges ancestors that several devices
        // share.
        std::set<p::DEVINST> keep;
        for (const auto& [id, n] : r_.nodes) {
            if (!n.listed || placed_.count(id) != 0) continue;
            std::vector<p::DEVINST> chain;
            bool writable = true;
            for (const NodeRead* at = &n; at != nullptr; at = at->parent ? Node(*at->parent) : nullptr) {
                // A chain that meets a controller or a node already written cannot become a tree
                // of its own, so the device is reported and nothing of its chain is kept on its
                // account.
                if (controllerNodes_.count(at->node) != 0 || placed_.count(at->node) != 0) {
                    writable = false;
                    break;
                }
                // The root of the device tree is not written, so its children become tops: for
                // HTREE\ROOT\0 above a bus above a port device, the bus is the top and the device
                // its child.
                const bool machineRoot =
                    !at->parent && at->deviceId &&
                    AsciiUpper(NarrowToUtf8Lossy(*at->deviceId, r_.codePage)).rfind("HTREE\\ROOT", 0) == 0;
                if (!machineRoot) chain.push_back(at->node);
                // Ends the climb if the parent links should form a loop; what was collected so far
                // is still kept.
                if (chain.size() > 256) break;
            }
            if (!writable) {
                Warn("the device " + SortKey(id) +
                     " is below a host controller but not below its root hub: the file cannot hold it, and it is left "
                     "out");
                continue;
            }
            keep.insert(chain.begin(), chain.end());
        }
        std::vector<p::DEVINST> tops;
        for (const p::DEVINST id : keep) {
            const NodeRead& n = *Node(id);
            if (!n.parent || keep.count(*n.parent) == 0) tops.push_back(id);
        }
        std::stable_sort(tops.begin(), tops.end(), [&](p::DEVINST a, p::DEVINST b) { return SortKey(a) < SortKey(b); });
        // Holds the walk down to the collected nodes. A host controller can be a child of a bus
        // kept here, and without this test it would be written a second time below that bus.
        const auto kept = [&keep](p::DEVINST id) { return keep.count(id) != 0; };
        std::size_t number = 0;
        for (const p::DEVINST id : tops) {
            Json entry = Json::Object();
            entry.Set("id", Json::String("node" + std::to_string(++number)));
            entry.Set("kind", Json::String("node"));
            NodeFields(entry, *Node(id), true);
            Json children = PlainChildren(id, kept);
            if (!children.Empty()) entry.Set("children", std::move(children));
            entries_.push_back(std::move(entry));
        }
    }

    // --- Device order ------------------------------------------------------------------------

    // One order of the listed devices that every class's listing follows.
    Json DeviceOrder() {
        // A topological sort: each pair of neighbours in a class's listing says which comes first.
        // Listings A, B, C and A, C, D give A, B, C, D. Neighbours are enough, because the order
        // of devices further apart follows from them.
        std::vector<p::DEVINST> nodes;                     // in the order first seen
        std::map<p::DEVINST, std::set<p::DEVINST>> after;  // node -> the nodes listed right after it
        std::map<p::DEVINST, std::size_t> before;          // how many must come first
        for (const ClassRead& c : r_.classes) {
            std::optional<p::DEVINST> previous;
            for (const p::DEVINST node : c.devices) {
                // Skipped without touching previous, so the devices on either side of it are still
                // linked to each other.
                if (identifiers_.count(node) == 0) continue;
                if (before.count(node) == 0) {
                    before[node] = 0;
                    nodes.push_back(node);
                }
                // A pair that two classes share is counted once. The removal below lowers the
                // count once per pair, so counting twice would keep the node from ever becoming
                // free.
                if (previous && *previous != node && after[*previous].insert(node).second) ++before[node];
                previous = node;
            }
        }
        Json order = Json::Array();
        // The nodes free to go, the first seen first; when none is (the classes disagree), the
        // first seen of those left.
        std::map<p::DEVINST, std::size_t> seen;
        for (std::size_t i = 0; i < nodes.size(); ++i) seen[nodes[i]] = i;
        std::set<std::size_t> free;
        std::set<std::size_t> left;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            left.insert(i);
            if (before[nodes[i]] == 0) free.insert(i);
        }
        bool conflict = false;
        while (!left.empty()) {
            std::size_t pick = 0;
            if (!free.empty()) {
                pick = *free.begin();
            } else {
                // Listings A, B and B, A leave neither free. A, the first seen, is forced out,
                // which frees B, and the conflict is reported after the loop.
                conflict = true;
                pick = *left.begin();
            }
            free.erase(pick);
            left.erase(pick);
            for (const p::DEVINST next : after[nodes[pick]]) {
                const std::size_t n = seen[next];
                // A node forced out by a conflict can still be named as a successor later; the
                // test on left keeps it from being freed and written again.
                if (left.count(n) != 0 && before[next] > 0 && --before[next] == 0) free.insert(n);
            }
            order.Push(Json::String(identifiers_[nodes[pick]]));
        }
        if (conflict)
            Warn(
                "the classes list their devices in orders no single order gives: some class is replayed in another "
                "order");
        return order;
    }

    // Connections and port maps hold pointers into this recording, so it must not change while the
    // writer works.
    const Recording& r_;
    std::vector<std::string> warnings_;
    std::map<p::DEVINST, std::vector<p::DEVINST>> children_;
    std::set<p::DEVINST> controllerNodes_;
    // Nodes already written or claimed by a controller; a node in here is not started again by
    // PlaceOutsideUsb.
    std::set<p::DEVINST> placed_;
    // One flat list in file order: devices on hubs name their place by a port reference, and just
    // plain nodes are nested as children.
    std::vector<Json> entries_;
    Json faults_ = Json::Array();
    std::map<p::DEVINST, std::string> identifiers_;
    std::size_t deviceCount_ = 0;
    std::size_t interfaceCount_ = 0;
};

}  // namespace

// The writer lives for this one expression, and the result is returned by value.
WrittenScenario WriteScenario(const Recording& recording) { return Writer(recording).Write(); }

}  // namespace dw::recorder
