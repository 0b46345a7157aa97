// The machine instance, the counting and modelled cost of every seam call, and the open-object
// report.
#include <atomic>
#include <thread>

#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::sim::detail {

Machine& M() {
    static Machine& machine = *[] {
        auto* m = new Machine;
        ResetLocked(*m);
        return m;
    }();
    return machine;
}

std::uintptr_t NextHandleValue() {
    // Starts well above small integers and steps by 8 so that values look like kernel handles.
    static std::atomic<std::uintptr_t> next{0x7A000};
    return next.fetch_add(8);
}

namespace {

// The call hook and whether one is set; the flag keeps the cost of a call without a hook to
// one atomic load.
struct CallHookSlot {
    CheckedMutex mutex;
    CallHook hook;
    std::atomic<bool> set{false};
};

CallHookSlot& HookSlot() {
    static CallHookSlot& slot = *new CallHookSlot;  // never destroyed, as the machine
    return slot;
}

void RunCallHook(Op op) {
    CallHookSlot& slot = HookSlot();
    if (!slot.set.load()) return;
    CallHook hook;
    {
        std::lock_guard<CheckedMutex> lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook) hook(op);
}

}  // namespace

CallScope::CallScope(Op op) : lock_(M().mutex, std::defer_lock) {
    RunCallHook(op);
    lock_.lock();
    Machine& m = M();
    const auto i = static_cast<std::size_t>(op);
    ++m.calls[i];
    cost_ = m.opCosts[i];
    sleep_ = m.costMode == CostMode::Sleep;
    m.modelled += cost_;
}

void CallScope::AddIoctl(DWORD code) {
    Machine& m = M();
    ++m.ioctls[code];
    const auto it = m.ioctlCosts.find(code);
    if (it != m.ioctlCosts.end()) {
        cost_ += it->second;
        m.modelled += it->second;
    }
}

std::chrono::nanoseconds CallScope::TakeCostForBus() {
    if (!sleep_) return std::chrono::nanoseconds{0};
    const std::chrono::nanoseconds cost = cost_;
    cost_ = std::chrono::nanoseconds{0};
    return cost;
}

CallScope::~CallScope() {
    if (lock_.owns_lock()) lock_.unlock();
    if (sleep_ && cost_.count() > 0) std::this_thread::sleep_for(cost_);
}

Node* FindNodeLocked(Machine& m, NodeId id) { return id < m.nodeById.size() ? m.nodeById[id] : nullptr; }

const std::vector<NodeId>& NodesNamedLocked(const Machine& m, const std::u16string& name) {
    static const std::vector<NodeId>& kNone = *new std::vector<NodeId>;  // never destroyed, as the machine
    const auto it = m.openNames.find(AsciiUpper(name));
    return it == m.openNames.end() ? kNone : it->second;
}

}  // namespace dw::sim::detail

namespace dw::sim {

using namespace detail;

namespace {
constexpr const char* kOpNames[kOpCount] = {
    "SetupDiGetClassDevsA",
    "SetupDiGetClassDevsW",
    "SetupDiEnumDeviceInfo",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiGetDeviceInterfaceDetailW",
    "SetupDiGetDeviceRegistryPropertyA",
    "SetupDiGetDeviceInstanceIdA",
    "SetupDiDestroyDeviceInfoList",
    "CM_Get_Parent",
    "CM_Get_Device_IDA",
    "CM_Get_DevNode_Registry_PropertyA",
    "CM_Get_DevNode_Registry_PropertyW",
    "CreateFileW",
    "CreateFileA",
    "DeviceIoControl",
    "CloseHandle",
    "WideCharToMultiByte",
    "GetOverlappedResult",
    "CancelIoEx",
    "CreateEventW",
    "WaitForSingleObject",
    "SetupDiCreateDeviceInfoList",
    "SetupDiOpenDeviceInterfaceW",
    "WaitForMultipleObjects",
    "SetEvent",
};
}  // namespace

const char* OpName(Op op) {
    const auto i = static_cast<int>(op);
    return (i >= 0 && i < kOpCount) ? kOpNames[i] : "";
}

std::uint64_t CallCount(Op op) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().calls[static_cast<std::size_t>(op)];
}

std::uint64_t CallCount(const std::string& opName) {
    for (int i = 0; i < kOpCount; ++i)
        if (opName == kOpNames[i]) return CallCount(static_cast<Op>(i));
    return 0;
}

std::uint64_t IoctlCount(DWORD code) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    const auto it = M().ioctls.find(code);
    return it == M().ioctls.end() ? 0 : it->second;
}

std::uint64_t TotalCalls() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    std::uint64_t total = 0;
    for (auto c : M().calls) total += c;
    return total;
}

std::map<std::string, std::uint64_t> CallCounts() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    std::map<std::string, std::uint64_t> out;
    for (int i = 0; i < kOpCount; ++i)
        if (M().calls[static_cast<std::size_t>(i)] > 0) out[kOpNames[i]] = M().calls[static_cast<std::size_t>(i)];
    return out;
}

std::size_t OpenSetCount() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().sets.size();
}

std::size_t OpenHandleCount() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().files.size();
}

std::vector<std::string> OpenObjects() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    std::vector<std::string> out;
    for (const auto& s : M().sets) out.push_back("set " + GuidText(s.second.classGuid));
    for (const auto& f : M().files) out.push_back("handle " + Utf16ToUtf8(f.second.name));
    return out;
}

void SetCallHook(CallHook hook) {
    CallHookSlot& slot = HookSlot();
    std::lock_guard<CheckedMutex> lock(slot.mutex);
    slot.set.store(static_cast<bool>(hook));
    slot.hook = std::move(hook);
}

void ResetCounts() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().calls.fill(0);
    M().ioctls.clear();
    M().ioCounts = IoCounts{};
    M().modelled = std::chrono::nanoseconds{0};
}

void SetOpCost(Op op, std::chrono::nanoseconds cost) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().opCosts[static_cast<std::size_t>(op)] = cost;
}

void SetIoctlCost(DWORD code, std::chrono::nanoseconds cost) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().ioctlCosts[code] = cost;
}

void ClearCosts() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().opCosts.fill(std::chrono::nanoseconds{0});
    M().ioctlCosts.clear();
}

void SetCostMode(CostMode mode) {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    M().costMode = mode;
}

std::chrono::nanoseconds ModelledTime() {
    std::lock_guard<CheckedMutex> lock(M().mutex);
    return M().modelled;
}

}  // namespace dw::sim
