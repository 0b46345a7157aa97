// The simulated machine's internal state, shared by the files that implement the seam
// functions and the builder. One process-wide instance guarded by one lock; nothing here calls
// out (listener, sleeps) while the lock is held.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/checked_mutex.h"
#include "platform/sim/machine/interface_change.h"
#include "platform/sim/machine/machine.h"

namespace dw::sim::detail {

enum class NodeKind { Plain, Root, Controller, RootHub, Hub, UsbDevice };

struct Interface {
    GUID classGuid{};
    std::u16string path;
    std::u16string notificationPath;
};

// What a USB device (or an external hub as a device) answers on its port.
struct UsbData {
    std::array<BYTE, 18> descriptor{};
    UsbSpeed speed = UsbSpeed::High;
    std::vector<PipeSpec> pipes;
    std::vector<WORD> languages;
    std::map<std::pair<WORD, BYTE>, std::u16string> strings;
    std::map<std::pair<WORD, BYTE>, std::vector<BYTE>> rawStrings;
    WORD busAddress = 0;
};

struct HubData {
    std::u16string name;
    BYTE descriptorType = 0x29;
    WORD characteristics = 0;
    BYTE powerOnToPowerGood = 0;
    BYTE controlCurrent = 0;
    bool busPowered = false;
    unsigned number = 0;        // the hub number of the Hub_# in location information
    std::vector<NodeId> ports;  // index 0 unused; kNoNode: empty port
};

struct Node {
    NodeId id = kNoNode;
    NodeId parent = kNoNode;
    std::vector<NodeId> children;
    NodeKind kind = NodeKind::Plain;
    int level = 0;
    std::u16string deviceId;     // the device instance identifier
    std::u16string reportedId;   // the identifier as its bus driver reported it (interface paths)
    std::u16string childPrefix;  // the ParentIdPrefix of its children's generated instances, e.g. 7&2a3b4c5d&0
    std::map<DWORD, PropertyValue> properties;  // by SPDRP code
    std::vector<Interface> interfaces;
    bool present = true;
    NodeId controller = kNoNode;          // USB nodes: the host controller above them
    PortRef at;                           // hubs and USB devices: the port they are on
    std::optional<UsbData> usb;           // USB devices and external hubs
    std::optional<HubData> hub;           // root and external hubs
    std::u16string controllerPath;        // controllers: the host-controller interface path
    NodeId rootHub = kNoNode;             // controllers
    std::vector<RecordedAnswer> answers;  // controllers and hubs: answers in place of the machine's own
    WORD nextBusAddress = 1;              // controllers: the next USB address to hand out
};

struct SetInterface {
    NodeId node = kNoNode;
    std::size_t device = 0;  // index of the device in the set
    GUID classGuid{};
    std::u16string path;
    bool active = true;  // its device is present (an opened interface may not be)
};

struct DeviceSet {
    GUID classGuid{};
    bool classGiven = true;  // false: a list created without a setup class
    bool interfaceSet = false;
    std::vector<NodeId> devices;
    std::vector<GUID> setupClasses;         // per device
    std::vector<std::u16string> deviceIds;  // per device, kept for the set's life
    std::vector<SetInterface> interfaces;
    // Per device, where its interfaces start in interfaces (a device's are next to each other),
    // and one more entry: the end.
    std::vector<std::size_t> firstInterface{0};
    bool oneClass = false;  // an interface set of one class: every interface is of that class
};

enum class HandleKind { Controller, Hub };

struct FileHandle {
    NodeId node = kNoNode;
    HandleKind kind = HandleKind::Hub;
    std::u16string name;
    bool overlapped = false;  // opened with FILE_FLAG_OVERLAPPED
};

struct EventObject {
    bool manualReset = true;
    bool signalled = false;
};

// An overlapped request that did not complete at once. Its answer was formed at call time; it
// is written into the caller's buffers when the request completes: at answerDue, or at
// cancelDue once it has been cancelled, whichever comes first (no time: never).
struct RunningRequest {
    std::uintptr_t file = 0;
    platform::OVERLAPPED* overlapped = nullptr;
    void* out = nullptr;
    DWORD error = platform::ERROR_SUCCESS;
    std::vector<BYTE> bytes;
    platform::HANDLE event = nullptr;
    std::optional<std::chrono::steady_clock::time_point> answerDue;
    std::optional<std::chrono::steady_clock::time_point> cancelDue;
    std::chrono::milliseconds cancelDelay{0};
    bool cancelled = false;
};

struct IoCounts {
    std::uint64_t pended = 0;
    std::uint64_t answered = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t aborted = 0;
};

struct FaultState {
    Fault fault;
    std::uint64_t matched = 0;
    std::uint64_t hits = 0;
};

// What a call is about, for fault matching.
struct CallContext {
    Op op = Op::SetupDiGetClassDevsA;
    std::optional<NodeId> node;
    std::optional<DWORD> code;
    std::optional<ULONG> port;
    std::optional<BYTE> descriptorIndex;
    std::optional<WORD> languageId;
    std::optional<GUID> classGuid;
    bool stringDescriptor = false;  // a descriptor request for a string descriptor
};

struct Machine {
    CheckedMutex mutex;

    std::map<NodeId, Node> nodes;
    std::vector<Node*> nodeById;  // by NodeId: the node in nodes, or null once it is removed
    NodeId nextNode = 1;
    NodeId root = kNoNode;
    std::vector<NodeId> order;        // every node, in creation order
    std::vector<NodeId> deviceOrder;  // the test's device order for class sets
    unsigned controllers = 0;
    std::map<std::string, unsigned> driverKeys;  // per setup class GUID text
    // Hub numbers: a new hub takes the lowest one no hub has, a freed one or the next.
    std::set<unsigned> freedHubNumbers;
    unsigned nextHubNumber = 1;
    // The controllers and hubs CreateFile can open, by every name that opens them (a
    // controller's interface path, a hub's name and hub-interface paths, without "\\?\"),
    // upper-cased, in creation order.
    std::unordered_map<std::u16string, std::vector<NodeId>> openNames;
    InterfacePathForm pathForm = kDefaultInterfacePathForm;  // for nodes built from now on

    std::map<std::uintptr_t, DeviceSet> sets;
    std::map<std::uintptr_t, FileHandle> files;
    std::map<std::uintptr_t, EventObject> events;
    std::list<RunningRequest> running;
    IoCounts ioCounts;
    // The bus: when each device is next free, by the node a handle was opened on and the port of
    // a port request (0: the controller or hub itself). An overlapped request with a modelled
    // cost starts when its device is free and takes its cost; devices work side by side.
    std::map<std::pair<NodeId, ULONG>, std::chrono::steady_clock::time_point> busFree;
    // Signalled whenever a request completes or an event is set.
    std::condition_variable_any ioChanged;
    // The bus thread, which completes requests when they are due, sleeps on busChanged until
    // busWakeAt (for ever without it); it is woken only for a request due sooner. While a thread
    // waits for I/O (dueWatchers) that thread completes what falls due itself, and the bus
    // thread sleeps.
    std::condition_variable_any busChanged;
    bool busStarted = false;
    bool busAsleep = false;
    std::optional<std::chrono::steady_clock::time_point> busWakeAt;
    int dueWatchers = 0;

    std::map<FaultId, FaultState> faults;
    FaultId nextFault = 1;

    std::array<std::uint64_t, kOpCount> calls{};
    std::map<DWORD, std::uint64_t> ioctls;
    std::array<std::chrono::nanoseconds, kOpCount> opCosts{};
    std::map<DWORD, std::chrono::nanoseconds> ioctlCosts;
    CostMode costMode = CostMode::Sleep;
    DeviceIdExactFit deviceIdExactFit = DeviceIdExactFit::Unterminated;
    std::chrono::nanoseconds modelled{0};

    IoctlResponder ioctlResponder;  // scripted answers, when installed

    // Where a name was last found (an opened controller or hub, an interface path, a device
    // identifier, each under a key of its kind): a hint, checked against the node before it is
    // used, so that the searches a machine of thousands of nodes makes on every open are made
    // once per name. Emptied when it grows large.
    std::map<std::u16string, NodeId> foundAt;
};

// The node remembered for key, when it still passes matches (lock held); else the first node,
// in creation order, that does, remembered; null when none does.
template <typename Matches>
Node* FindRemembered(Machine& m, const std::u16string& key, Matches matches) {
    constexpr std::size_t kMostRemembered = 4096;
    const auto known = m.foundAt.find(key);
    if (known != m.foundAt.end()) {
        const auto node = m.nodes.find(known->second);
        if (node != m.nodes.end() && matches(node->second)) return &node->second;
    }
    for (auto& entry : m.nodes) {
        if (!matches(entry.second)) continue;
        if (m.foundAt.size() >= kMostRemembered) m.foundAt.clear();
        m.foundAt[key] = entry.first;
        return &entry.second;
    }
    return nullptr;
}

// The machine; created empty (root node only) on first use and never destroyed, so that
// threads still running at process exit find it intact.
Machine& M();

// Empties the machine to its start state (lock held or machine not yet shared).
void ResetLocked(Machine& m);

// Tells the interface-change listener of each change in turn; the caller holds no lock.
void NotifyInterfaceChanges(const std::vector<InterfaceChange>& changes);

// Handle values are never reused in the life of the process, so a stale handle is always
// recognised as such.
std::uintptr_t NextHandleValue();

// Counts a call and charges its modelled cost: construct it first in a seam function, then take
// the lock; the cost is charged (slept) when it goes out of scope, after the lock is released.
class CallScope {
public:
    explicit CallScope(Op op);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    // Adds the cost of the request code (DeviceIoControl) to the charge; needs the lock held.
    void AddIoctl(DWORD code);
    // The charge, when it is to be slept (CostMode::Sleep), taken off the calling thread: an
    // overlapped request spends it on the bus instead. Zero otherwise.
    std::chrono::nanoseconds TakeCostForBus();
    std::unique_lock<CheckedMutex>& Lock() { return lock_; }

private:
    std::chrono::nanoseconds cost_{0};
    bool sleep_ = false;
    std::unique_lock<CheckedMutex> lock_;
};

// The first active fault matching the call (lock held); counts its hit. Null when none.
const Fault* MatchFault(Machine& m, const CallContext& context);

// A property's value as the narrow (wide false) or wide calls return it.
std::vector<BYTE> EncodeProperty(const PropertyValue& value, bool wide);

// Node lookup (lock held): null for an unknown or removed node.
Node* FindNodeLocked(Machine& m, NodeId id);

// The controllers and hubs one of whose names is name (without "\\?\" or "\\.\"),
// compared without regard to ASCII case, in creation order (lock held).
const std::vector<NodeId>& NodesNamedLocked(const Machine& m, const std::u16string& name);

}  // namespace dw::sim::detail
