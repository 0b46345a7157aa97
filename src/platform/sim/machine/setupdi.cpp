// SetupDi on the simulated machine: class sets as snapshots of the device tree, device and
// interface records, interface details with the size-field rule, registry properties and
// instance identifiers with Windows' buffer-size rules.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/device_setup.h"
#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::sim::detail {

std::vector<BYTE> EncodeProperty(const PropertyValue& value, bool wide) {
    if (value.text.empty()) return value.bytes;
    std::vector<BYTE> out;
    if (wide) {
        for (char16_t u : value.text) {
            out.push_back(static_cast<BYTE>(u & 0xFF));
            out.push_back(static_cast<BYTE>(u >> 8));
        }
    } else {
        for (char c : ToAnsi(value.text)) out.push_back(static_cast<BYTE>(c));
    }
    return out;
}

}  // namespace dw::sim::detail

namespace dw::platform {

using namespace dw::sim::detail;
using dw::sim::NodeId;
using dw::sim::Op;

namespace {

constexpr DWORD kDigcfAllClasses = 0x04;
constexpr DWORD kSpintActive = 0x01;
constexpr DWORD kSpdrpMaximumProperty = 0x25;
constexpr DWORD kRecordSize = 32;        // SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA on 64-bit Windows
constexpr DWORD kOpenFlagsKnown = 0x01;  // DIODI_NO_ADD, accepted and not modelled
constexpr DWORD kErrorClassMismatch = 0xE0000203;

std::uintptr_t Key(HDEVINFO set) { return reinterpret_cast<std::uintptr_t>(set); }

DeviceSet* FindSet(Machine& m, HDEVINFO set) {
    const auto it = m.sets.find(Key(set));
    return it == m.sets.end() ? nullptr : &it->second;
}

// Whether text begins with prefix, letter case aside (without a copy: every node is asked).
bool HasPrefixIgnoringCase(const std::u16string& text, const std::u16string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i], b = prefix[i];
        if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
        if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
        if (a != b) return false;
    }
    return true;
}

HDEVINFO OpenSet(Op op, const GUID* classGuid, const std::u16string* enumerator, DWORD flags) {
    CallScope scope(op);
    Machine& m = M();
    CallContext context;
    context.op = op;
    if (classGuid != nullptr) context.classGuid = *classGuid;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return INVALID_HANDLE_VALUE;
    }
    const bool all = (flags & kDigcfAllClasses) != 0;
    if (classGuid == nullptr && !all) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DeviceSet set;
    set.classGuid = classGuid != nullptr ? *classGuid : GUID{};
    set.interfaceSet = (flags & DIGCF_DEVICEINTERFACE) != 0;

    set.oneClass = set.interfaceSet && !all;

    // The test's order first, then creation order; for one device's instance identifier, that
    // device alone.
    std::vector<NodeId> order;
    const bool oneDevice = set.interfaceSet && enumerator != nullptr && enumerator->find(u'\\') != std::u16string::npos;
    if (oneDevice) {
        const Node* node = FindRemembered(m, u"device " + AsciiUpper(*enumerator), [&](const Node& n) {
            return EqualsIgnoreAsciiCase(n.deviceId, *enumerator);
        });
        if (node != nullptr) order.push_back(node->id);
    } else {
        order.reserve(m.order.size());
        const std::unordered_set<NodeId> ordered(m.deviceOrder.begin(), m.deviceOrder.end());
        std::unordered_set<NodeId> taken;
        for (NodeId id : m.deviceOrder)
            if (m.nodes.count(id) != 0 && taken.insert(id).second) order.push_back(id);
        for (NodeId id : m.order)
            if (ordered.count(id) == 0) order.push_back(id);
    }

    // An enumerator ("USB") keeps its devices; with DIGCF_DEVICEINTERFACE a device instance
    // identifier keeps that one device.
    const std::u16string enumeratorPrefix = enumerator != nullptr ? *enumerator + u"\\" : std::u16string();
    const auto enumerated = [&](const Node& node) {
        if (enumerator == nullptr || enumerator->empty()) return true;
        if (HasPrefixIgnoringCase(node.deviceId, enumeratorPrefix)) return true;
        return (flags & DIGCF_DEVICEINTERFACE) != 0 && EqualsIgnoreAsciiCase(node.deviceId, *enumerator);
    };
    for (NodeId id : order) {
        const auto it = m.nodes.find(id);
        if (it == m.nodes.end()) continue;
        const Node& node = it->second;
        if ((flags & DIGCF_PRESENT) != 0 && !node.present) continue;
        if (!enumerated(node)) continue;
        std::vector<SetInterface> found;
        if (set.interfaceSet) {
            for (const auto& i : node.interfaces)
                if (all || i.classGuid == *classGuid)
                    found.push_back(SetInterface{id, set.devices.size(), i.classGuid, i.path, node.present});
            if (found.empty()) continue;
        }
        GUID setupClass{};
        const auto cls = node.properties.find(SPDRP_CLASSGUID);
        if (cls != node.properties.end())
            if (const auto g = ParseGuid(cls->second.text)) setupClass = *g;
        if (!set.interfaceSet && !all && !(setupClass == *classGuid)) continue;
        set.devices.push_back(id);
        set.setupClasses.push_back(setupClass);
        set.deviceIds.push_back(node.deviceId);
        for (auto& f : found) set.interfaces.push_back(std::move(f));
        set.firstInterface.push_back(set.interfaces.size());
    }
    const std::uintptr_t value = NextHandleValue();
    m.sets[value] = std::move(set);
    return reinterpret_cast<HDEVINFO>(value);
}

// The device of a record in the set, or an error.
DWORD ResolveDevice(const DeviceSet& set, const SP_DEVINFO_DATA* device, std::size_t& index) {
    if (device == nullptr) return ERROR_INVALID_PARAMETER;
    if (device->cbSize != kRecordSize) return ERROR_INVALID_USER_BUFFER;
    // A record this set filled names its place (FillDevice); any other is looked for.
    if (device->Reserved >= 1 && device->Reserved <= set.devices.size() &&
        set.devices[device->Reserved - 1] == device->DevInst) {
        index = device->Reserved - 1;
        return ERROR_SUCCESS;
    }
    for (std::size_t i = 0; i < set.devices.size(); ++i) {
        if (set.devices[i] == device->DevInst) {
            index = i;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

void FillDevice(const DeviceSet& set, std::size_t index, SP_DEVINFO_DATA* device) {
    device->ClassGuid = set.setupClasses[index];
    device->DevInst = set.devices[index];
    device->Reserved = index + 1;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The interface detail for both character widths: unit is 1 (A) or 2 (W).
BOOL InterfaceDetail(Op op, HDEVINFO setHandle, SP_DEVICE_INTERFACE_DATA* iface, void* detail, DWORD detailSize,
                     DWORD* requiredSize, SP_DEVINFO_DATA* device, DWORD unit) {
    CallScope scope(op);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (iface == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (iface->cbSize != kRecordSize) return Fail(ERROR_INVALID_USER_BUFFER);
    if (iface->Reserved < 1 || iface->Reserved > set->interfaces.size()) return Fail(ERROR_INVALID_PARAMETER);
    const SetInterface& entry = set->interfaces[iface->Reserved - 1];
    CallContext context;
    context.op = op;
    context.node = entry.node;
    context.classGuid = entry.classGuid;
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    if (device != nullptr && device->cbSize != kRecordSize) return Fail(ERROR_INVALID_USER_BUFFER);

    std::vector<unsigned char> path;
    if (unit == 1) {
        for (char c : ToAnsi(entry.path)) path.push_back(static_cast<unsigned char>(c));
        path.push_back(0);
    } else {
        for (char16_t u : entry.path) {
            path.push_back(static_cast<unsigned char>(u & 0xFF));
            path.push_back(static_cast<unsigned char>(u >> 8));
        }
        path.push_back(0);
        path.push_back(0);
    }
    const DWORD required = static_cast<DWORD>(4 + path.size());  // DevicePath follows the 4-byte size field

    if (detail == nullptr) {
        if (detailSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
        if (requiredSize != nullptr) *requiredSize = required;
        if (device != nullptr) FillDevice(*set, entry.device, device);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (detailSize < 4 + unit) return Fail(ERROR_INVALID_USER_BUFFER);
    DWORD cbSize = 0;
    std::memcpy(&cbSize, detail, sizeof cbSize);
    if (cbSize != kInterfaceDetailFixedSize) return Fail(ERROR_INVALID_USER_BUFFER);
    if (requiredSize != nullptr) *requiredSize = required;
    if (device != nullptr) FillDevice(*set, entry.device, device);
    if (detailSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(static_cast<unsigned char*>(detail) + 4, path.data(), path.size());
    return TRUE;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, void* /*parent*/, DWORD flags) {
    std::u16string e;
    if (enumerator != nullptr)
        for (const char* p = enumerator; *p != 0; ++p)
            e.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return OpenSet(Op::SetupDiGetClassDevsA, classGuid, enumerator != nullptr ? &e : nullptr, flags);
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const WCHAR* enumerator, void* /*parent*/, DWORD flags) {
    std::u16string e;
    if (enumerator != nullptr) e = enumerator;
    return OpenSet(Op::SetupDiGetClassDevsW, classGuid, enumerator != nullptr ? &e : nullptr, flags);
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* /*parent*/) {
    CallScope scope(Op::SetupDiCreateDeviceInfoList);
    Machine& m = M();
    CallContext context;
    context.op = Op::SetupDiCreateDeviceInfoList;
    if (classGuid != nullptr) context.classGuid = *classGuid;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return INVALID_HANDLE_VALUE;
    }
    DeviceSet set;
    set.classGiven = classGuid != nullptr;
    set.classGuid = classGuid != nullptr ? *classGuid : GUID{};
    set.interfaceSet = true;
    const std::uintptr_t value = NextHandleValue();
    m.sets[value] = std::move(set);
    return reinterpret_cast<HDEVINFO>(value);
}

BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO setHandle, const WCHAR* devicePath, DWORD openFlags,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    CallScope scope(Op::SetupDiOpenDeviceInterfaceW);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (devicePath == nullptr || (openFlags & ~kOpenFlagsKnown) != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (data != nullptr && data->cbSize != kRecordSize) return Fail(ERROR_INVALID_USER_BUFFER);
    // The interface of that name, present or not: the system keeps an interface whose device
    // has gone, inactive, so opening it succeeds without SPINT_ACTIVE.
    const std::u16string path(devicePath);
    const Interface* found = nullptr;
    const Node* owner = FindRemembered(m, u"interface " + AsciiUpper(path), [&](const Node& node) {
        for (const Interface& i : node.interfaces) {
            if (EqualsIgnoreAsciiCase(i.path, path) || EqualsIgnoreAsciiCase(i.notificationPath, path)) {
                found = &i;
                return true;
            }
        }
        return false;
    });
    CallContext context;
    context.op = Op::SetupDiOpenDeviceInterfaceW;
    if (owner != nullptr) {
        context.node = owner->id;
        context.classGuid = found->classGuid;
    }
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    if (found == nullptr) return Fail(ERROR_NO_SUCH_DEVICE_INTERFACE);
    GUID setupClass{};
    const auto cls = owner->properties.find(SPDRP_CLASSGUID);
    if (cls != owner->properties.end())
        if (const auto g = ParseGuid(cls->second.text)) setupClass = *g;
    if (set->classGiven && !(setupClass == set->classGuid)) return Fail(kErrorClassMismatch);

    // The device joins the set once; the interface is added unless it is there already.
    std::size_t deviceIndex = set->devices.size();
    for (std::size_t d = 0; d < set->devices.size(); ++d)
        if (set->devices[d] == owner->id) deviceIndex = d;
    if (deviceIndex == set->devices.size()) {
        set->devices.push_back(owner->id);
        set->setupClasses.push_back(setupClass);
        set->deviceIds.push_back(owner->deviceId);
    }
    std::size_t interfaceIndex = set->interfaces.size();
    for (std::size_t i = 0; i < set->interfaces.size(); ++i)
        if (set->interfaces[i].node == owner->id && set->interfaces[i].path == found->path) interfaceIndex = i;
    if (interfaceIndex == set->interfaces.size())
        set->interfaces.push_back(SetInterface{owner->id, deviceIndex, found->classGuid, found->path, owner->present});
    if (data != nullptr) {
        data->InterfaceClassGuid = found->classGuid;
        data->Flags = owner->present ? kSpintActive : 0;
        data->Reserved = interfaceIndex + 1;
    }
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO setHandle, DWORD index, SP_DEVINFO_DATA* data) {
    CallScope scope(Op::SetupDiEnumDeviceInfo);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (data->cbSize != kRecordSize) return Fail(ERROR_INVALID_USER_BUFFER);
    CallContext context;
    context.op = Op::SetupDiEnumDeviceInfo;
    if (index < set->devices.size()) context.node = set->devices[index];
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    if (index >= set->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillDevice(*set, index, data);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO setHandle, SP_DEVINFO_DATA* device, const GUID* interfaceClass,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* data) {
    CallScope scope(Op::SetupDiEnumDeviceInterfaces);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (interfaceClass == nullptr || data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (data->cbSize != kRecordSize) return Fail(ERROR_INVALID_USER_BUFFER);
    std::size_t deviceIndex = 0;
    if (device != nullptr) {
        const DWORD error = ResolveDevice(*set, device, deviceIndex);
        if (error != ERROR_SUCCESS) return Fail(error);
    }
    // The device's interfaces (or all of the set's), and of them the memberIndex-th of the class.
    const std::size_t first = device != nullptr ? set->firstInterface[deviceIndex] : 0;
    const std::size_t end = device != nullptr ? set->firstInterface[deviceIndex + 1] : set->interfaces.size();
    std::size_t found = set->interfaces.size();
    if (set->oneClass && set->classGuid == *interfaceClass) {
        if (memberIndex < end - first) found = first + memberIndex;
    } else {
        DWORD seen = 0;
        for (std::size_t i = first; i < end; ++i) {
            if (!(set->interfaces[i].classGuid == *interfaceClass)) continue;
            if (seen++ == memberIndex) {
                found = i;
                break;
            }
        }
    }
    CallContext context;
    context.op = Op::SetupDiEnumDeviceInterfaces;
    context.classGuid = *interfaceClass;
    if (found < set->interfaces.size())
        context.node = set->interfaces[found].node;
    else if (device != nullptr)
        context.node = device->DevInst;
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    if (found >= set->interfaces.size()) return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = set->interfaces[found].classGuid;
    data->Flags = set->interfaces[found].active ? kSpintActive : 0;
    data->Reserved = found + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device) {
    return InterfaceDetail(Op::SetupDiGetDeviceInterfaceDetailA, set, iface, detail, detailSize, requiredSize, device,
                           1);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* device) {
    return InterfaceDetail(Op::SetupDiGetDeviceInterfaceDetailW, set, iface, detail, detailSize, requiredSize, device,
                           2);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO setHandle, SP_DEVINFO_DATA* device, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD size, DWORD* requiredSize) {
    CallScope scope(Op::SetupDiGetDeviceRegistryPropertyA);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::size_t index = 0;
    const DWORD error = ResolveDevice(*set, device, index);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (property >= kSpdrpMaximumProperty) return Fail(ERROR_INVALID_REG_PROPERTY);
    CallContext context;
    context.op = Op::SetupDiGetDeviceRegistryPropertyA;
    context.node = set->devices[index];
    context.code = property;
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    const Node* node = FindNodeLocked(m, set->devices[index]);
    if (node == nullptr) return Fail(ERROR_NO_SUCH_DEVINST);
    if (buffer == nullptr && size != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    const auto it = node->properties.find(property);
    if (it == node->properties.end()) return Fail(ERROR_INVALID_DATA);
    const std::vector<BYTE> value = EncodeProperty(it->second, false);
    if (regType != nullptr) *regType = it->second.type;
    if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(value.size());
    if (size < value.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO setHandle, SP_DEVINFO_DATA* device, char* buffer, DWORD size,
                                 DWORD* requiredSize) {
    CallScope scope(Op::SetupDiGetDeviceInstanceIdA);
    Machine& m = M();
    DeviceSet* set = FindSet(m, setHandle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::size_t index = 0;
    const DWORD error = ResolveDevice(*set, device, index);
    if (error != ERROR_SUCCESS) return Fail(error);
    CallContext context;
    context.op = Op::SetupDiGetDeviceInstanceIdA;
    context.node = set->devices[index];
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    if (buffer == nullptr && size != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    const std::string id = ToAnsi(set->deviceIds[index]);
    const auto required = static_cast<DWORD>(id.size() + 1);
    if (requiredSize != nullptr) *requiredSize = required;
    if (size < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, id.c_str(), required);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO setHandle) {
    CallScope scope(Op::SetupDiDestroyDeviceInfoList);
    Machine& m = M();
    if (FindSet(m, setHandle) == nullptr) return Fail(ERROR_INVALID_HANDLE);
    CallContext context;
    context.op = Op::SetupDiDestroyDeviceInfoList;
    if (const sim::Fault* f = MatchFault(m, context)) return Fail(f->error);
    m.sets.erase(Key(setHandle));
    return TRUE;
}

}  // namespace dw::platform
