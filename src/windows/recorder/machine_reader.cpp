#include "windows/recorder/machine_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "windows/discovery/host_controllers.h"
#include "windows/discovery/hub_queries.h"
#include "windows/discovery/hub_request_layouts.h"
#include "windows/discovery/interface_detail.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/silent_devices.h"
#include "windows/discovery/text_conversion.h"
#include "windows/recorder/text_forms.h"

namespace dw::recorder {
namespace {

namespace p = platform;
namespace d = discovery;

// The classes a start lists, in its order.
constexpr const p::GUID* kWatchedClasses[] = {&p::GUID_DEVINTERFACE_COMPORT, &p::GUID_DEVINTERFACE_USB_DEVICE,
                                              &p::GUID_DEVINTERFACE_HID, &p::KSCATEGORY_CAPTURE};
// The setup properties the library reads of a listed device.
constexpr p::DWORD kSetupProperties[] = {p::SPDRP_HARDWAREID, p::SPDRP_CLASS,        p::SPDRP_DEVICEDESC,
                                         p::SPDRP_DRIVER,     p::SPDRP_FRIENDLYNAME, p::SPDRP_CLASSGUID,
                                         p::SPDRP_DEVTYPE,    p::SPDRP_SERVICE};
constexpr std::size_t kIdentifierRoom = 1024;
// A name answer larger than this is not asked for in full, as the library does not.
constexpr std::uint32_t kMaxNameAnswer = 64 * 1024;
// Hubs nest seven tiers deep on USB; a deeper walk is a loop of names.
constexpr int kMostHubLevels = 16;

Bytes UpToZero(const char* text, std::size_t room) {
    const void* zero = std::memchr(text, '\0', room);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : room;
    return Bytes(text, text + length);
}

PropertyRead SetupProperty(p::HDEVINFO set, p::SP_DEVINFO_DATA& device, p::DWORD code) {
    PropertyRead read;
    p::DWORD type = 0;
    p::DWORD required = 0;
    if (p::SetupDiGetDeviceRegistryPropertyA(set, &device, code, &type, nullptr, 0, &required)) {
        read.present = true;  // an empty value
        read.type = type;
        return read;
    }
    if (p::GetLastError() != p::ERROR_INSUFFICIENT_BUFFER || required == 0) return read;
    Bytes value(required);
    p::DWORD got = 0;
    if (!p::SetupDiGetDeviceRegistryPropertyA(set, &device, code, &type, value.data(), required, &got)) return read;
    value.resize(std::min<std::size_t>(got, value.size()));
    read.present = true;
    read.type = type;
    read.bytes = std::move(value);
    return read;
}

PropertyRead NodeProperty(p::DEVINST node, p::ULONG code, bool wide) {
    PropertyRead read;
    p::ULONG type = 0;
    p::ULONG length = 0;
    const auto get = wide ? p::CM_Get_DevNode_Registry_PropertyW : p::CM_Get_DevNode_Registry_PropertyA;
    p::CONFIGRET status = get(node, code, &type, nullptr, &length, 0);
    if (status == p::CR_SUCCESS) {
        read.present = true;
        read.type = type;
        return read;
    }
    if (status != p::CR_BUFFER_SMALL || length == 0) return read;
    Bytes value(length);
    status = get(node, code, &type, value.data(), &length, 0);
    if (status != p::CR_SUCCESS) return read;
    value.resize(std::min<std::size_t>(length, value.size()));
    read.present = true;
    read.type = type;
    read.bytes = std::move(value);
    return read;
}

class Reader {
public:
    Recording Read() {
        // The machine as it is: a device silent in an earlier read is asked again, as a start
        // asks it.
        d::ForgetSilentDevices();
        ReadCodePage();
        for (const p::GUID* cls : kWatchedClasses) ReadClass(*cls);
        const d::HostControllers controllers = d::ListHostControllers();
        for (const d::HostController& c : *controllers) ReadController(c);
        return std::move(recording_);
    }

private:
    // The ANSI code page, from how the platform writes two characters: the euro sign and e acute.
    void ReadCodePage() {
        const p::WCHAR probe[] = {0x20AC, 0x00E9, 0};
        char out[16] = {};
        int n =
            p::WideCharToMultiByte(p::CP_ACP, p::WC_NO_BEST_FIT_CHARS, probe, -1, out, sizeof out, nullptr, nullptr);
        if (n == 0 && p::GetLastError() == p::ERROR_INVALID_FLAGS)
            n = p::WideCharToMultiByte(p::CP_ACP, 0, probe, -1, out, sizeof out, nullptr, nullptr);
        const std::string got(out, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (got == std::string("\x80\xE9", 2) + '\0') {
            recording_.codePage = kCodePage1252;
        } else if (got == std::string("\xE2\x82\xAC\xC3\xA9", 5) + '\0') {
            recording_.codePage = kCodePageUtf8;
        } else {
            recording_.codePage = kCodePage1252;
            recording_.codePageKnown = false;
            recording_.warnings.push_back(
                "the machine's ANSI code page is neither Windows-1252 nor UTF-8: text that is not ASCII is kept as "
                "raw bytes where it can be, and strings the devices send convert as Windows-1252 on replay");
        }
    }

    void ReadClass(const p::GUID& cls) {
        ClassRead listing;
        listing.classGuid = cls;
        const d::DeviceInfoSet set(
            p::SetupDiGetClassDevsA(&cls, nullptr, nullptr, p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE));
        if (!set.valid()) {
            listing.openError = p::GetLastError();
            recording_.classes.push_back(std::move(listing));
            return;
        }
        for (p::DWORD index = 0;; ++index) {
            p::SP_DEVINFO_DATA device{};
            device.cbSize = static_cast<p::DWORD>(sizeof device);
            if (!p::SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
            std::vector<InterfaceRead> interfaces;
            for (p::DWORD member = 0;; ++member) {
                p::SP_DEVICE_INTERFACE_DATA iface{};
                iface.cbSize = static_cast<p::DWORD>(sizeof iface);
                if (!p::SetupDiEnumDeviceInterfaces(set.get(), &device, &cls, member, &iface)) break;
                const std::optional<std::string> path = d::ReadInterfacePath(set.get(), iface);
                if (!path) break;
                interfaces.push_back(InterfaceRead{cls, Bytes(path->begin(), path->end())});
            }
            // The library leaves out a device whose first interface it cannot read.
            if (interfaces.empty()) continue;
            ReadChain(device.DevInst);
            NodeRead& node = recording_.nodes[device.DevInst];
            if (!node.listed) {
                node.listed = true;
                for (const p::DWORD code : kSetupProperties)
                    node.setupProperties[code] = SetupProperty(set.get(), device, code);
                char id[kIdentifierRoom] = {};
                if (p::SetupDiGetDeviceInstanceIdA(set.get(), &device, id, kIdentifierRoom - 1, nullptr))
                    node.instanceId = UpToZero(id, kIdentifierRoom);
            }
            for (InterfaceRead& i : interfaces) node.interfaces.push_back(std::move(i));
            listing.devices.push_back(device.DevInst);
        }
        recording_.classes.push_back(std::move(listing));
    }

    // The node and its ancestors, as the port path and the controller test read them.
    void ReadChain(p::DEVINST node) {
        for (std::size_t depth = 0; depth < 256 && recording_.nodes.count(node) == 0; ++depth) {
            NodeRead& read = recording_.nodes[node];
            read.node = node;
            char id[kIdentifierRoom] = {};
            if (p::CM_Get_Device_IDA(node, id, kIdentifierRoom - 1, 0) == p::CR_SUCCESS)
                read.deviceId = UpToZero(id, kIdentifierRoom);
            read.compatibleIds = NodeProperty(node, p::CM_DRP_COMPATIBLEIDS, false);
            read.address = NodeProperty(node, p::CM_DRP_ADDRESS, true);
            read.locationPaths = NodeProperty(node, p::CM_DRP_LOCATION_PATHS, false);
            p::DEVINST parent = 0;
            if (p::CM_Get_Parent(&parent, node, 0) != p::CR_SUCCESS) return;
            read.parent = parent;
            node = parent;
        }
    }

    // Sends the request as the library does (overlapped, within the device's deadline) and keeps
    // it; nothing when the device is silent.
    std::optional<RequestRead> Ask(p::HANDLE handle, d::RequestLedger::Account& account, p::DWORD code, Bytes input,
                                   p::DWORD outSize) {
        if (!account.MayAsk()) return std::nullopt;
        RequestRead request;
        request.code = code;
        request.input = std::move(input);
        request.outSize = outSize;
        Bytes answer(std::max<std::size_t>(outSize, 1));
        const d::RequestResult result =
            d::SendHubRequest(handle, code, request.input.empty() ? nullptr : request.input.data(),
                              static_cast<p::DWORD>(request.input.size()), answer.data(), outSize, account.Deadline());
        account.Note(result.took, result.timedOut());
        request.outcome = result.outcome;
        if (result.answered()) {
            answer.resize(result.returned);
            request.answer = std::move(answer);
        } else if (!result.timedOut()) {
            request.error = p::GetLastError();
        }
        return request;
    }

    static bool Answered(const std::optional<RequestRead>& r, std::size_t atLeast) {
        return r && r->outcome == d::RequestOutcome::Answered && r->answer.size() >= atLeast;
    }
    static bool TimedOut(const std::optional<RequestRead>& r) { return r && r->outcome == d::RequestOutcome::TimedOut; }

    // The name after offset in the answer to the request for the whole name structure.
    static std::u16string NameIn(const std::optional<RequestRead>& whole, std::size_t offset) {
        if (!Answered(whole, offset)) return std::u16string();
        return Utf16UpToZero(whole->answer.data() + offset, whole->answer.size() - offset);
    }

    void ReadController(const d::HostController& c) {
        ControllerRead controller;
        controller.node = c.node;
        controller.interfacePath = c.interfacePath;
        controller.instanceId = c.instanceId;
        controller.locationPaths = NodeProperty(c.node, p::CM_DRP_LOCATION_PATHS, false);
        const std::size_t index = recording_.controllers.size();
        recording_.controllers.push_back(controller);
        if (!c.interfacePath) return;
        const d::DeviceHandle handle = d::OpenController(*c.interfacePath);
        if (!handle.valid()) {
            recording_.controllers[index].openError = p::GetLastError();
            return;
        }
        d::RequestLedger ledger;
        d::RequestLedger::Account& account = ledger.Of(d::RequestTarget{c.instanceId, 0, 0});
        std::optional<RequestRead> first =
            Ask(handle.get(), account, p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, d::RootHubName::kFirstRequestSize);
        std::optional<RequestRead> whole;
        if (Answered(first, d::RootHubName::ActualLength::end)) {
            const std::uint32_t actual = d::LoadField<d::RootHubName::ActualLength>(first->answer.data());
            if (actual >= d::RootHubName::kNameOffset && actual <= kMaxNameAnswer)
                whole = Ask(handle.get(), account, p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, actual);
        }
        const std::u16string name = NameIn(whole, d::RootHubName::kNameOffset);
        recording_.controllers[index].nameFirst = std::move(first);
        recording_.controllers[index].nameWhole = std::move(whole);
        if (name.empty()) return;
        recording_.controllers[index].rootHub = ReadHub(name, true, 0);
    }

    // Reads the hub and everything below it; returns its index.
    std::size_t ReadHub(const std::u16string& name, bool root, int level) {
        const std::size_t index = recording_.hubs.size();
        recording_.hubs.emplace_back();
        recording_.hubs[index].root = root;
        recording_.hubs[index].name = name;
        // The library opens the name as it converts it to its narrow text.
        Bytes wide;
        for (const char16_t unit : name) {
            wide.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            wide.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        const std::optional<std::string> narrow = d::WideToNarrow(wide.data(), wide.size());
        if (!narrow) return index;
        const d::DeviceHandle handle = d::OpenHub(*narrow);
        if (!handle.valid()) {
            recording_.hubs[index].openError = p::GetLastError();
            return index;
        }
        d::RequestLedger ledger;
        d::RequestLedger::Account& own = ledger.Of(d::RequestTarget{*narrow, 0, 0});
        const d::NodeInformation blank;
        std::optional<RequestRead> node =
            Ask(handle.get(), own, p::IOCTL_USB_GET_NODE_INFORMATION,
                Bytes(blank.bytes, blank.bytes + d::NodeInformation::kSize), d::NodeInformation::size());
        const bool counted = Answered(node, d::NodeInformation::NumberOfPorts::end);
        const p::ULONG ports = counted ? d::LoadField<d::NodeInformation::NumberOfPorts>(node->answer.data()) : 0;
        recording_.hubs[index].nodeInformation = std::move(node);
        for (p::ULONG port = 1; port <= ports; ++port) {
            PortRead read = ReadPort(handle.get(), *narrow, port, level);
            recording_.hubs[index].ports.push_back(std::move(read));
        }
        return index;
    }

    PortRead ReadPort(p::HANDLE hub, const std::string& hubName, p::ULONG port, int level) {
        PortRead read;
        read.port = port;
        d::RequestLedger ledger;  // one read of the device on the port
        d::RequestLedger::Account& account = ledger.Of(d::RequestTarget{hubName, port, 0});
        const auto connectionRequest = [&](p::DWORD code) {
            d::ConnectionInformation info;
            info.Set<d::ConnectionInformation::ConnectionIndex>(port);
            return Ask(hub, account, code, Bytes(info.bytes, info.bytes + d::ConnectionInformation::kSize),
                       d::ConnectionInformation::size());
        };
        read.connectionEx = connectionRequest(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX);
        if (TimedOut(read.connectionEx)) return read;
        // The older form: right away when the extended one failed, as the library sends it then;
        // else last, so that a hub that does not answer it costs nothing of the rest.
        const bool olderFirst = !Answered(read.connectionEx, d::ConnectionInformation::kUsedFieldsEnd);
        if (olderFirst) {
            read.connection = connectionRequest(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION);
            if (TimedOut(read.connection)) return read;
        }
        const std::optional<RequestRead>& used = olderFirst ? read.connection : read.connectionEx;
        if (Answered(used, d::ConnectionInformation::kUsedFieldsEnd)) {
            const unsigned char* info = used->answer.data();
            if (d::LoadField<d::ConnectionInformation::DeviceIsHub>(info) != 0) {
                if (!ReadChildHub(hub, account, port, level, read)) return read;
            } else if (Connected(*used)) {
                if (!ReadStrings(hub, account, port, info, read)) return read;
            }
        }
        if (!olderFirst) read.connection = connectionRequest(p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION);
        return read;
    }

    // Whether the port holds a device: its connection status, or without one its descriptor.
    static bool Connected(const RequestRead& connection) {
        const Bytes& b = connection.answer;
        if (b.size() >= d::ConnectionInformation::ConnectionStatus::end)
            return d::LoadField<d::ConnectionInformation::ConnectionStatus>(b.data()) != 0;
        const auto descriptor = b.begin() + d::ConnectionInformation::kDeviceDescriptorOffset;
        return std::any_of(descriptor, descriptor + d::ConnectionInformation::kDeviceDescriptorSize,
                           [](std::uint8_t x) { return x != 0; });
    }

    // The name of the hub on the port, and that hub; false when the port went silent.
    bool ReadChildHub(p::HANDLE hub, d::RequestLedger::Account& account, p::ULONG port, int level, PortRead& read) {
        Bytes first(d::ConnectionName::kFirstRequestSize, 0);
        d::StoreField<d::ConnectionName::ConnectionIndex>(first.data(), port);
        read.nameFirst =
            Ask(hub, account, p::IOCTL_USB_GET_NODE_CONNECTION_NAME, first, static_cast<p::DWORD>(first.size()));
        if (TimedOut(read.nameFirst)) return false;
        if (!Answered(read.nameFirst, d::ConnectionName::ActualLength::end)) return true;
        const std::uint32_t actual = d::LoadField<d::ConnectionName::ActualLength>(read.nameFirst->answer.data());
        if (actual <= d::ConnectionName::kFirstRequestSize || actual > kMaxNameAnswer) return true;
        Bytes whole(actual, 0);
        d::StoreField<d::ConnectionName::ConnectionIndex>(whole.data(), port);
        read.nameWhole = Ask(hub, account, p::IOCTL_USB_GET_NODE_CONNECTION_NAME, std::move(whole), actual);
        if (TimedOut(read.nameWhole)) return false;
        const std::u16string name = NameIn(read.nameWhole, d::ConnectionName::kNameOffset);
        if (!name.empty() && level + 1 < kMostHubLevels) read.hub = ReadHub(name, false, level + 1);
        return true;
    }

    static Bytes StringRequest(p::ULONG port, std::uint8_t index, std::uint16_t language) {
        d::DescriptorRequest request;
        request.Set<d::DescriptorRequest::ConnectionIndex>(port);
        request.Set<d::DescriptorRequest::Value>(0x0300u + index);
        request.Set<d::DescriptorRequest::Index>(language);
        request.Set<d::DescriptorRequest::Length>(d::DescriptorRequest::kDataSize);
        return Bytes(request.bytes, request.bytes + d::DescriptorRequest::kSize);
    }

    // The language list and, in each of its languages, every string the device descriptor names;
    // false when the port went silent.
    bool ReadStrings(p::HANDLE hub, d::RequestLedger::Account& account, p::ULONG port, const unsigned char* info,
                     PortRead& read) {
        std::optional<RequestRead> list = Ask(hub, account, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
                                              StringRequest(port, 0, 0), d::DescriptorRequest::size());
        if (!list) return false;
        read.descriptors.push_back(*list);
        if (TimedOut(list)) return false;
        const std::vector<std::uint16_t> languages = LanguagesIn(*list);
        std::vector<std::uint8_t> indexes;
        for (const std::uint32_t index : {d::LoadField<d::ConnectionInformation::IManufacturer>(info),
                                          d::LoadField<d::ConnectionInformation::IProduct>(info),
                                          d::LoadField<d::ConnectionInformation::ISerialNumber>(info)})
            if (index != 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end())
                indexes.push_back(static_cast<std::uint8_t>(index));
        std::set<std::uint16_t> asked;
        for (const std::uint16_t language : languages) {
            if (!asked.insert(language).second) continue;
            for (const std::uint8_t index : indexes) {
                std::optional<RequestRead> text =
                    Ask(hub, account, p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
                        StringRequest(port, index, language), d::DescriptorRequest::size());
                if (!text) return false;
                read.descriptors.push_back(*text);
                if (TimedOut(text)) return false;
            }
        }
        return true;
    }

    // The language IDs of a well-formed language list (the library reads strings only then).
    static std::vector<std::uint16_t> LanguagesIn(const RequestRead& list) {
        const Bytes& b = list.answer;
        if (list.outcome != d::RequestOutcome::Answered || b.size() < d::DescriptorRequest::kStringOffset) return {};
        const std::size_t length = b[d::DescriptorRequest::DescriptorLength::offset];
        if (b[d::DescriptorRequest::DescriptorType::offset] != d::DescriptorRequest::kStringDescriptorType ||
            length != b.size() - d::DescriptorRequest::kHeaderSize || length % 2 != 0)
            return {};
        std::vector<std::uint16_t> ids;
        for (std::size_t at = d::DescriptorRequest::kStringOffset; at + 1 < b.size(); at += 2)
            ids.push_back(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
        return ids;
    }

    Recording recording_;
};

}  // namespace

Recording ReadMachine() { return Reader().Read(); }

}  // namespace dw::recorder
