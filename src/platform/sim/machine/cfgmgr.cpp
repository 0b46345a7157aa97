// The configuration manager on the simulated machine: parents, device identifiers and node
// registry properties.
#include <cstring>

#include "platform/device_setup.h"
#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::platform {

using namespace dw::sim::detail;
using dw::sim::Op;

namespace {

constexpr CONFIGRET kCrInvalidFlag = 0x04;  // CR_INVALID_FLAG
constexpr CONFIGRET kCrInvalidProperty = 0x35;
constexpr ULONG kCmDrpMin = 1;
constexpr ULONG kCmDrpMax = 0x25;

// CR_SUCCESS with the node, or why there is none: a handle never handed out is invalid, one
// whose node has gone names no such node.
CONFIGRET Resolve(Machine& m, DEVINST id, const Node*& node) {
    node = FindNodeLocked(m, id);
    if (node != nullptr) return CR_SUCCESS;
    return (id == 0 || id >= m.nextNode) ? CR_INVALID_DEVNODE : CR_NO_SUCH_DEVNODE;
}

CONFIGRET FaultResult(const sim::Fault& f, CONFIGRET natural) { return f.configRet != 0 ? f.configRet : natural; }

CONFIGRET NodeProperty(Op op, DEVINST id, ULONG property, ULONG* regType, void* buffer, ULONG* length, ULONG flags,
                       bool wide) {
    CallScope scope(op);
    Machine& m = M();
    if (length == nullptr) return CR_INVALID_POINTER;
    if (flags != 0) return kCrInvalidFlag;
    if (property < kCmDrpMin || property > kCmDrpMax) return kCrInvalidProperty;
    if (buffer == nullptr && *length != 0) return CR_INVALID_POINTER;
    CallContext context;
    context.op = op;
    context.node = id;
    context.code = property;
    if (const sim::Fault* f = MatchFault(m, context)) return FaultResult(*f, CR_NO_SUCH_VALUE);
    const Node* node = nullptr;
    const CONFIGRET status = Resolve(m, id, node);
    if (status != CR_SUCCESS) return status;
    const auto it = node->properties.find(property - 1);  // stored by SPDRP code
    if (it == node->properties.end()) return CR_NO_SUCH_VALUE;
    const std::vector<BYTE> value = EncodeProperty(it->second, wide);
    if (regType != nullptr) *regType = it->second.type;
    const auto size = static_cast<ULONG>(value.size());
    if (*length < size) {
        *length = size;
        return CR_BUFFER_SMALL;
    }
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    *length = size;
    return CR_SUCCESS;
}

}  // namespace

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags) {
    CallScope scope(Op::CM_Get_Parent);
    Machine& m = M();
    if (parent == nullptr) return CR_INVALID_POINTER;
    *parent = 0;
    if (flags != 0) return kCrInvalidFlag;
    CallContext context;
    context.op = Op::CM_Get_Parent;
    context.node = node;
    if (const sim::Fault* f = MatchFault(m, context)) return FaultResult(*f, CR_NO_SUCH_DEVNODE);
    const Node* n = nullptr;
    const CONFIGRET status = Resolve(m, node, n);
    if (status != CR_SUCCESS) return status;
    if (n->parent == sim::kNoNode || FindNodeLocked(m, n->parent) == nullptr) return CR_NO_SUCH_DEVNODE;
    *parent = n->parent;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, ULONG length, ULONG flags) {
    CallScope scope(Op::CM_Get_Device_IDA);
    Machine& m = M();
    if (buffer == nullptr) return CR_INVALID_POINTER;
    if (flags != 0) return kCrInvalidFlag;
    CallContext context;
    context.op = Op::CM_Get_Device_IDA;
    context.node = node;
    if (const sim::Fault* f = MatchFault(m, context)) return FaultResult(*f, CR_INVALID_DEVNODE);
    const Node* n = nullptr;
    const CONFIGRET status = Resolve(m, node, n);
    if (status != CR_SUCCESS) return status;
    const std::string id = ToAnsi(n->deviceId);
    if (length == id.size() && m.deviceIdExactFit == sim::DeviceIdExactFit::Unterminated) {
        std::memcpy(buffer, id.data(), id.size());  // every character, no terminator
        return CR_SUCCESS;
    }
    if (length < id.size() + 1) return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST node, ULONG property, ULONG* regType, void* buffer, ULONG* length,
                                            ULONG flags) {
    return NodeProperty(Op::CM_Get_DevNode_Registry_PropertyA, node, property, regType, buffer, length, flags, false);
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST node, ULONG property, ULONG* regType, void* buffer, ULONG* length,
                                            ULONG flags) {
    return NodeProperty(Op::CM_Get_DevNode_Registry_PropertyW, node, property, regType, buffer, length, flags, true);
}

}  // namespace dw::platform

namespace dw::sim {

void SetDeviceIdExactFit(DeviceIdExactFit answer) {
    std::lock_guard<CheckedMutex> lock(detail::M().mutex);
    detail::M().deviceIdExactFit = answer;
}

}  // namespace dw::sim
