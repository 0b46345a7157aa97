// Reading a scenario file: every element is checked against the format, with its JSON pointer
// kept for the message, before anything reaches the machine.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/one_line_text.h"
#include "platform/interface_classes.h"
#include "platform/sim/scenario/scenario.h"
#include "platform/sim/scenario/json.h"

namespace dw::sim {

namespace {

using nlohmann::json;

// What is wrong and where; turned into a ScenarioError with the source name at the top.
struct Problem {
    std::string pointer;
    std::string what;
};

[[noreturn]] void Fail(const std::string& pointer, const std::string& what) { throw Problem{pointer, what}; }

const char* TypeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a fractional number";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A JSON value and where it is.
struct Value {
    const json& v;
    std::string pointer;

    Value Index(std::size_t i) const { return Value{v[i], pointer + "/" + std::to_string(i)}; }
};

// An object whose fields are taken one by one; Finish() rejects the fields nobody took.
class Object {
public:
    Object(const Value& value, const char* what) : value_(value) {
        if (!value.v.is_object())
            Fail(value.pointer, std::string("expected ") + what + " (an object), got " + TypeName(value.v));
    }

    // The field, or nothing when it is absent. Every name asked for counts as known.
    std::optional<Value> Get(const std::string& key) {
        known_.insert(key);
        const auto it = value_.v.find(key);
        if (it == value_.v.end()) return std::nullopt;
        return Value{*it, value_.pointer + "/" + PointerToken(key)};
    }

    Value Required(const std::string& key) {
        auto field = Get(key);
        if (!field) Fail(value_.pointer, "missing field " + Quoted(key));
        return *field;
    }

    bool Has(const std::string& key) const { return value_.v.contains(key); }

    void Finish() const {
        for (auto it = value_.v.begin(); it != value_.v.end(); ++it) {
            const std::string& key = it.key();
            if (key == "comment" || known_.count(key)) continue;
            std::string what = "unknown field " + Quoted(key);
            for (const std::string& k : known_)
                if (Lower(k) == Lower(key)) what += " (did you mean " + Quoted(k) + "?)";
            Fail(value_.pointer + "/" + PointerToken(key), what);
        }
    }

    const std::string& Pointer() const { return value_.pointer; }

private:
    Value value_;
    std::set<std::string> known_;
};

std::string String(const Value& value) {
    if (!value.v.is_string()) Fail(value.pointer, std::string("expected a string, got ") + TypeName(value.v));
    return value.v.get<std::string>();
}

bool Bool(const Value& value) {
    if (!value.v.is_boolean()) Fail(value.pointer, std::string("expected true or false, got ") + TypeName(value.v));
    return value.v.get<bool>();
}

const json& Array(const Value& value, const char* of) {
    if (!value.v.is_array())
        Fail(value.pointer, std::string("expected an array of ") + of + ", got " + TypeName(value.v));
    return value.v;
}

// An integer from lo to hi, written as a JSON integer or as a hexadecimal string "0x...".
std::int64_t Integer(const Value& value, std::int64_t lo, std::int64_t hi) {
    const std::string expected = "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                 " (or a hexadecimal string such as \"0x1A\"), got ";
    std::int64_t number = 0;
    if (value.v.is_number_unsigned()) {
        const auto u = value.v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Fail(value.pointer,
                 std::to_string(u) + " is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        number = static_cast<std::int64_t>(u);
    } else if (value.v.is_number_integer()) {
        number = value.v.get<std::int64_t>();
    } else if (value.v.is_string()) {
        const std::string text = value.v.get<std::string>();
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text.size() <= 18;
        if (!hex || !std::all_of(text.begin() + 2, text.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            Fail(value.pointer, expected + "the string \"" + text + "\"");
        const std::uint64_t u = std::stoull(text.substr(2), nullptr, 16);
        if (u > static_cast<std::uint64_t>(hi))
            Fail(value.pointer, text + " is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        number = static_cast<std::int64_t>(u);
    } else {
        Fail(value.pointer, expected + TypeName(value.v));
    }
    if (number < lo || number > hi)
        Fail(value.pointer,
             std::to_string(number) + " is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    return number;
}

BYTE Byte(const Value& value) { return static_cast<BYTE>(Integer(value, 0, 0xFF)); }
WORD Word(const Value& value) { return static_cast<WORD>(Integer(value, 0, 0xFFFF)); }
DWORD Dword(const Value& value) { return static_cast<DWORD>(Integer(value, 0, 0xFFFFFFFFLL)); }

template <typename Enum>
Enum Choice(const Value& value, const std::vector<std::pair<const char*, Enum>>& choices) {
    std::string names;
    for (const auto& c : choices) names += (names.empty() ? "" : ", ") + std::string(c.first);
    if (value.v.is_string()) {
        const std::string text = value.v.get<std::string>();
        for (const auto& c : choices)
            if (text == c.first) return c.second;
        Fail(value.pointer, "unknown value \"" + text + "\" (expected one of " + names + ")");
    }
    Fail(value.pointer, std::string("expected one of ") + names + ", got " + TypeName(value.v));
}

// ---------------------------------------------------------------------------------------------
// GUIDs and property codes
// ---------------------------------------------------------------------------------------------

bool ParseGuidText(const std::string& text, GUID* guid) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    static const std::size_t dashes[] = {9, 14, 19, 24};
    std::string hex;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (std::find(std::begin(dashes), std::end(dashes), i) != std::end(dashes)) {
            if (text[i] != '-') return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        hex += text[i];
    }
    auto part = [&](std::size_t at, std::size_t length) { return std::stoull(hex.substr(at, length), nullptr, 16); };
    guid->Data1 = static_cast<std::uint32_t>(part(0, 8));
    guid->Data2 = static_cast<std::uint16_t>(part(8, 4));
    guid->Data3 = static_cast<std::uint16_t>(part(12, 4));
    for (std::size_t i = 0; i < 8; ++i) guid->Data4[i] = static_cast<std::uint8_t>(part(16 + 2 * i, 2));
    return true;
}

GUID InterfaceClass(const Value& value) {
    static const std::vector<std::pair<const char*, GUID>> named = {
        {"usb", platform::GUID_DEVINTERFACE_USB_DEVICE},
        {"hid", platform::GUID_DEVINTERFACE_HID},
        {"com", platform::GUID_DEVINTERFACE_COMPORT},
        {"capture", platform::KSCATEGORY_CAPTURE},
        {"hostController", platform::GUID_DEVINTERFACE_USB_HOST_CONTROLLER},
        {"hub", kUsbHubInterface},
    };
    const std::string text = String(value);
    for (const auto& n : named)
        if (text == n.first) return n.second;
    GUID guid{};
    if (!ParseGuidText(text, &guid))
        Fail(value.pointer, "unknown interface class \"" + text +
                                "\" (expected usb, hid, com, capture, hostController, hub or a GUID such as "
                                "{4d1e55b2-f16f-11cf-88cb-001111000030})");
    return guid;
}

DWORD PropertyCode(const std::string& key, const std::string& pointer) {
    static const std::map<std::string, DWORD> names = {
        {"deviceDesc", platform::SPDRP_DEVICEDESC},
        {"hardwareId", platform::SPDRP_HARDWAREID},
        {"compatibleIds", platform::SPDRP_COMPATIBLEIDS},
        {"service", platform::SPDRP_SERVICE},
        {"class", platform::SPDRP_CLASS},
        {"classGuid", platform::SPDRP_CLASSGUID},
        {"driver", platform::SPDRP_DRIVER},
        {"mfg", SPDRP_MFG},
        {"friendlyName", platform::SPDRP_FRIENDLYNAME},
        {"locationInformation", SPDRP_LOCATION_INFORMATION},
        {"locationPaths", SPDRP_LOCATION_PATHS},
        {"enumeratorName", SPDRP_ENUMERATOR_NAME},
        {"devType", platform::SPDRP_DEVTYPE},
        {"address", SPDRP_ADDRESS},
    };
    const auto it = names.find(key);
    if (it != names.end()) return it->second;
    if (!key.empty() && key.size() <= 3 &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return static_cast<DWORD>(std::stoul(key));
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n.first;
    Fail(pointer,
         "unknown property " + Quoted(key) + " (expected one of " + list + ", or an SPDRP code such as \"12\")");
}

// A property value: a string (REG_SZ), an array of strings (REG_MULTI_SZ), an integer
// (REG_DWORD) or {"type": n, "bytes": [...]}; null (returned as nothing) leaves the property out.
std::optional<PropertyValue> Property(const Value& value) {
    if (value.v.is_null()) return std::nullopt;
    if (value.v.is_string()) return PropertyValue::String(value.v.get<std::string>());
    if (value.v.is_number_integer() || value.v.is_number_unsigned()) return PropertyValue::Number(Dword(value));
    if (value.v.is_array()) {
        std::vector<std::string> strings;
        for (std::size_t i = 0; i < value.v.size(); ++i) strings.push_back(String(value.Index(i)));
        return PropertyValue::MultiString(strings);
    }
    if (value.v.is_object()) {
        Object raw(value, "raw property bytes");
        const DWORD type = raw.Has("type") ? Dword(*raw.Get("type")) : platform::REG_BINARY;
        const Value bytes = raw.Required("bytes");
        std::vector<BYTE> data;
        const json& list = Array(bytes, "byte values");
        for (std::size_t i = 0; i < list.size(); ++i) data.push_back(Byte(bytes.Index(i)));
        raw.Finish();
        return PropertyValue::Bytes(std::move(data), type);
    }
    Fail(value.pointer, std::string("expected a property value (a string, an array of strings, an integer, null or "
                                    "{\"type\", \"bytes\"}), got ") +
                            TypeName(value.v));
}

// Calls apply(code, value-or-nothing) for every member of a "properties" object.
void Properties(const Value& value, const std::function<void(DWORD, std::optional<PropertyValue>)>& apply) {
    if (!value.v.is_object())
        Fail(value.pointer, std::string("expected an object of properties, got ") + TypeName(value.v));
    for (auto it = value.v.begin(); it != value.v.end(); ++it) {
        const std::string pointer = value.pointer + "/" + PointerToken(it.key());
        const DWORD code = PropertyCode(it.key(), pointer);
        apply(code, Property(Value{it.value(), pointer}));
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes, devices, hubs, controllers
// ---------------------------------------------------------------------------------------------

InterfaceSpec Interface(const Value& value) {
    Object o(value, "an interface");
    InterfaceSpec desc;
    desc.classGuid = InterfaceClass(o.Required("class"));
    if (auto v = o.Get("path")) desc.path = String(*v);
    if (auto v = o.Get("referenceString")) desc.referenceString = String(*v);
    if (auto v = o.Get("notificationPath")) desc.notificationPath = String(*v);
    o.Finish();
    return desc;
}

void Interfaces(const Value& value, const std::function<void(InterfaceSpec)>& add) {
    const json& list = Array(value, "interfaces");
    for (std::size_t i = 0; i < list.size(); ++i) add(Interface(value.Index(i)));
}

NodeSpec Node(const Value& value, NodeSpec base, bool idRequired);

void NodeFields(Object& o, NodeSpec& desc, bool idRequired) {
    if (auto v = o.Get("deviceId")) {
        desc.deviceId = String(*v);
        if (desc.deviceId.empty()) Fail(v->pointer, "the device identifier is empty");
    } else if (idRequired && desc.deviceId.empty()) {
        Fail(o.Pointer(), "missing field 'deviceId'");
    }
    if (auto v = o.Get("properties"))
        Properties(*v, [&](DWORD code, std::optional<PropertyValue> p) {
            if (p)
                desc.Property(code, std::move(*p));
            else
                desc.Remove(code);
        });
    if (auto v = o.Get("interfaces")) Interfaces(*v, [&](InterfaceSpec i) { desc.Interface(std::move(i)); });
    if (auto v = o.Get("children")) {
        const json& list = Array(*v, "nodes");
        for (std::size_t i = 0; i < list.size(); ++i) desc.Child(Node(v->Index(i), NodeSpec(), true));
    }
    if (auto v = o.Get("present")) desc.Present(Bool(*v));
}

NodeSpec Node(const Value& value, NodeSpec base, bool idRequired) {
    Object o(value, "a device node");
    NodeFields(o, base, idRequired);
    o.Finish();
    return base;
}

UsbSpeed Speed(const Value& value) {
    return Choice<UsbSpeed>(
        value,
        {{"low", UsbSpeed::Low}, {"full", UsbSpeed::Full}, {"high", UsbSpeed::High}, {"super", UsbSpeed::Super}});
}

// A device's open pipes, as the connection requests list them.
std::vector<PipeSpec> Pipes(const Value& value) {
    std::vector<PipeSpec> pipes;
    const json& list = Array(value, "pipes");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Object o(value.Index(i), "a pipe");
        PipeSpec pipe;
        if (auto v = o.Get("endpoint")) pipe.endpointAddress = Byte(*v);
        if (auto v = o.Get("attributes")) pipe.attributes = Byte(*v);
        if (auto v = o.Get("maxPacketSize")) pipe.maxPacketSize = Word(*v);
        if (auto v = o.Get("interval")) pipe.interval = Byte(*v);
        if (auto v = o.Get("scheduleOffset")) pipe.scheduleOffset = Dword(*v);
        o.Finish();
        pipes.push_back(pipe);
    }
    return pipes;
}

// The requests a recorded answer may stand for: those of a controller (its root hub's name),
// and those of a hub, some of which name a port and one of which a string or other descriptor.
enum class AnswerTarget { Controller, Hub };

struct AnswerRequest {
    const char* name;
    DWORD code;
    AnswerTarget target;
    bool port;        // the request names a port
    bool descriptor;  // the request names a descriptor (value and index)
};

const AnswerRequest kAnswerRequests[] = {
    {"rootHubName", platform::IOCTL_USB_GET_ROOT_HUB_NAME, AnswerTarget::Controller, false, false},
    {"nodeInformation", platform::IOCTL_USB_GET_NODE_INFORMATION, AnswerTarget::Hub, false, false},
    {"connectionInformation", platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, AnswerTarget::Hub, true, false},
    {"connectionInformationEx", platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, AnswerTarget::Hub, true, false},
    {"connectionName", platform::IOCTL_USB_GET_NODE_CONNECTION_NAME, AnswerTarget::Hub, true, false},
    {"descriptor", platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, AnswerTarget::Hub, true, true},
};

// The largest output buffer a recorded answer may be for.
constexpr std::int64_t kMaxAnswerSize = 65536;

// Bytes written as a string of hexadecimal digit pairs, "12010002".
std::vector<BYTE> HexBytes(const Value& value) {
    const std::string text = String(value);
    if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(),
                                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        Fail(value.pointer, "expected bytes as pairs of hexadecimal digits, such as \"12010002\"");
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<RecordedAnswer> Answers(const Value& value, AnswerTarget target) {
    std::vector<RecordedAnswer> answers;
    const json& list = Array(value, "recorded answers");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Object o(value.Index(i), "a recorded answer");
        std::vector<std::pair<const char*, const AnswerRequest*>> choices;
        for (const AnswerRequest& r : kAnswerRequests)
            if (r.target == target) choices.emplace_back(r.name, &r);
        const AnswerRequest& request = *Choice<const AnswerRequest*>(o.Required("request"), choices);
        RecordedAnswer answer;
        answer.code = request.code;
        answer.outSize = static_cast<DWORD>(Integer(o.Required("outSize"), 0, kMaxAnswerSize));
        if (request.port) answer.port = static_cast<ULONG>(Integer(o.Required("port"), 1, 255));
        if (request.descriptor) {
            answer.value = Word(o.Required("value"));
            answer.index = Word(o.Required("index"));
        }
        auto bytes = o.Get("bytes");
        auto error = o.Get("error");
        if (bytes.has_value() == error.has_value())
            Fail(o.Pointer(), "a recorded answer has exactly one of 'bytes' and 'error'");
        if (bytes) {
            answer.bytes = HexBytes(*bytes);
            if (answer.bytes.size() > answer.outSize)
                Fail(bytes->pointer, std::to_string(answer.bytes.size()) + " bytes do not fit the 'outSize' of " +
                                         std::to_string(answer.outSize));
        } else {
            answer.success = false;
            answer.error = Dword(*error);
        }
        o.Finish();
        answers.push_back(std::move(answer));
    }
    return answers;
}

// The descriptor, strings and node fields shared by USB devices and hubs.
void UsbFields(Object& o, UsbDeviceSpec& desc) {
    if (auto v = o.Get("vendorId")) desc.vendorId = Word(*v);
    if (auto v = o.Get("productId")) desc.productId = Word(*v);
    if (auto v = o.Get("bcdDevice")) desc.bcdDevice = Word(*v);
    if (auto v = o.Get("speed")) desc.Speed(Speed(*v));
    if (auto v = o.Get("languages")) {
        std::vector<WORD> ids;
        const json& list = Array(*v, "language IDs");
        for (std::size_t i = 0; i < list.size(); ++i) ids.push_back(Word(v->Index(i)));
        desc.Languages(ids);
    }
    auto manufacturer = o.Get("manufacturer");
    auto product = o.Get("product");
    auto serial = o.Get("serialNumber");
    if (manufacturer || product || serial)
        desc.Strings(manufacturer ? String(*manufacturer) : std::string(), product ? String(*product) : std::string(),
                     serial ? String(*serial) : std::string());
    if (auto v = o.Get("strings")) {
        const json& list = Array(*v, "strings");
        for (std::size_t i = 0; i < list.size(); ++i) {
            Object s(v->Index(i), "a string descriptor");
            const WORD language = Word(s.Required("language"));
            const BYTE index = Byte(s.Required("index"));
            const std::string text = String(s.Required("text"));
            s.Finish();
            desc.String(language, index, text);
        }
    }
    if (auto v = o.Get("rawStrings")) {
        const json& list = Array(*v, "raw string descriptors");
        for (std::size_t i = 0; i < list.size(); ++i) {
            Object s(v->Index(i), "a raw string descriptor");
            const WORD language = Word(s.Required("language"));
            const BYTE index = Byte(s.Required("index"));
            const Value bytes = s.Required("bytes");
            std::vector<BYTE> data;
            const json& items = Array(bytes, "byte values");
            for (std::size_t k = 0; k < items.size(); ++k) data.push_back(Byte(bytes.Index(k)));
            s.Finish();
            desc.RawString(language, index, std::move(data));
        }
    }
    if (auto v = o.Get("descriptor")) {
        Object d(*v, "device descriptor fields");
        if (auto f = d.Get("bcdUSB")) desc.bcdUSB = Word(*f);
        if (auto f = d.Get("deviceClass")) desc.deviceClass = Byte(*f);
        if (auto f = d.Get("deviceSubClass")) desc.deviceSubClass = Byte(*f);
        if (auto f = d.Get("deviceProtocol")) desc.deviceProtocol = Byte(*f);
        if (auto f = d.Get("maxPacketSize0")) desc.maxPacketSize0 = Byte(*f);
        if (auto f = d.Get("numConfigurations")) desc.numConfigurations = Byte(*f);
        if (auto f = d.Get("iManufacturer")) desc.iManufacturer = Byte(*f);
        if (auto f = d.Get("iProduct")) desc.iProduct = Byte(*f);
        if (auto f = d.Get("iSerialNumber")) desc.iSerialNumber = Byte(*f);
        d.Finish();
    }
    if (auto v = o.Get("deviceId")) desc.DeviceId(String(*v));
    if (auto v = o.Get("instanceId")) desc.InstanceId(String(*v));
    if (auto v = o.Get("usbDeviceInterface")) desc.usbDeviceInterface = Bool(*v);
    if (auto v = o.Get("parentIdPrefix")) desc.node.parentIdPrefix = String(*v);
    if (auto v = o.Get("busAddress")) desc.busAddress = Word(*v);
    if (auto v = o.Get("pipes")) desc.pipes = Pipes(*v);
}

// Node-level overrides, applied after the device kind has set its defaults.
void UsbNodeFields(Object& o, UsbDeviceSpec& desc) {
    if (auto v = o.Get("friendlyName")) desc.FriendlyName(String(*v));
    if (auto v = o.Get("properties"))
        Properties(*v, [&](DWORD code, std::optional<PropertyValue> p) {
            if (p)
                desc.Property(code, std::move(*p));
            else
                desc.node.Remove(code);
        });
    if (auto v = o.Get("interfaces")) Interfaces(*v, [&](InterfaceSpec i) { desc.Interface(std::move(i)); });
    if (auto v = o.Get("children")) {
        const json& list = Array(*v, "nodes");
        for (std::size_t i = 0; i < list.size(); ++i) desc.Child(Node(v->Index(i), NodeSpec(), true));
    }
}

std::string ComName(Object& o) {
    const Value v = o.Required("comName");
    const std::string name = String(v);
    if (name.empty()) Fail(v.pointer, "the COM port name is empty");
    return name;
}

enum class FunctionKind { Hid, Serial, Capture, Custom };

// The number of top-level collections of a HID interface (1 when not given).
unsigned HidCollections(const std::optional<Value>& value) {
    return value ? static_cast<unsigned>(Integer(*value, 1, 99)) : 1u;
}

void Functions(const Value& value, UsbDeviceSpec& desc) {
    const json& list = Array(value, "interface functions");
    std::set<BYTE> numbers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Object f(value.Index(i), "an interface function");
        const FunctionKind kind = Choice<FunctionKind>(f.Required("kind"), {{"hid", FunctionKind::Hid},
                                                                            {"serial", FunctionKind::Serial},
                                                                            {"capture", FunctionKind::Capture},
                                                                            {"custom", FunctionKind::Custom}});
        BYTE number = static_cast<BYTE>(std::min<std::size_t>(i, 0xFF));
        if (auto v = f.Get("interface")) number = Byte(*v);
        if (!numbers.insert(number).second)
            Fail(f.Pointer(), "interface number " + std::to_string(number) + " is used twice in this device");
        auto collections = f.Get("collections");
        if (collections && kind != FunctionKind::Hid)
            Fail(collections->pointer, "only a hid function has top-level collections");
        switch (kind) {
            case FunctionKind::Hid: desc.HidFunction(number, HidCollections(collections)); break;
            case FunctionKind::Serial: desc.SerialFunction(number, ComName(f)); break;
            case FunctionKind::Capture: {
                auto name = f.Get("friendlyName");
                desc.CaptureFunction(number, name ? String(*name) : std::string("USB Video Device"));
                break;
            }
            case FunctionKind::Custom: {
                UsbFunctionSpec function;
                function.interfaceNumber = number;
                if (auto v = f.Get("node")) function.node = Node(*v, NodeSpec(), false);
                desc.Function(std::move(function));
                break;
            }
        }
        NodeSpec& node = desc.functions.back().node;
        if (auto v = f.Get("parentIdPrefix")) node.parentIdPrefix = String(*v);
        if (auto v = f.Get("instanceId")) desc.functions.back().instanceId = String(*v);
        if (auto v = f.Get("properties"))
            Properties(*v, [&](DWORD code, std::optional<PropertyValue> p) {
                if (p)
                    node.Property(code, std::move(*p));
                else
                    node.Remove(code);
            });
        if (auto v = f.Get("interfaces")) Interfaces(*v, [&](InterfaceSpec s) { node.Interface(std::move(s)); });
        f.Finish();
    }
}

bool ValidId(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

std::string Id(Object& o) {
    const Value v = o.Required("id");
    const std::string id = String(v);
    if (!ValidId(id)) Fail(v.pointer, "bad id \"" + id + "\" (an id is letters, digits, '_', '-' and '.')");
    return id;
}

ScenarioPort PortField(const Value& value) {
    const std::string text = String(value);
    ScenarioPort port;
    if (!ParsePortText(text, &port))
        Fail(value.pointer,
             "bad port \"" + text + "\" (expected \"<hub or controller id>:<port number>\", such as \"hub:3\")");
    return port;
}

ScenarioController Controller(const Value& value) {
    Object o(value, "a controller");
    ScenarioController c;
    c.id = Id(o);
    if (auto v = o.Get("ports")) c.desc.Ports(static_cast<BYTE>(Integer(*v, 1, 255)));
    if (auto v = o.Get("deviceId")) c.desc.Id(String(*v));
    if (auto v = o.Get("interfacePath")) c.desc.Path(String(*v));
    if (auto v = o.Get("rootHubDeviceId")) c.desc.rootHubDeviceId = String(*v);
    if (auto v = o.Get("rootHubName")) c.desc.RootHubName(String(*v));
    if (auto v = o.Get("rootHubParentIdPrefix")) c.desc.rootHubNode.parentIdPrefix = String(*v);
    if (auto v = o.Get("location")) {
        c.desc.Location(String(*v));
        if (c.desc.location.empty())
            Fail(v->pointer, "expected a location path such as \"PCIROOT(0)#PCI(1400)\", got an empty string");
    }
    if (auto v = o.Get("answers")) c.desc.answers = Answers(*v, AnswerTarget::Controller);
    if (auto v = o.Get("rootHubAnswers")) c.desc.rootHubAnswers = Answers(*v, AnswerTarget::Hub);
    if (auto v = o.Get("properties"))
        Properties(*v, [&](DWORD code, std::optional<PropertyValue> p) {
            if (p)
                c.desc.controllerNode.Property(code, std::move(*p));
            else
                c.desc.controllerNode.Remove(code);
        });
    if (auto v = o.Get("rootHubProperties"))
        Properties(*v, [&](DWORD code, std::optional<PropertyValue> p) {
            if (p)
                c.desc.rootHubNode.Property(code, std::move(*p));
            else
                c.desc.rootHubNode.Remove(code);
        });
    o.Finish();
    return c;
}

enum class NodePreset { None, AcpiSerial, PciSerial };
enum class DeviceFunction { None, Hid, Serial, Capture };

ScenarioDevice Device(const Value& value) {
    Object o(value, "a device");
    ScenarioDevice d;
    d.pointer = value.pointer;
    d.id = Id(o);
    if (auto v = o.Get("kind"))
        d.kind = Choice<ScenarioDeviceKind>(*v, {{"device", ScenarioDeviceKind::Device},
                                                 {"hub", ScenarioDeviceKind::Hub},
                                                 {"node", ScenarioDeviceKind::Node}});
    if (auto v = o.Get("plugged")) d.plugged = Bool(*v);

    if (d.kind == ScenarioDeviceKind::Node) {
        NodeSpec base;
        NodePreset preset = NodePreset::None;
        if (auto v = o.Get("preset"))
            preset =
                Choice<NodePreset>(*v, {{"acpiSerial", NodePreset::AcpiSerial}, {"pciSerial", NodePreset::PciSerial}});
        if (preset != NodePreset::None) {
            const unsigned number = static_cast<unsigned>(Integer(o.Required("number"), 1, 255));
            base = preset == NodePreset::AcpiSerial ? AcpiSerialPort(number) : PciSerialPort(number);
        }
        NodeFields(o, base, preset == NodePreset::None);
        d.description = std::move(base);
        o.Finish();
        return d;
    }

    if (auto v = o.Get("port")) d.port = PortField(*v);
    if (d.plugged && !d.port) Fail(value.pointer, "missing field 'port' (a device plugged at load needs one)");

    if (d.kind == ScenarioDeviceKind::Hub) {
        BYTE ports = 4;
        if (auto v = o.Get("ports")) ports = static_cast<BYTE>(Integer(*v, 1, 255));
        HubSpec hub(ports);
        if (auto v = o.Get("name")) hub.Name(String(*v));
        if (auto v = o.Get("busPowered")) hub.BusPowered(Bool(*v));
        if (auto v = o.Get("answers")) hub.answers = Answers(*v, AnswerTarget::Hub);
        UsbDeviceSpec device = hub.device;
        UsbFields(o, device);
        UsbNodeFields(o, device);
        // Device() gives the hub its hub interface only; "usbDeviceInterface": true adds the
        // USB-device one.
        const bool usbDeviceInterface = device.usbDeviceInterface;
        hub.Device(std::move(device));
        hub.device.usbDeviceInterface = usbDeviceInterface;
        d.description = std::move(hub);
        o.Finish();
        return d;
    }

    UsbDeviceSpec& desc = d.description.emplace<UsbDeviceSpec>();
    UsbFields(o, desc);
    DeviceFunction function = DeviceFunction::None;
    auto functionField = o.Get("function");
    if (functionField)
        function = Choice<DeviceFunction>(
            *functionField,
            {{"hid", DeviceFunction::Hid}, {"serial", DeviceFunction::Serial}, {"capture", DeviceFunction::Capture}});
    auto functions = o.Get("functions");
    if (functionField && functions) Fail(functions->pointer, "a device has either 'function' or 'functions', not both");
    auto collections = o.Get("collections");
    if (collections && function != DeviceFunction::Hid)
        Fail(collections->pointer, "only a hid device has top-level collections");
    switch (function) {
        case DeviceFunction::Hid: desc.Hid(HidCollections(collections)); break;
        case DeviceFunction::Serial: desc.Serial(ComName(o)); break;
        case DeviceFunction::Capture: {
            auto name = o.Get("captureName");
            desc.Capture(name ? String(*name) : std::string("USB Video Device"));
            break;
        }
        case DeviceFunction::None: break;
    }
    if (functions) Functions(*functions, desc);
    UsbNodeFields(o, desc);
    o.Finish();
    return d;
}

// ---------------------------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------------------------

FaultEffect Effect(const Value& value) {
    return Choice<FaultEffect>(value, {{"fail", FaultEffect::Fail},
                                       {"oddLength", FaultEffect::OddLength},
                                       {"wrongType", FaultEffect::WrongType},
                                       {"lengthMismatch", FaultEffect::LengthMismatch}});
}

// An operation fault's effect: also a request that hangs or answers late.
FaultEffect OperationEffect(const Value& value) {
    return Choice<FaultEffect>(value, {{"fail", FaultEffect::Fail},
                                       {"oddLength", FaultEffect::OddLength},
                                       {"wrongType", FaultEffect::WrongType},
                                       {"lengthMismatch", FaultEffect::LengthMismatch},
                                       {"hang", FaultEffect::Hang},
                                       {"delay", FaultEffect::Delay}});
}

constexpr std::int64_t kMaxDelayMs = 24 * 60 * 60 * 1000;  // a day

Op Operation(const Value& value) {
    const std::string name = String(value);
    for (int i = 0; i < kOpCount; ++i)
        if (name == OpName(static_cast<Op>(i))) return static_cast<Op>(i);
    Fail(value.pointer, "unknown operation \"" + name + "\" (expected a seam function name such as DeviceIoControl)");
}

// Where the checked fault's target id must point: its JSON pointer for messages.
struct FaultTarget {
    std::string pointer;
};

ScenarioFault FaultEntry(const Value& value, std::vector<FaultTarget>* target) {
    Object o(value, "a fault");
    ScenarioFault f;
    f.kind = Choice<ScenarioFaultKind>(o.Required("kind"),
                                       {
                                           {"operation", ScenarioFaultKind::Operation},
                                           {"malformedString", ScenarioFaultKind::MalformedString},
                                           {"rejectExConnection", ScenarioFaultKind::RejectExConnection},
                                           {"unreadableAddress", ScenarioFaultKind::UnreadableAddress},
                                           {"failInterfaceDetail", ScenarioFaultKind::FailInterfaceDetail},
                                           {"unopenableController", ScenarioFaultKind::UnopenableController},
                                           {"rejectClass", ScenarioFaultKind::RejectClass},
                                       });
    auto targetField = [&](const char* key, bool required) {
        auto v = required ? std::optional<Value>(o.Required(key)) : o.Get(key);
        if (v) {
            f.target = String(*v);
            target->push_back(FaultTarget{v->pointer});
        } else {
            target->push_back(FaultTarget{});
        }
    };
    switch (f.kind) {
        case ScenarioFaultKind::Operation: {
            targetField("device", false);
            if (auto v = o.Get("rootHub")) f.targetRootHub = Bool(*v);
            if (auto v = o.Get("op")) {
                if (v->v.is_array()) {
                    for (std::size_t i = 0; i < v->v.size(); ++i) f.fault.ops.push_back(Operation(v->Index(i)));
                } else {
                    f.fault.ops.push_back(Operation(*v));
                }
            }
            if (auto v = o.Get("code")) f.fault.code = Dword(*v);
            if (auto v = o.Get("port")) f.fault.port = static_cast<ULONG>(Integer(*v, 0, 255));
            if (auto v = o.Get("descriptorIndex")) f.fault.descriptorIndex = Byte(*v);
            if (auto v = o.Get("languageId")) f.fault.languageId = Word(*v);
            if (auto v = o.Get("class")) f.fault.classGuid = InterfaceClass(*v);
            if (auto v = o.Get("effect")) f.fault.effect = OperationEffect(*v);
            {
                const bool stalls = f.fault.effect == FaultEffect::Hang || f.fault.effect == FaultEffect::Delay;
                if (auto v = o.Get("delayMs")) {
                    if (f.fault.effect != FaultEffect::Delay)
                        Fail(v->pointer, "'delayMs' goes with \"effect\": \"delay\"");
                    f.fault.delay = std::chrono::milliseconds(Integer(*v, 0, kMaxDelayMs));
                } else if (f.fault.effect == FaultEffect::Delay) {
                    Fail(value.pointer, "a fault with \"effect\": \"delay\" needs 'delayMs'");
                }
                if (auto v = o.Get("cancelDelayMs")) {
                    if (!stalls) Fail(v->pointer, "'cancelDelayMs' goes with \"effect\": \"hang\" or \"delay\"");
                    f.fault.cancelDelay = std::chrono::milliseconds(Integer(*v, 0, kMaxDelayMs));
                }
            }
            if (auto v = o.Get("error")) f.fault.error = Dword(*v);
            if (auto v = o.Get("configRet")) f.fault.configRet = Dword(*v);
            if (auto v = o.Get("skip"))
                f.fault.skip = static_cast<int>(Integer(*v, 0, std::numeric_limits<int>::max()));
            if (auto v = o.Get("times"))
                f.fault.times = static_cast<int>(Integer(*v, -1, std::numeric_limits<int>::max()));
            break;
        }
        case ScenarioFaultKind::MalformedString:
            targetField("device", true);
            f.index = Byte(o.Required("index"));
            f.fault.effect = Effect(o.Required("effect"));
            if (auto v = o.Get("language")) f.language = Word(*v);
            break;
        case ScenarioFaultKind::RejectExConnection:
            targetField("hub", true);
            if (auto v = o.Get("port")) f.port = static_cast<ULONG>(Integer(*v, 1, 255));
            break;
        case ScenarioFaultKind::UnreadableAddress: targetField("device", true); break;
        case ScenarioFaultKind::FailInterfaceDetail: targetField("device", false); break;
        case ScenarioFaultKind::UnopenableController: targetField("controller", true); break;
        case ScenarioFaultKind::RejectClass:
            target->push_back(FaultTarget{});
            f.classGuid = InterfaceClass(o.Required("class"));
            break;
    }
    o.Finish();
    return f;
}

// ---------------------------------------------------------------------------------------------
// Timeline
// ---------------------------------------------------------------------------------------------

ScenarioStep Step(const Value& value) {
    Object o(value, "a timeline step");
    ScenarioStep step;
    step.pointer = value.pointer;
    const int kinds = int(o.Has("plug")) + int(o.Has("unplug")) + int(o.Has("wait"));
    if (kinds != 1) Fail(value.pointer, "a step has exactly one of 'plug', 'unplug' and 'wait'");
    if (auto v = o.Get("plug")) {
        step.kind = ScenarioStepKind::Plug;
        step.device = String(*v);
        if (auto p = o.Get("port")) step.port = PortField(*p);
    } else if (auto u = o.Get("unplug")) {
        step.kind = ScenarioStepKind::Unplug;
        step.device = String(*u);
    } else if (auto w = o.Get("wait")) {
        step.kind = ScenarioStepKind::Wait;
        step.wait = std::chrono::milliseconds(Integer(*w, 0, 3600000));
    }
    o.Finish();
    return step;
}

// ---------------------------------------------------------------------------------------------
// Cross-checks: ids, ports, hubs, faults and the timeline's dry run
// ---------------------------------------------------------------------------------------------

// The ports a hub id has, or 0 when the id names no hub (message in *why).
ULONG HubPorts(const Scenario& s, const std::string& hub, std::string* why) {
    const std::size_t c = s.ControllerIndex(hub);
    if (c < s.controllers.size()) return s.controllers[c].desc.rootPorts;
    const std::size_t d = s.DeviceIndex(hub);
    if (d < s.devices.size()) {
        if (s.devices[d].kind == ScenarioDeviceKind::Hub) return s.devices[d].Hub().ports;
        *why = Quoted(hub) + " is not a hub";
        return 0;
    }
    *why = "unknown hub " + Quoted(hub);
    return 0;
}

void CheckPlacement(const Scenario& s, const std::vector<std::string>& portPointers) {
    std::map<std::pair<std::string, ULONG>, std::size_t> taken;
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        const ScenarioDevice& d = s.devices[i];
        if (!d.port) continue;
        const std::string& pointer = portPointers[i];
        std::string why;
        const ULONG ports = HubPorts(s, d.port->hub, &why);
        if (ports == 0) Fail(pointer, why);
        if (d.port->port == 0) Fail(pointer, "ports are numbered from 1");
        if (d.port->port > ports)
            Fail(pointer, "port " + std::to_string(d.port->port) + " is beyond the " + std::to_string(ports) +
                              " ports of hub " + Quoted(d.port->hub));
        if (d.port->hub == d.id) Fail(pointer, "a hub cannot hang on its own port");
        if (!d.plugged) continue;
        const auto key = std::make_pair(d.port->hub, d.port->port);
        const auto [it, fresh] = taken.emplace(key, i);
        if (!fresh)
            Fail(pointer,
                 "duplicate port: " + PortText(*d.port) + " is already taken by " + Quoted(s.devices[it->second].id));
    }
    // Hubs must hang below a controller, not in a ring.
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        std::size_t current = i;
        for (std::size_t hops = 0; s.devices[current].port; ++hops) {
            const std::size_t up = s.DeviceIndex(s.devices[current].port->hub);
            if (up >= s.devices.size()) break;  // a controller: the top
            if (hops > s.devices.size())
                Fail(portPointers[i], "hubs form a ring: " + Quoted(s.devices[i].id) + " hangs below itself");
            current = up;
        }
    }
}

// Every fault target must exist when the scenario loads.
void CheckFaultTargets(const Scenario& s, const std::vector<FaultTarget>& targets) {
    const ScenarioPlacement placement(s);
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        const ScenarioFault& f = s.faults[i];
        if (f.target.empty()) continue;
        const std::string& pointer = targets[i].pointer;
        const bool controller = s.ControllerIndex(f.target) < s.controllers.size();
        const std::size_t d = s.DeviceIndex(f.target);
        if (!controller && d >= s.devices.size()) Fail(pointer, "unknown device id " + Quoted(f.target));
        switch (f.kind) {
            case ScenarioFaultKind::UnopenableController:
                if (!controller) Fail(pointer, Quoted(f.target) + " is not a controller");
                continue;
            case ScenarioFaultKind::RejectExConnection:
                if (!controller && s.devices[d].kind != ScenarioDeviceKind::Hub)
                    Fail(pointer, Quoted(f.target) + " is not a hub");
                break;
            case ScenarioFaultKind::MalformedString:
                if (controller || s.devices[d].kind == ScenarioDeviceKind::Node)
                    Fail(pointer, Quoted(f.target) + " is not a USB device");
                break;
            case ScenarioFaultKind::Operation: {
                if (f.targetRootHub && !controller) Fail(pointer, "'rootHub' needs a controller id");
                // Requests go to controllers and hubs; a device is reached through its hub's port.
                const bool stall = f.fault.effect == FaultEffect::Hang || f.fault.effect == FaultEffect::Delay;
                if (stall && !controller && s.devices[d].kind != ScenarioDeviceKind::Hub)
                    Fail(pointer, "a hang or delay fault is aimed at a hub or a controller, not at device " +
                                      Quoted(f.target) +
                                      ": give its hub's id as 'device' (a controller's id with "
                                      "\"rootHub\": true for its root hub) and its port as 'port'");
                break;
            }
            default: break;
        }
        if (!controller && !placement.Present(d))
            Fail(pointer, "device " + Quoted(f.target) + " is not plugged when the scenario loads");
    }
}

void CheckDeviceOrder(const Scenario& s, const std::vector<std::string>& pointers) {
    const ScenarioPlacement placement(s);
    for (std::size_t i = 0; i < s.deviceOrder.size(); ++i) {
        // A device instance identifier (ids have no backslash) names a node of the machine,
        // which exists only once the scenario is built: it is looked for then.
        if (IsDeviceOrderIdentifier(s.deviceOrder[i])) continue;
        const std::size_t d = s.DeviceIndex(s.deviceOrder[i]);
        if (d >= s.devices.size()) Fail(pointers[i], "unknown device id " + Quoted(s.deviceOrder[i]));
        if (!placement.Present(d))
            Fail(pointers[i], "device " + Quoted(s.deviceOrder[i]) + " is not plugged when the scenario loads");
    }
}

// Runs the timeline on a placement, without a machine: every step must be possible.
void CheckTimeline(const Scenario& s) {
    ScenarioPlacement placement(s);
    for (const ScenarioStep& step : s.timeline) {
        if (step.kind == ScenarioStepKind::Wait) continue;
        const std::string pointer = step.pointer + (step.kind == ScenarioStepKind::Plug ? "/plug" : "/unplug");
        const std::size_t d = s.DeviceIndex(step.device);
        if (d >= s.devices.size()) Fail(pointer, "unknown device id " + Quoted(step.device));
        const std::string why =
            step.kind == ScenarioStepKind::Plug ? placement.CheckPlug(d, step.port) : placement.CheckUnplug(d);
        if (!why.empty())
            Fail(step.port && step.kind == ScenarioStepKind::Plug ? step.pointer + "/port" : pointer, why);
        if (step.kind == ScenarioStepKind::Plug)
            placement.SetPlugged(d, step.port);
        else
            placement.SetUnplugged(d);
    }
}

ScenarioCosts Costs(const Value& value) {
    Object o(value, "request costs");
    ScenarioCosts costs;
    const std::int64_t most = kMaxScenarioRequestCost.count();
    if (auto v = o.Get("hubRequestUs")) costs.hubRequest = std::chrono::microseconds(Integer(*v, 0, most));
    if (auto v = o.Get("stringRequestUs")) costs.stringRequest = std::chrono::microseconds(Integer(*v, 0, most));
    o.Finish();
    return costs;
}

Scenario Build(const json& root, const std::string& source) {
    Scenario s;
    s.source = source;
    Object top(Value{root, ""}, "a scenario");
    if (auto v = top.Get("name")) s.name = String(*v);
    if (auto v = top.Get("description")) s.description = String(*v);
    if (auto v = top.Get("codePage")) {
        s.codePage = static_cast<UINT>(Integer(*v, 0, 65535));
        if (s.codePage != 1252 && s.codePage != 65001)
            Fail(v->pointer, "code page " + std::to_string(s.codePage) + " is not simulated (1252 or 65001)");
    }
    if (auto v = top.Get("costs")) s.costs = Costs(*v);
    if (auto v = top.Get("interfacePaths"))
        s.interfacePaths = Choice<InterfacePathForm>(
            *v, {{"asReported", InterfacePathForm::AsReported}, {"lowerCase", InterfacePathForm::LowerCase}});

    std::map<std::string, std::string> ids;  // id -> pointer of its first use
    auto claim = [&](const std::string& id, const std::string& pointer) {
        const auto [it, fresh] = ids.emplace(id, pointer);
        if (!fresh) Fail(pointer + "/id", "duplicate id " + Quoted(id) + " (also at " + it->second + ")");
    };
    if (auto v = top.Get("controllers")) {
        const json& list = Array(*v, "controllers");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.controllers.push_back(Controller(v->Index(i)));
            claim(s.controllers.back().id, v->Index(i).pointer);
        }
    }
    std::vector<std::string> portPointers;
    if (auto v = top.Get("devices")) {
        const json& list = Array(*v, "devices");
        s.devices.reserve(list.size());
        portPointers.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.devices.push_back(Device(v->Index(i)));
            claim(s.devices.back().id, v->Index(i).pointer);
            portPointers.push_back(v->Index(i).pointer + "/port");
        }
    }
    s.IndexIds();
    CheckPlacement(s, portPointers);

    std::vector<FaultTarget> targets;
    if (auto v = top.Get("faults")) {
        const json& list = Array(*v, "faults");
        for (std::size_t i = 0; i < list.size(); ++i) s.faults.push_back(FaultEntry(v->Index(i), &targets));
    }
    CheckFaultTargets(s, targets);

    std::vector<std::string> orderPointers;
    if (auto v = top.Get("deviceOrder")) {
        const json& list = Array(*v, "device ids");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.deviceOrder.push_back(String(v->Index(i)));
            orderPointers.push_back(v->Index(i).pointer);
        }
    }
    CheckDeviceOrder(s, orderPointers);

    if (auto v = top.Get("timeline")) {
        const json& list = Array(*v, "steps");
        for (std::size_t i = 0; i < list.size(); ++i) s.timeline.push_back(Step(v->Index(i)));
    }
    CheckTimeline(s);
    top.Finish();
    return s;
}

}  // namespace

ScenarioError::ScenarioError(const std::string& message)
    : std::runtime_error(OneLineText(message, BreakEscapes::Named)) {}

std::string PortText(const ScenarioPort& port) { return port.hub + ":" + std::to_string(port.port); }

bool ParsePortText(const std::string& text, ScenarioPort* port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon - 1 > 3)
        return false;
    const std::string number = text.substr(colon + 1);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    port->hub = text.substr(0, colon);
    port->port = static_cast<ULONG>(std::stoul(number));
    return true;
}

namespace {

// The index of the element with the id: from the index while it matches the list (ids are
// unique), else by a search.
template <typename Element>
std::size_t IndexOf(const std::vector<Element>& list, const std::unordered_map<std::string, std::size_t>& index,
                    const std::string& id) {
    if (index.size() == list.size()) {
        const auto it = index.find(id);
        if (it == index.end()) return list.size();
        if (it->second < list.size() && list[it->second].id == id) return it->second;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return list.size();
}

template <typename Element>
void Index(const std::vector<Element>& list, std::unordered_map<std::string, std::size_t>& index) {
    index.clear();
    index.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].id, i);
}

}  // namespace

std::size_t Scenario::DeviceIndex(const std::string& id) const { return IndexOf(devices, deviceIds_, id); }

std::size_t Scenario::ControllerIndex(const std::string& id) const { return IndexOf(controllers, controllerIds_, id); }

void Scenario::IndexIds() {
    Index(devices, deviceIds_);
    Index(controllers, controllerIds_);
}

Scenario ParseScenario(std::string_view text, const std::string& source) {
    const json root = ParseScenarioJson(text, source);
    try {
        return Build(root, source);
    } catch (const Problem& p) {
        throw ScenarioError(source + ": " + (p.pointer.empty() ? std::string("(top level)") : p.pointer) + ": " +
                            p.what);
    }
}

Scenario ReadScenarioFile(const std::string& path) { return ParseScenario(ReadScenarioText(path), path); }

}  // namespace dw::sim
