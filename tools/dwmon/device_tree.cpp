// dwmon --tree: arranging the present records by host controller and port path, and writing the
// tree.
#include "device_tree.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace dwmon {

namespace {

// The order of the classes beside a device, and of the records in it.
int KindRank(std::int32_t type) {
    switch (type) {
        case UsbDevice: return 0;
        case HidDevice: return 1;
        case ComPort: return 2;
        case CaptureDevice: return 3;
        default: return 4;
    }
}

// A port path's numbers, for ordering "1.10" after "1.9"; a part that is not a number sorts
// after every number, by its text.
std::vector<std::pair<long, std::string>> PortKey(const std::string& path) {
    std::vector<std::pair<long, std::string>> key;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t dot = std::min(path.find('.', start), path.size());
        const std::string part = path.substr(start, dot - start);
        const bool numeric = !part.empty() && part.size() < 10 &&
                             std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        key.emplace_back(numeric ? std::stol(part) : 1L << 30, numeric ? std::string() : part);
        start = dot + 1;
    }
    return key;
}

bool RecordBefore(const TreeRecord& x, const TreeRecord& y) {
    const UsbInfo* a = x.info;
    const UsbInfo* b = y.info;
    if (KindRank(a->type) != KindRank(b->type)) return KindRank(a->type) < KindRank(b->type);
    return FieldText(a->interfacePath) < FieldText(b->interfacePath);
}

// The node of a port path, made with the nodes above it when missing.
TreeDevice& NodeAt(std::vector<TreeDevice>& level, const std::string& path, std::size_t from) {
    const std::size_t dot = path.find('.', from);
    const std::string prefix = dot == std::string::npos ? path : path.substr(0, dot);
    auto it = std::find_if(level.begin(), level.end(), [&](const TreeDevice& d) { return d.portPath == prefix; });
    if (it == level.end()) {
        level.push_back(TreeDevice{prefix, {}, {}});
        it = level.end() - 1;
    }
    if (dot == std::string::npos) return *it;
    return NodeAt(it->children, path, dot + 1);
}

void SortLevel(std::vector<TreeDevice>& level) {
    std::sort(level.begin(), level.end(),
              [](const TreeDevice& a, const TreeDevice& b) { return PortKey(a.portPath) < PortKey(b.portPath); });
    for (TreeDevice& d : level) {
        std::sort(d.records.begin(), d.records.end(), RecordBefore);
        SortLevel(d.children);
    }
}

// The record that speaks for a device: its usb record, else its first one; null for a port
// without records.
const UsbInfo* Principal(const TreeDevice& d) { return d.records.empty() ? nullptr : d.records.front().info; }

template <std::size_t N>
std::string Text(const char (&field)[N], const TextDecoder& decode) {
    return PrintableText(decode(FieldText(field)));
}

// "usb, hid, com COM11, capture x2": each class once, in rank order, COM ports by name.
std::string Classes(const TreeDevice& d, const TextDecoder& decode) {
    std::vector<std::string> parts;
    std::string last;
    int repeats = 0;
    auto flush = [&] {
        if (last.empty()) return;
        parts.push_back(repeats > 1 ? last + " x" + std::to_string(repeats) : last);
    };
    for (const TreeRecord& record : d.records) {
        const UsbInfo* r = record.info;
        std::string name = KindName(r->type);
        if (r->type == ComPort && r->comPortName[0] != '\0') name += " " + Text(r->comPortName, decode);
        if (name == last) {
            ++repeats;
            continue;
        }
        flush();
        last = name;
        repeats = 1;
    }
    flush();
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Manufacturer and product, as one would say them; "-" when both are empty.
std::string Names(const UsbInfo& r, const TextDecoder& decode) {
    const std::string manufacturer = Text(r.manufacturer, decode);
    const std::string product = Text(r.product, decode);
    if (manufacturer.empty() && product.empty()) return "-";
    if (manufacturer.empty()) return product;
    if (product.empty()) return manufacturer;
    return manufacturer + " " + product;
}

void DeviceLines(const TreeDevice& d, const std::string& indent, bool last, const TextDecoder& decode,
                 std::string& out) {
    out += indent + (last ? "`-- " : "|-- ") + d.portPath;
    if (const UsbInfo* r = Principal(d)) {
        out += "  " + Hex4(r->vendorId) + ":" + Hex4(r->productId) + "  " + Names(*r, decode);
        const std::string serial = Text(r->serialNumber, decode);
        if (!serial.empty()) out += "  serial " + serial;
        if (!d.children.empty()) out += "  hub";
        out += "  [" + Classes(d, decode) + "]";
    } else {
        out += "  (hub, not shown)";
    }
    out += '\n';
    const std::string below = indent + (last ? "    " : "|   ");
    for (std::size_t i = 0; i < d.children.size(); ++i)
        DeviceLines(d.children[i], below, i + 1 == d.children.size(), decode, out);
}

std::string Field(const char* name, const std::string& jsonValue) {
    return std::string("\"") + name + "\":" + jsonValue;
}

std::string RecordJson(const TreeRecord& record, const TextDecoder& decode) {
    const UsbInfo& r = *record.info;
    auto text = [&](const char* name, std::string_view bytes) { return "," + Field(name, JsonString(decode(bytes))); };
    std::string out = "{" + Field("type", std::to_string(r.type)) + "," + Field("kind", JsonString(KindName(r.type)));
    out += "," + Field("vendorId", std::to_string(r.vendorId)) + "," + Field("productId", std::to_string(r.productId)) +
           "," + Field("bcdDevice", std::to_string(r.bcdDevice));
    out += text("product", FieldText(r.product)) + text("manufacturer", FieldText(r.manufacturer)) +
           text("serialNumber", FieldText(r.serialNumber)) + text("interfacePath", FieldText(r.interfacePath)) +
           text("portPath", FieldText(r.portPath)) + text("hubPath", FieldText(r.hubPath)) +
           text("comPortName", FieldText(r.comPortName)) + text("instanceId", FieldText(r.instanceId)) +
           text("location", record.location);
    return out + "}";
}

std::string DeviceJson(const TreeDevice& d, const TextDecoder& decode) {
    const UsbInfo* r = Principal(d);
    auto text = [&](const char* name, std::string_view bytes) { return "," + Field(name, JsonString(decode(bytes))); };
    std::string out = "{" + Field("portPath", JsonString(d.portPath));
    out += "," + Field("shown", r ? "true" : "false");
    if (r) {
        out += text("hubPath", FieldText(r->hubPath));
        out += "," + Field("vendorId", std::to_string(r->vendorId)) + "," +
               Field("productId", std::to_string(r->productId)) + "," +
               Field("bcdDevice", std::to_string(r->bcdDevice));
        out += text("manufacturer", FieldText(r->manufacturer)) + text("product", FieldText(r->product)) +
               text("serialNumber", FieldText(r->serialNumber));
    }
    out += ",\"interfaces\":[";
    for (std::size_t i = 0; i < d.records.size(); ++i) out += (i ? "," : "") + RecordJson(d.records[i], decode);
    out += "],\"children\":[";
    for (std::size_t i = 0; i < d.children.size(); ++i) out += (i ? "," : "") + DeviceJson(d.children[i], decode);
    return out + "]}";
}

void ControllerLines(const TreeController& c, bool last, const TextDecoder& decode, std::string& out) {
    out += std::string(last ? "`-- " : "|-- ") + PrintableText(decode(ControllerName(c))) + '\n';
    const std::string below = last ? "    " : "|   ";
    for (std::size_t i = 0; i < c.roots.size(); ++i)
        DeviceLines(c.roots[i], below, i + 1 == c.roots.size(), decode, out);
}

std::string ControllerJson(const TreeController& c, const TextDecoder& decode) {
    std::string out = "{" + Field("controller", JsonString(decode(ControllerName(c))));
    out += "," + Field("location", JsonString(decode(c.location)));
    out += "," + Field("busNumber", std::to_string(c.busNumber)) + ",\"devices\":[";
    for (std::size_t i = 0; i < c.roots.size(); ++i) out += (i ? "," : "") + DeviceJson(c.roots[i], decode);
    return out + "]}";
}

// Locations in text order, then buses by number, then the unknown controller.
bool ControllerBefore(const TreeController& a, const TreeController& b) {
    const auto rank = [](const TreeController& c) { return !c.location.empty() ? 0 : c.busNumber > 0 ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (a.location != b.location) return a.location < b.location;
    return a.busNumber < b.busNumber;
}

bool SameController(const TreeController& a, const TreeController& b) {
    return a.location == b.location && a.busNumber == b.busNumber;
}

}  // namespace

TreeController ControllerOf(const devwatch_details& details) {
    TreeController controller;
    const std::string location(FieldText(details.location));
    // The root hub's node, at the start or after a '#': PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3).
    static const std::string kRootHub = "USBROOT(";
    for (std::size_t at = location.find(kRootHub); at != std::string::npos; at = location.find(kRootHub, at + 1)) {
        if (at != 0 && location[at - 1] != '#') continue;
        const std::size_t close = location.find(')', at);
        if (close == std::string::npos) break;
        controller.location = location.substr(0, close + 1);
        return controller;
    }
    if (details.bus_number > 0) controller.busNumber = details.bus_number;
    return controller;
}

std::string ControllerName(const TreeController& controller) {
    if (!controller.location.empty()) return controller.location;
    if (controller.busNumber > 0) return "bus " + std::to_string(controller.busNumber);
    return "unknown controller";
}

DeviceTree BuildDeviceTree(const std::vector<UsbInfo>& records, const std::vector<devwatch_details>& details) {
    DeviceTree tree;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const UsbInfo& r = records[i];
        const devwatch_details* known = i < details.size() ? &details[i] : nullptr;
        TreeRecord record{&r, known != nullptr ? std::string(FieldText(known->location)) : std::string()};
        const std::string path(FieldText(r.portPath));
        if (path.empty()) {
            tree.other.push_back(std::move(record));
            continue;
        }
        const TreeController wanted = known != nullptr ? ControllerOf(*known) : TreeController();
        auto controller = std::find_if(tree.controllers.begin(), tree.controllers.end(),
                                       [&](const TreeController& c) { return SameController(c, wanted); });
        if (controller == tree.controllers.end()) {
            tree.controllers.push_back(wanted);
            controller = tree.controllers.end() - 1;
        }
        NodeAt(controller->roots, path, 0).records.push_back(std::move(record));
    }
    std::sort(tree.controllers.begin(), tree.controllers.end(), ControllerBefore);
    for (TreeController& c : tree.controllers) SortLevel(c.roots);
    std::sort(tree.other.begin(), tree.other.end(), RecordBefore);
    return tree;
}

std::string TreeText(const DeviceTree& tree, const TextDecoder& decode) {
    std::string out = "USB (by host controller, then port path)\n";
    if (tree.controllers.empty()) out += "    (no devices)\n";
    for (std::size_t i = 0; i < tree.controllers.size(); ++i)
        ControllerLines(tree.controllers[i], i + 1 == tree.controllers.size(), decode, out);
    out += "Outside USB\n";
    if (tree.other.empty()) out += "    (no devices)\n";
    for (std::size_t i = 0; i < tree.other.size(); ++i) {
        const UsbInfo& r = *tree.other[i].info;
        out += (i + 1 == tree.other.size() ? "`-- " : "|-- ") + KindName(r.type);
        if (r.type == ComPort && r.comPortName[0] != '\0') out += " " + Text(r.comPortName, decode);
        out += "  " + Hex4(r.vendorId) + ":" + Hex4(r.productId) + "  " + Names(r, decode);
        const std::string instance = Text(r.instanceId, decode);
        if (!instance.empty()) out += "  " + instance;
        out += '\n';
    }
    return out;
}

std::string TreeJson(const DeviceTree& tree, const TextDecoder& decode) {
    std::string out = "{\"usb\":[";
    for (std::size_t i = 0; i < tree.controllers.size(); ++i)
        out += (i ? "," : "") + ControllerJson(tree.controllers[i], decode);
    out += "],\"other\":[";
    for (std::size_t i = 0; i < tree.other.size(); ++i) out += (i ? "," : "") + RecordJson(tree.other[i], decode);
    return out + "]}";
}

}  // namespace dwmon
