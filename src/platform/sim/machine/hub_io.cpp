// Files and hub I/O on the simulated machine: CreateFile opens host controllers (by interface
// path) and hubs (by "\\.\" + name); DeviceIoControl answers the root-hub-name request of a
// controller and the five hub requests, byte for byte at the offsets of the published USB
// structures (packed, little-endian), with the hub driver's buffer-size rules. On handles
// opened for overlapped I/O a stalled request (Hang, Delay faults) runs on after the call and
// completes later, on the machine's bus thread or through its cancellation, and a request with
// a modelled cost completes on the bus thread once its device has served it (one request at a
// time per device, devices side by side); events, waits, GetOverlappedResult and CancelIoEx
// are modelled for that.
#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/device_setup.h"
#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::sim::detail {

namespace {

using platform::ERROR_GEN_FAILURE;
using platform::ERROR_INSUFFICIENT_BUFFER;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_SUCCESS;

constexpr DWORD kErrorInvalidFunction = 1;
constexpr DWORD kErrorDeviceNotConnected = 1167;

// Sizes of the published structures (packed).
constexpr std::size_t kRootHubNameSize = 6;           // ActualLength + one name unit
constexpr std::size_t kNodeInformationSize = 76;      // NodeType + hub descriptor + bus-powered flag
constexpr std::size_t kConnectionInfoFixedSize = 35;  // up to the pipe list
constexpr std::size_t kPipeInfoSize = 11;             // endpoint descriptor (7) + schedule offset (4)
constexpr std::size_t kConnectionNameSize = 10;       // ConnectionIndex + ActualLength + one name unit
constexpr std::size_t kDescriptorRequestHeader = 12;  // ConnectionIndex + setup packet

struct Answer {
    DWORD error = ERROR_SUCCESS;
    std::vector<BYTE> bytes;
};

Answer Error(DWORD error) {
    Answer a;
    a.error = error;
    return a;
}

// A structure whose tail is a zero-terminated UTF-16 name, cut to the caller's buffer.
std::vector<BYTE> WithName(std::vector<BYTE> head, const std::u16string& name, std::size_t outSize) {
    for (char16_t u : name) {
        head.push_back(static_cast<BYTE>(u & 0xFF));
        head.push_back(static_cast<BYTE>(u >> 8));
    }
    head.push_back(0);
    head.push_back(0);
    if (head.size() > outSize) head.resize(outSize);
    return head;
}

Answer RootHubName(const HubData& hub, std::size_t outSize) {
    if (outSize < kRootHubNameSize) return Error(ERROR_INSUFFICIENT_BUFFER);
    const std::size_t actual = 4 + 2 * (hub.name.size() + 1);
    std::vector<BYTE> head(4);
    PutU32(head.data(), static_cast<unsigned long>(actual));
    return Answer{ERROR_SUCCESS, WithName(std::move(head), hub.name, outSize)};
}

Answer NodeInformation(const HubData& hub, std::size_t outSize) {
    if (outSize < kNodeInformationSize) return Error(ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> b(kNodeInformationSize, 0);
    const std::size_t ports = hub.ports.size() - 1;
    PutU32(&b[0], 0);  // NodeType: UsbHub
    b[5] = hub.descriptorType;
    b[6] = static_cast<BYTE>(ports);
    PutU16(&b[7], hub.characteristics);
    b[9] = hub.powerOnToPowerGood;
    b[10] = hub.controlCurrent;
    if (hub.descriptorType == 0x2A) {
        b[4] = 12;  // USB 3 hub descriptor: header latency, hub delay and removable bits stay zero
    } else {
        // DeviceRemovable (all removable: zero) then PortPwrCtrlMask (all ones), one bit a port
        // plus bit 0.
        const std::size_t maskBytes = ports / 8 + 1;
        b[4] = static_cast<BYTE>(7 + 2 * maskBytes);
        for (std::size_t i = 0; i < maskBytes; ++i) b[11 + maskBytes + i] = 0xFF;
    }
    b[75] = hub.busPowered ? 1 : 0;
    return Answer{ERROR_SUCCESS, std::move(b)};
}

const Node* DeviceOnPort(const Machine& m, const HubData& hub, ULONG port) {
    const NodeId id = hub.ports[port];
    const auto it = m.nodes.find(id);
    if (it == m.nodes.end() || !it->second.present) return nullptr;
    return &it->second;
}

bool ValidPort(const HubData& hub, ULONG port) { return port >= 1 && port < hub.ports.size(); }

Answer ConnectionInformation(const Machine& m, const HubData& hub, ULONG port, bool ex, std::size_t outSize) {
    if (outSize < kConnectionInfoFixedSize) return Error(ERROR_INSUFFICIENT_BUFFER);
    if (!ValidPort(hub, port)) return Error(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> b(kConnectionInfoFixedSize, 0);
    PutU32(&b[0], port);
    const Node* device = DeviceOnPort(m, hub, port);
    if (device == nullptr || !device->usb) return Answer{ERROR_SUCCESS, std::move(b)};  // NoDeviceConnected
    const UsbData& usb = *device->usb;
    std::memcpy(&b[4], usb.descriptor.data(), usb.descriptor.size());
    b[22] = 1;  // CurrentConfigurationValue
    b[23] = ex ? static_cast<BYTE>(usb.speed) : static_cast<BYTE>(usb.speed == UsbSpeed::Low ? 1 : 0);
    b[24] = device->hub ? 1 : 0;  // DeviceIsHub
    PutU16(&b[25], usb.busAddress);
    PutU32(&b[27], static_cast<unsigned long>(usb.pipes.size()));
    PutU32(&b[31], 1);  // DeviceConnected
    const std::size_t room = (outSize - kConnectionInfoFixedSize) / kPipeInfoSize;
    const std::size_t count = std::min(room, usb.pipes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const PipeSpec& p = usb.pipes[i];
        BYTE pipe[kPipeInfoSize] = {7, 5, p.endpointAddress, p.attributes, 0, 0, p.interval, 0, 0, 0, 0};
        PutU16(&pipe[4], p.maxPacketSize);
        PutU32(&pipe[7], p.scheduleOffset);
        b.insert(b.end(), pipe, pipe + kPipeInfoSize);
    }
    return Answer{ERROR_SUCCESS, std::move(b)};
}

Answer ConnectionName(const Machine& m, const HubData& hub, ULONG port, std::size_t outSize) {
    if (outSize < kConnectionNameSize) return Error(ERROR_INSUFFICIENT_BUFFER);
    if (!ValidPort(hub, port)) return Error(ERROR_INVALID_PARAMETER);
    const Node* device = DeviceOnPort(m, hub, port);
    const std::u16string name = (device != nullptr && device->hub) ? device->hub->name : std::u16string();
    const std::size_t actual = 8 + 2 * (name.size() + 1);
    std::vector<BYTE> head(8);
    PutU32(&head[0], port);
    PutU32(&head[4], static_cast<unsigned long>(actual));
    return Answer{ERROR_SUCCESS, WithName(std::move(head), name, outSize)};
}

std::vector<BYTE> StringDescriptor(const std::u16string& text) {
    const std::size_t units = std::min<std::size_t>(text.size(), 126);
    std::vector<BYTE> d{static_cast<BYTE>(2 + 2 * units), 3};
    for (std::size_t i = 0; i < units; ++i) {
        d.push_back(static_cast<BYTE>(text[i] & 0xFF));
        d.push_back(static_cast<BYTE>(text[i] >> 8));
    }
    return d;
}

// The descriptor the device sends for (type, index, language), or nothing when it stalls.
std::optional<std::vector<BYTE>> DeviceDescriptor(const UsbData& usb, unsigned type, BYTE index, WORD language) {
    if (type == 1) return std::vector<BYTE>(usb.descriptor.begin(), usb.descriptor.end());
    if (type == 2) return std::vector<BYTE>{9, 2, 9, 0, 0, 1, 0, 0x80, 50};  // a bare configuration
    if (type != 3) return std::nullopt;
    if (index == 0) {
        const auto raw = usb.rawStrings.find({0, 0});
        if (raw != usb.rawStrings.end()) return raw->second;
        if (usb.languages.empty()) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(usb.languages.size(), 126);
        std::vector<BYTE> d{static_cast<BYTE>(2 + 2 * n), 3};
        for (std::size_t i = 0; i < n; ++i) {
            d.push_back(static_cast<BYTE>(usb.languages[i] & 0xFF));
            d.push_back(static_cast<BYTE>(usb.languages[i] >> 8));
        }
        return d;
    }
    const auto raw = usb.rawStrings.find({language, index});
    if (raw != usb.rawStrings.end()) return raw->second;
    const auto text = usb.strings.find({language, index});
    if (text == usb.strings.end()) return std::nullopt;
    return StringDescriptor(text->second);
}

void Malform(std::vector<BYTE>& d, FaultEffect effect) {
    if (d.size() < 2) d.resize(2, 0);
    switch (effect) {
        case FaultEffect::OddLength:
            if (d.size() % 2 == 0) {
                if (d.size() < 255)
                    d.push_back(0);
                else
                    d.pop_back();
            }
            d[0] = static_cast<BYTE>(d.size());
            break;
        case FaultEffect::WrongType: d[1] = 2; break;
        case FaultEffect::LengthMismatch:
            d[0] = static_cast<BYTE>(d.size() + 2 <= 255 ? d.size() + 2 : d.size() - 2);
            break;
        case FaultEffect::Fail:
        case FaultEffect::Hang:
        case FaultEffect::Delay: break;
    }
}

Answer DescriptorRequest(const Machine& m, const HubData& hub, const std::vector<BYTE>& in, std::size_t outSize,
                         std::optional<FaultEffect> effect) {
    if (in.size() < kDescriptorRequestHeader) return Error(ERROR_INVALID_PARAMETER);
    if (outSize < kDescriptorRequestHeader) return Error(ERROR_INSUFFICIENT_BUFFER);
    const auto port = static_cast<ULONG>(GetU32(&in[0]));
    if (!ValidPort(hub, port)) return Error(ERROR_INVALID_PARAMETER);
    const Node* device = DeviceOnPort(m, hub, port);
    if (device == nullptr || !device->usb) return Error(kErrorDeviceNotConnected);
    const unsigned wValue = GetU16(&in[6]);
    const auto language = static_cast<WORD>(GetU16(&in[8]));
    const unsigned wLength = GetU16(&in[10]);
    auto descriptor = DeviceDescriptor(*device->usb, wValue >> 8, static_cast<BYTE>(wValue & 0xFF), language);
    if (!descriptor) return Error(ERROR_GEN_FAILURE);  // the device stalled
    if (effect) Malform(*descriptor, *effect);
    const std::size_t n =
        std::min({descriptor->size(), static_cast<std::size_t>(wLength), outSize - kDescriptorRequestHeader});
    std::vector<BYTE> b(in.begin(), in.begin() + kDescriptorRequestHeader);
    b.insert(b.end(), descriptor->begin(), descriptor->begin() + static_cast<std::ptrdiff_t>(n));
    return Answer{ERROR_SUCCESS, std::move(b)};
}

bool IsPortRequest(DWORD code) {
    return code == platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION ||
           code == platform::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX ||
           code == platform::IOCTL_USB_GET_NODE_CONNECTION_NAME ||
           code == platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION;
}

// What CreateFile's name refers to: a present controller (by interface path) or hub (by name or
// hub-interface path), matched without regard to case as Windows' object names are.
const Node* OpenTarget(Machine& m, const std::u16string& name, HandleKind& kind) {
    if (!(name.size() > 4 && (name.compare(0, 4, u"\\\\?\\") == 0 || name.compare(0, 4, u"\\\\.\\") == 0)))
        return nullptr;
    const std::u16string rest = name.substr(4);
    auto strip = [](const std::u16string& path) {
        return path.size() > 4 && path.compare(0, 4, u"\\\\?\\") == 0 ? path.substr(4) : path;
    };
    for (const NodeId id : NodesNamedLocked(m, rest)) {
        const Node& n = m.nodes.at(id);
        if (!n.present) continue;
        if (n.kind == NodeKind::Controller && EqualsIgnoreAsciiCase(strip(n.controllerPath), rest)) {
            kind = HandleKind::Controller;
            return &n;
        }
        if (n.hub) {
            bool match = EqualsIgnoreAsciiCase(n.hub->name, rest);
            for (const auto& i : n.interfaces)
                match = match || (i.classGuid == kUsbHubInterface && EqualsIgnoreAsciiCase(strip(i.path), rest));
            if (match) {
                kind = HandleKind::Hub;
                return &n;
            }
        }
    }
    return nullptr;
}

// The node's recorded answer to the request, if it has one.
const RecordedAnswer* RecordedAnswerFor(const Node& node, DWORD code, const std::vector<BYTE>& input,
                                        std::size_t outSize) {
    for (const RecordedAnswer& a : node.answers) {
        if (a.code != code || a.outSize != outSize) continue;
        if (a.port && (input.size() < 4 || GetU32(input.data()) != *a.port)) continue;
        if (a.value && (input.size() < 8 || GetU16(&input[6]) != *a.value)) continue;
        if (a.index && (input.size() < 10 || GetU16(&input[8]) != *a.index)) continue;
        return &a;
    }
    return nullptr;
}

// The machine's own answer to a request on an open controller or hub (a recorded one, or a
// scripted one).
Answer Respond(const Machine& m, const FileHandle& file, DWORD code, const std::vector<BYTE>& input,
               std::size_t outSize, std::optional<FaultEffect> malform) {
    using namespace platform;
    if (m.ioctlResponder) {
        const sim::IoctlRequest request{file.node, code, input, static_cast<DWORD>(outSize)};
        if (std::optional<sim::IoctlAnswer> scripted = m.ioctlResponder(request)) {
            if (!scripted->success) return Error(scripted->error);
            Answer a;
            a.bytes = std::move(scripted->bytes);
            if (a.bytes.size() > outSize) a.bytes.resize(outSize);
            return a;
        }
    }
    const auto nodeIt = m.nodes.find(file.node);
    if (nodeIt == m.nodes.end() || !nodeIt->second.present) return Error(kErrorDeviceNotConnected);
    const Node& node = nodeIt->second;
    if (const RecordedAnswer* recorded = RecordedAnswerFor(node, code, input, outSize)) {
        if (!recorded->success) return Error(recorded->error);
        Answer a;
        a.bytes = recorded->bytes;
        if (a.bytes.size() > outSize) a.bytes.resize(outSize);
        return a;
    }

    const ULONG port = input.size() >= 4 ? static_cast<ULONG>(GetU32(input.data())) : 0;
    const bool portInput = input.size() >= 4;
    if (file.kind == HandleKind::Controller) {
        const auto rootHub = m.nodes.find(node.rootHub);
        if (code != IOCTL_USB_GET_ROOT_HUB_NAME) return Error(kErrorInvalidFunction);
        if (rootHub == m.nodes.end() || !rootHub->second.hub) return Error(kErrorDeviceNotConnected);
        return RootHubName(*rootHub->second.hub, outSize);
    }
    const HubData& hub = *node.hub;
    switch (code) {
        case IOCTL_USB_GET_NODE_INFORMATION: return NodeInformation(hub, outSize);
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
            return portInput ? ConnectionInformation(m, hub, port, code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                                                     outSize)
                             : Error(ERROR_INVALID_PARAMETER);
        case IOCTL_USB_GET_NODE_CONNECTION_NAME:
            return portInput ? ConnectionName(m, hub, port, outSize) : Error(ERROR_INVALID_PARAMETER);
        case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: return DescriptorRequest(m, hub, input, outSize, malform);
        default: return Error(kErrorInvalidFunction);
    }
}

// ---- Overlapped requests ----

// The status a completed request leaves in OVERLAPPED::Internal: 0 for success, the system's
// cancelled status, or (the machine's own convention) the error in the low bits below a marker.
constexpr std::uintptr_t kStatusSuccess = 0;
constexpr std::uintptr_t kStatusPending = 0x103;
constexpr std::uintptr_t kStatusCancelled = 0xC0000120;
constexpr std::uintptr_t kStatusErrorMarker = 0xE0000000;
constexpr DWORD kErrorNotFound = 1168;

DWORD ErrorOfStatus(std::uintptr_t status) {
    if (status == kStatusSuccess) return platform::ERROR_SUCCESS;
    if (status == kStatusCancelled) return platform::ERROR_OPERATION_ABORTED;
    if (status == kStatusPending) return platform::ERROR_IO_INCOMPLETE;
    return static_cast<DWORD>(status & 0x0FFFFFFF);
}

// Sets the event; notify false leaves waking the waiters to the caller (the bus, which wakes
// them once it has let go of the lock).
void SignalEvent(Machine& m, platform::HANDLE event, bool notify = true) {
    const auto it = m.events.find(reinterpret_cast<std::uintptr_t>(event));
    if (it != m.events.end()) it->second.signalled = true;
    if (notify) m.ioChanged.notify_all();
}

std::list<RunningRequest>::iterator FindRunning(Machine& m, std::uintptr_t file,
                                                const platform::OVERLAPPED* overlapped) {
    for (auto it = m.running.begin(); it != m.running.end(); ++it)
        if (it->file == file && it->overlapped == overlapped) return it;
    return m.running.end();
}

// Ends a running request: with its answer, written into the caller's buffers now, or as
// cancelled, writing nothing.
void Complete(Machine& m, std::list<RunningRequest>::iterator it, bool answered, bool notify = true) {
    RunningRequest& r = *it;
    if (answered) {
        ++m.ioCounts.answered;
        if (r.error == platform::ERROR_SUCCESS) {
            if (!r.bytes.empty()) std::memcpy(r.out, r.bytes.data(), r.bytes.size());
            r.overlapped->Internal = kStatusSuccess;
            r.overlapped->InternalHigh = r.bytes.size();
        } else {
            r.overlapped->Internal = kStatusErrorMarker | r.error;
            r.overlapped->InternalHigh = 0;
        }
    } else {
        ++m.ioCounts.aborted;
        r.overlapped->Internal = kStatusCancelled;
        r.overlapped->InternalHigh = 0;
    }
    const platform::HANDLE event = r.event;
    m.running.erase(it);
    SignalEvent(m, event, notify);
}

// The bus wakes a little late as every sleeping thread does; what is due within this much of
// the moment it wakes is completed with what is due already, instead of waking it again.
constexpr std::chrono::microseconds kBusTolerance{25};

// Completes every request that is due (lock held), noting in *completed whether one was; the
// earliest time one is due next.
std::optional<std::chrono::steady_clock::time_point> CompleteDue(Machine& m, bool* completed) {
    const auto now = std::chrono::steady_clock::now() + kBusTolerance;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m.running.begin(); it != m.running.end();) {
        const auto current = it++;
        const auto& answerDue = current->answerDue;
        const auto& cancelDue = current->cancelDue;
        const bool answerFirst = answerDue && (!cancelDue || *answerDue <= *cancelDue);
        const std::optional<std::chrono::steady_clock::time_point> due = answerFirst ? answerDue : cancelDue;
        if (!due) continue;
        if (*due <= now) {
            Complete(m, current, answerFirst, false);
            *completed = true;
            continue;
        }
        if (!next || *due < *next) next = due;
    }
    return next;
}

// The bus: one thread for the process that completes running requests when they are due,
// while no thread waits for I/O (which then does it itself, see WaitForIo). The waiters of what
// it completed are woken as it goes back to sleep.
void BusLoop() {
    Machine& m = M();
    std::unique_lock<CheckedMutex> lock(m.mutex);
    for (;;) {
        m.busAsleep = true;
        if (m.dueWatchers > 0) {
            m.busWakeAt.reset();
            m.busChanged.wait(lock);
            m.busAsleep = false;
            continue;
        }
        m.busAsleep = false;
        bool completed = false;
        const auto next = CompleteDue(m, &completed);
        if (completed) m.ioChanged.notify_all();
        m.busAsleep = true;
        m.busWakeAt = next;
        if (next)
            m.busChanged.wait_until(lock, *next);
        else
            m.busChanged.wait(lock);
        m.busAsleep = false;
    }
}

// A request is now due at due (lock held): whoever keeps the bus's time is woken if it would
// sleep past it.
void WakeBusBy(Machine& m, std::chrono::steady_clock::time_point due) {
    if (m.dueWatchers > 0) {
        m.ioChanged.notify_all();
        return;
    }
    if (!m.busAsleep || (m.busWakeAt && *m.busWakeAt <= due)) return;
    m.busWakeAt = due;
    m.busChanged.notify_all();
}

// Waits (lock held) until ready() holds, or until has passed (false then), completing on the
// way what falls due, as the bus does: the waiting thread keeps the bus's time itself instead of
// being woken by the bus thread for every completion.
template <typename Ready>
bool WaitForIo(Machine& m, std::unique_lock<CheckedMutex>& lock,
               std::optional<std::chrono::steady_clock::time_point> until, Ready ready) {
    ++m.dueWatchers;
    bool result = false;
    for (;;) {
        bool completed = false;
        const auto next = CompleteDue(m, &completed);
        if (completed) m.ioChanged.notify_all();
        if (ready()) {
            result = true;
            break;
        }
        if (until && *until <= std::chrono::steady_clock::now()) break;
        std::optional<std::chrono::steady_clock::time_point> wake = until;
        if (next && (!wake || *next < *wake)) wake = next;
        if (wake)
            m.ioChanged.wait_until(lock, *wake);
        else
            m.ioChanged.wait(lock);
    }
    if (--m.dueWatchers == 0) m.busChanged.notify_all();
    return result;
}

void StartRunning(Machine& m, RunningRequest request) {
    request.overlapped->Internal = kStatusPending;
    request.overlapped->InternalHigh = 0;
    const auto event = m.events.find(reinterpret_cast<std::uintptr_t>(request.event));
    if (event != m.events.end()) event->second.signalled = false;  // the system resets it at the start
    const std::optional<std::chrono::steady_clock::time_point> due = request.answerDue;
    m.running.push_back(std::move(request));
    ++m.ioCounts.pended;
    if (!m.busStarted) {
        m.busStarted = true;
        std::thread(BusLoop).detach();
    }
    if (due) WakeBusBy(m, *due);
}

// Cancels the running requests on file (only the one of overlapped, when given); returns how
// many were found. A cancellation with no delay completes the request at once.
std::size_t CancelRunning(Machine& m, std::uintptr_t file, const platform::OVERLAPPED* overlapped) {
    std::size_t found = 0;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m.running.begin(); it != m.running.end();) {
        const auto current = it++;
        if (current->file != file || (overlapped != nullptr && current->overlapped != overlapped)) continue;
        ++found;
        if (current->cancelled) continue;
        current->cancelled = true;
        ++m.ioCounts.cancelled;
        if (current->cancelDelay.count() <= 0) {
            Complete(m, current, false);
            continue;
        }
        current->cancelDue = now + current->cancelDelay;
        WakeBusBy(m, *current->cancelDue);
    }
    m.ioChanged.notify_all();
    return found;
}

// A synchronous caller of a stalled request: held for the delay, or until the hanging fault
// has been cleared, with the machine's lock released meanwhile.
void HoldCaller(Machine& m, std::unique_lock<CheckedMutex>& lock, const Fault& stall) {
    if (stall.effect == FaultEffect::Delay) {
        const std::chrono::milliseconds delay = stall.delay;
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
        return;
    }
    const Fault* fault = &stall;
    const auto stillThere = [&] {
        for (const auto& entry : m.faults)
            if (&entry.second.fault == fault) return true;
        return false;
    };
    while (stillThere()) m.ioChanged.wait_for(lock, std::chrono::milliseconds(20));
}

// The end of a wait of milliseconds from now; none for INFINITE.
std::optional<std::chrono::steady_clock::time_point> Until(DWORD milliseconds) {
    if (milliseconds == platform::INFINITE) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

platform::HANDLE Open(Op op, const std::u16string* name, DWORD disposition, DWORD flags) {
    using namespace platform;
    CallScope scope(op);
    Machine& m = M();
    HandleKind kind = HandleKind::Hub;
    const Node* target = name != nullptr ? OpenTarget(m, *name, kind) : nullptr;
    CallContext context;
    context.op = op;
    if (target != nullptr) context.node = target->id;
    if (const Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return INVALID_HANDLE_VALUE;
    }
    if (name == nullptr || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (target == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::uintptr_t value = NextHandleValue();
    m.files[value] = FileHandle{target->id, kind, *name, (flags & FILE_FLAG_OVERLAPPED) != 0};
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

}  // namespace dw::sim::detail

namespace dw::platform {

using namespace dw::sim::detail;
using dw::sim::Op;

HANDLE CreateFileW(const WCHAR* name, DWORD /*access*/, DWORD /*share*/, void* /*security*/, DWORD disposition,
                   DWORD flags, HANDLE /*templateFile*/) {
    std::u16string n;
    if (name != nullptr) n = name;
    return Open(Op::CreateFileW, name != nullptr ? &n : nullptr, disposition, flags);
}

HANDLE CreateFileA(const char* name, DWORD /*access*/, DWORD /*share*/, void* /*security*/, DWORD disposition,
                   DWORD flags, HANDLE /*templateFile*/) {
    // Device names are ASCII; other bytes are taken as Windows-1252 would read them in the
    // range that matters here (below 0x80 and 0xA0-0xFF).
    std::u16string n;
    if (name != nullptr)
        for (const char* p = name; *p != 0; ++p) n.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return Open(Op::CreateFileA, name != nullptr ? &n : nullptr, disposition, flags);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     OVERLAPPED* overlapped) {
    CallScope scope(Op::DeviceIoControl);
    scope.AddIoctl(code);
    Machine& m = M();
    if (returned != nullptr) *returned = 0;

    // Read the input first: the caller may pass the same buffer for both directions.
    std::vector<BYTE> input;
    if (in != nullptr && inSize > 0) {
        const auto* p = static_cast<const BYTE*>(in);
        input.assign(p, p + inSize);
    }
    const auto fileIt = m.files.find(reinterpret_cast<std::uintptr_t>(device));
    CallContext context;
    context.op = Op::DeviceIoControl;
    context.code = code;
    if (fileIt != m.files.end()) {
        context.node = fileIt->second.node;
        if (fileIt->second.kind == HandleKind::Hub && IsPortRequest(code) && input.size() >= 4)
            context.port = static_cast<ULONG>(GetU32(input.data()));
        if (fileIt->second.kind == HandleKind::Hub && code == IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION &&
            input.size() >= 12) {
            context.descriptorIndex = input[6];
            context.languageId = static_cast<WORD>(GetU16(&input[8]));
            context.stringDescriptor = input[7] == 3;
        }
    }
    std::optional<sim::FaultEffect> malform;
    const sim::Fault* stall = nullptr;
    if (const sim::Fault* f = MatchFault(m, context)) {
        if (f->effect == sim::FaultEffect::Fail) {
            SetLastError(f->error);
            return FALSE;
        }
        if (f->effect == sim::FaultEffect::Hang || f->effect == sim::FaultEffect::Delay)
            stall = f;
        else
            malform = f->effect;
    }
    if (fileIt == m.files.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (returned == nullptr && overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (out == nullptr && outSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool asynchronous = fileIt->second.overlapped && overlapped != nullptr;
    if (asynchronous && overlapped->hEvent != nullptr &&
        m.events.find(reinterpret_cast<std::uintptr_t>(overlapped->hEvent)) == m.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Answer answer = Respond(m, fileIt->second, code, input, outSize, malform);
    // The modelled cost of an overlapped request is spent on the bus, not on the calling thread:
    // the request completes once its device has served the requests before it and this one.
    const std::chrono::nanoseconds busCost =
        asynchronous && stall == nullptr ? scope.TakeCostForBus() : std::chrono::nanoseconds{0};

    if (busCost.count() > 0 || (stall != nullptr && asynchronous)) {
        // The request runs on: its answer, formed now, is written when it completes.
        RunningRequest request;
        request.file = fileIt->first;
        request.overlapped = overlapped;
        request.out = out;
        request.error = answer.error;
        request.bytes = answer.bytes;
        request.event = overlapped->hEvent;
        if (stall != nullptr) {
            if (stall->effect == sim::FaultEffect::Delay)
                request.answerDue = std::chrono::steady_clock::now() + stall->delay;
            request.cancelDelay = stall->cancelDelay;
        } else {
            // One request after another on its device: it starts when the one before has ended.
            const auto now = std::chrono::steady_clock::now();
            auto& free = m.busFree[{fileIt->second.node, context.port.value_or(0)}];
            free = (free > now ? free : now) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(busCost);
            request.answerDue = free;
        }
        StartRunning(m, std::move(request));
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (stall != nullptr) HoldCaller(m, scope.Lock(), *stall);

    if (answer.error != ERROR_SUCCESS) {
        SetLastError(answer.error);
        return FALSE;
    }
    if (!answer.bytes.empty()) std::memcpy(out, answer.bytes.data(), answer.bytes.size());
    if (returned != nullptr) *returned = static_cast<DWORD>(answer.bytes.size());
    if (asynchronous) {
        overlapped->Internal = kStatusSuccess;
        overlapped->InternalHigh = answer.bytes.size();
        SignalEvent(m, overlapped->hEvent);
    }
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    CallScope scope(Op::GetOverlappedResult);
    Machine& m = M();
    CallContext context;
    context.op = Op::GetOverlappedResult;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return FALSE;
    }
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto isRunning = [&] {
        return FindRunning(m, reinterpret_cast<std::uintptr_t>(file), overlapped) != m.running.end();
    };
    if (isRunning()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        WaitForIo(m, scope.Lock(), std::nullopt, [&] { return !isRunning(); });
    }
    if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    const DWORD error = ErrorOfStatus(overlapped->Internal);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
    CallScope scope(Op::CancelIoEx);
    Machine& m = M();
    const auto fileIt = m.files.find(reinterpret_cast<std::uintptr_t>(file));
    CallContext context;
    context.op = Op::CancelIoEx;
    if (fileIt != m.files.end()) context.node = fileIt->second.node;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return FALSE;
    }
    if (fileIt == m.files.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (CancelRunning(m, fileIt->first, overlapped) == 0) {
        SetLastError(kErrorNotFound);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState, const WCHAR* name) {
    CallScope scope(Op::CreateEventW);
    Machine& m = M();
    CallContext context;
    context.op = Op::CreateEventW;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return nullptr;
    }
    if (name != nullptr) {  // named events are not modelled
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::uintptr_t value = NextHandleValue();
    m.events[value] = EventObject{manualReset != FALSE, initialState != FALSE};
    return reinterpret_cast<HANDLE>(value);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    CallScope scope(Op::WaitForSingleObject);
    Machine& m = M();
    CallContext context;
    context.op = Op::WaitForSingleObject;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return WAIT_FAILED;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(handle);
    // The event may be closed by another thread while this one waits: that ends the wait as
    // failed, as waiting on a handle that went away does.
    const auto signalledOrGone = [&] {
        const auto it = m.events.find(key);
        return it == m.events.end() || it->second.signalled;
    };
    if (m.events.find(key) == m.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    WaitForIo(m, scope.Lock(), Until(milliseconds), signalledOrGone);
    const auto it = m.events.find(key);
    if (it == m.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (!it->second.signalled) return WAIT_TIMEOUT;
    if (!it->second.manualReset) it->second.signalled = false;
    return WAIT_OBJECT_0;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    CallScope scope(Op::WaitForMultipleObjects);
    Machine& m = M();
    CallContext context;
    context.op = Op::WaitForMultipleObjects;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return WAIT_FAILED;
    }
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::uintptr_t> keys;
    for (DWORD i = 0; i < count; ++i) keys.push_back(reinterpret_cast<std::uintptr_t>(handles[i]));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (m.events.find(keys[i]) == m.events.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of a list that names one event twice is refused, as Windows does.
        if (waitAll != FALSE && std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys[i]) !=
                                    keys.begin() + static_cast<std::ptrdiff_t>(i)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    // An event closed by another thread while this one waits ends the wait as failed.
    const auto gone = [&] {
        for (const std::uintptr_t key : keys)
            if (m.events.find(key) == m.events.end()) return true;
        return false;
    };
    const auto signalled = [&](std::uintptr_t key) { return m.events.find(key)->second.signalled; };
    const auto ready = [&] {
        if (gone()) return true;
        if (waitAll != FALSE) return std::all_of(keys.begin(), keys.end(), signalled);
        return std::any_of(keys.begin(), keys.end(), signalled);
    };
    WaitForIo(m, scope.Lock(), Until(milliseconds), ready);
    if (gone()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const auto take = [&](std::uintptr_t key) {
        EventObject& event = m.events.find(key)->second;
        if (!event.manualReset) event.signalled = false;
    };
    if (waitAll != FALSE) {
        if (!std::all_of(keys.begin(), keys.end(), signalled)) return WAIT_TIMEOUT;
        for (const std::uintptr_t key : keys) take(key);
        return WAIT_OBJECT_0;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!signalled(keys[i])) continue;
        take(keys[i]);
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    return WAIT_TIMEOUT;
}

BOOL SetEvent(HANDLE handle) {
    CallScope scope(Op::SetEvent);
    Machine& m = M();
    CallContext context;
    context.op = Op::SetEvent;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return FALSE;
    }
    const auto it = m.events.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == m.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    it->second.signalled = true;
    m.ioChanged.notify_all();
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    CallScope scope(Op::CloseHandle);
    Machine& m = M();
    const auto key = reinterpret_cast<std::uintptr_t>(handle);
    const auto it = m.files.find(key);
    CallContext context;
    context.op = Op::CloseHandle;
    if (it != m.files.end()) context.node = it->second.node;
    if (const sim::Fault* f = MatchFault(m, context)) {
        SetLastError(f->error);
        return FALSE;
    }
    if (it != m.files.end()) {
        // Closing a file cancels what is still running on it; the requests complete (and write
        // their buffers) as their cancellation completes, after the handle is gone.
        CancelRunning(m, key, nullptr);
        m.files.erase(it);
        return TRUE;
    }
    const auto event = m.events.find(key);
    if (event != m.events.end()) {
        m.events.erase(event);
        m.ioChanged.notify_all();
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

}  // namespace dw::platform

namespace dw::sim {

OverlappedCounts OverlappedRequestCounts() {
    std::lock_guard<CheckedMutex> lock(detail::M().mutex);
    const detail::IoCounts& c = detail::M().ioCounts;
    OverlappedCounts out;
    out.pended = c.pended;
    out.answered = c.answered;
    out.cancelled = c.cancelled;
    out.aborted = c.aborted;
    out.running = detail::M().running.size();
    return out;
}

std::size_t OpenEventCount() {
    std::lock_guard<CheckedMutex> lock(detail::M().mutex);
    return detail::M().events.size();
}

}  // namespace dw::sim
