// Fault injection: conditions on a call, and what a matching call does instead.
#include <stdexcept>

#include "platform/device_setup.h"
#include "platform/sim/machine/state.h"

namespace dw::sim::detail {

namespace {

bool Matches(const Fault& f, const CallContext& c) {
    if (!f.ops.empty()) {
        bool any = false;
        for (Op op : f.ops) any = any || op == c.op;
        if (!any) return false;
    }
    if (f.effect == FaultEffect::Hang || f.effect == FaultEffect::Delay) {
        if (c.op != Op::DeviceIoControl) return false;
    } else if (f.effect != FaultEffect::Fail && !c.stringDescriptor) {
        return false;
    }
    if (f.node && (!c.node || *f.node != *c.node)) return false;
    if (f.code && (!c.code || *f.code != *c.code)) return false;
    if (f.port && (!c.port || *f.port != *c.port)) return false;
    if (f.descriptorIndex && (!c.descriptorIndex || *f.descriptorIndex != *c.descriptorIndex)) return false;
    if (f.languageId && (!c.languageId || *f.languageId != *c.languageId)) return false;
    if (f.classGuid && (!c.classGuid || *f.classGuid != *c.classGuid)) return false;
    return true;
}

}  // namespace

const Fault* MatchFault(Machine& m, const CallContext& context) {
    for (auto& entry : m.faults) {
        FaultState& s = entry.second;
        if (!Matches(s.fault, context)) continue;
        ++s.matched;
        if (s.matched <= static_cast<std::uint64_t>(s.fault.skip < 0 ? 0 : s.fault.skip)) continue;
        if (s.fault.times >= 0 && s.hits >= static_cast<std::uint64_t>(s.fault.times)) continue;
        ++s.hits;
        return &s.fault;
    }
    return nullptr;
}

}  // namespace dw::sim::detail

namespace dw::sim {

using namespace detail;

FaultId InjectFault(const Fault& fault) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    // A request is sent to a controller or a hub (a device is reached through its hub's port),
    // so a stall aimed at any other node would match nothing: refuse it rather than arm a fault
    // that does nothing.
    const bool stall = fault.effect == FaultEffect::Hang || fault.effect == FaultEffect::Delay;
    if (stall && fault.node) {
        const Node* n = FindNodeLocked(M(), *fault.node);
        if (n != nullptr && n->kind != NodeKind::Controller && !n->hub)
            throw std::invalid_argument(
                "simulated machine: a hang or delay fault is aimed at the controller or hub that requests are sent "
                "to, not at a device: give the device's hub as the node and its port as the port, or use "
                "StallDevice(device, ...)");
    }
    const FaultId id = M().nextFault++;
    M().faults[id] = FaultState{fault, 0, 0};
    return id;
}

void ClearFault(FaultId id) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().faults.erase(id);
}

void ClearFaults() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().faults.clear();
}

std::uint64_t FaultHits(FaultId id) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const auto it = M().faults.find(id);
    return it == M().faults.end() ? 0 : it->second.hits;
}

FaultId FailOperation(Op op, int times, DWORD error) {
    Fault f;
    f.ops = {op};
    f.times = times;
    f.error = error;
    return InjectFault(f);
}

FaultId RejectExConnectionRequest(NodeId hub, std::optional<ULONG> port) {
    Fault f;
    f.ops = {Op::DeviceIoControl};
    f.node = hub;
    f.code = platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX;
    f.port = port;
    f.error = platform::ERROR_NOT_SUPPORTED;
    return InjectFault(f);
}

FaultId MakeAddressUnreadable(NodeId node) {
    Fault f;
    f.ops = {Op::CM_Get_DevNode_Registry_PropertyA, Op::CM_Get_DevNode_Registry_PropertyW};
    f.node = node;
    f.code = platform::CM_DRP_ADDRESS;
    return InjectFault(f);
}

FaultId FailInterfaceDetail(NodeId node) {
    Fault f;
    f.ops = {Op::SetupDiGetDeviceInterfaceDetailA, Op::SetupDiGetDeviceInterfaceDetailW};
    if (node != kNoNode) f.node = node;
    return InjectFault(f);
}

FaultId MakeControllerUnopenable(NodeId controller) {
    Fault f;
    f.ops = {Op::CreateFileW, Op::CreateFileA};
    f.node = controller;
    f.error = platform::ERROR_ACCESS_DENIED;
    return InjectFault(f);
}

FaultId RejectClass(const GUID& classGuid) {
    Fault f;
    f.ops = {Op::SetupDiGetClassDevsA, Op::SetupDiGetClassDevsW};
    f.classGuid = classGuid;
    f.error = platform::ERROR_INVALID_CLASS;
    return InjectFault(f);
}

FaultId MalformStringDescriptor(NodeId device, BYTE index, FaultEffect effect, std::optional<WORD> language) {
    Fault f;
    f.ops = {Op::DeviceIoControl};
    f.code = platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
    f.descriptorIndex = index;
    f.languageId = language;
    f.effect = effect;
    if (effect == FaultEffect::Fail) f.error = platform::ERROR_GEN_FAILURE;
    {
        std::lock_guard<CheckedMutex> lock(M().mutex);
        const Node* n = FindNodeLocked(M(), device);
        if (n == nullptr || n->at.hub == kNoNode)
            throw std::invalid_argument("simulated machine: not a USB device on a port");
        f.node = n->at.hub;
        f.port = n->at.port;
    }
    return InjectFault(f);
}

FaultId StallDevice(NodeId device, FaultEffect effect, std::chrono::milliseconds delay,
                    std::chrono::milliseconds cancelDelay) {
    if (effect != FaultEffect::Hang && effect != FaultEffect::Delay)
        throw std::invalid_argument("simulated machine: a stalled device hangs or answers late");
    Fault f;
    f.ops = {Op::DeviceIoControl};
    f.effect = effect;
    f.delay = delay;
    f.cancelDelay = cancelDelay;
    {
        std::lock_guard<CheckedMutex> lock(M().mutex);
        const Node* n = FindNodeLocked(M(), device);
        if (n == nullptr || n->at.hub == kNoNode)
            throw std::invalid_argument("simulated machine: not a USB device on a port");
        f.node = n->at.hub;
        f.port = n->at.port;
    }
    return InjectFault(f);
}

void SetIoctlResponder(IoctlResponder responder) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().ioctlResponder = std::move(responder);
}

}  // namespace dw::sim
