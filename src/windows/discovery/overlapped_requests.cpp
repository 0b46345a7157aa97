#include "windows/discovery/overlapped_requests.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "base/thread_annotations.h"
#include "windows/discovery/request_blocks.h"
#include "platform/device_setup.h"

namespace dw::discovery {
namespace {

namespace p = platform;
using Clock = std::chrono::steady_clock;
using detail::RequestBlock;
using detail::State;

// The requests in flight, the batches' wake events and the cancelled requests not yet
// reclaimed, process-wide. Cancelled blocks stay reachable until their request completes: it
// may still write them.
struct InFlight {
    RequestBlock* block;
    // A stop asked for its cancellation (it may have asked before the request was sent, when
    // there was nothing to cancel yet).
    bool cancelAsked;
};

struct Registry {
    CheckedMutex mutex;
    std::vector<InFlight> inFlight DW_GUARDED_BY(mutex);
    std::vector<p::HANDLE> wakes DW_GUARDED_BY(mutex);
    std::vector<std::unique_ptr<RequestBlock>> givenUp DW_GUARDED_BY(mutex);
    bool refusing DW_GUARDED_BY(mutex) = false;
};

Registry& Requests() {
    static NeverDestroyed<Registry> registry;
    return *registry;
}

p::DWORD Milliseconds(std::chrono::milliseconds duration) { return static_cast<p::DWORD>(duration.count()); }

// The names of open controllers and hubs, while the diagnostic channel is on. Never destroyed:
// the watcher may still read a device as the process ends.
struct TargetNames {
    CheckedMutex mutex;
    std::map<p::HANDLE, std::string> names;
};
TargetNames& Targets() {
    static NeverDestroyed<TargetNames> targets;
    return *targets;
}

std::string TargetName(p::HANDLE device) {
    TargetNames& t = Targets();
    std::lock_guard<CheckedMutex> lock(t.mutex);
    const auto it = t.names.find(device);
    return it == t.names.end() ? std::string("an open controller or hub") : it->second;
}

std::uint32_t LoadU32(const void* in, p::DWORD inSize, std::size_t offset) {
    if (in == nullptr || inSize < offset + 4) return 0;
    const auto* bytes = static_cast<const unsigned char*>(in) + offset;
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<std::uint32_t>(bytes[3])
                                                                                       << 24;
}

// What a request asks for, in words: its kind and, from its input, the port and the string.
std::string RequestText(p::DWORD code, const void* in, p::DWORD inSize) {
    const std::uint32_t port = LoadU32(in, inSize, 0);
    switch (code) {
        case p::IOCTL_USB_GET_NODE_INFORMATION: return inSize == 0 ? "root hub name" : "node information";
        case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
            return LogText("connection information (EX) of port ", port);
        case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: return LogText("connection information of port ", port);
        case p::IOCTL_USB_GET_NODE_CONNECTION_NAME: return LogText("hub name on port ", port);
        case p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
            const std::uint32_t value = LoadU32(in, inSize, 4) >> 16;         // wValue
            const std::uint32_t language = LoadU32(in, inSize, 8) & 0xFFFFu;  // wIndex
            const std::uint32_t index = value & 0xFFu;
            if (index == 0) return LogText("language list of the device on port ", port);
            return LogText("string ", index, " (language ", Hex{language}, ") of the device on port ", port);
        }
        default: return LogText("request ", Hex{code});
    }
}

// Frees the given-up blocks whose request has completed (lock held); returns the devices of
// those whose cancellation has not completed within the grace, once each, to be reported once
// the lock is let go.
std::vector<p::HANDLE> ReclaimLocked(Registry& r) DW_REQUIRES(r.mutex) {
    const Clock::time_point now = Clock::now();
    std::vector<p::HANDLE> abandoned;
    for (auto it = r.givenUp.begin(); it != r.givenUp.end();) {
        RequestBlock& block = **it;
        p::DWORD returned = 0;
        if (detail::StateOf(block, &returned) != State::Running) {
            it = r.givenUp.erase(it);  // its event closed with it
            continue;
        }
        if (!block.reportedAbandoned && now - block.givenUp >= kCancelGrace) {
            block.reportedAbandoned = true;
            abandoned.push_back(block.device);
        }
        ++it;
    }
    return abandoned;
}

void ReportAbandoned(const std::vector<p::HANDLE>& devices) {
    for (const p::HANDLE device : devices)
        DW_LOG(Warn, "discovery", "a cancelled request to ", TargetName(device), " has not completed after ",
               kCancelGrace.count(), " ms: its memory is kept until it does");
}

RequestResult Send(p::HANDLE device, p::DWORD code, const void* in, p::DWORD inSize, void* out, p::DWORD outSize,
                   std::chrono::milliseconds deadline);

}  // namespace

void RequestTargetTraits::Close(p::HANDLE device) noexcept {
    ForgetRequestTarget(device);
    p::CloseHandle(device);
}

namespace detail {

std::unique_ptr<RequestBlock> NewBlock(p::HANDLE device, const void* in, p::DWORD inSize, p::DWORD outSize) {
    std::unique_ptr<RequestBlock> block(new (std::nothrow) RequestBlock);
    if (!block) return block;
    const std::size_t bufferSize = std::max<std::size_t>({inSize, outSize, 1});
    block->buffer.reset(new (std::nothrow) unsigned char[bufferSize]());
    if (!block->buffer) return nullptr;
    if (in != nullptr && inSize > 0) std::memcpy(block->buffer.get(), in, inSize);
    block->device = device;
    return block;
}

bool Register(RequestBlock* block) {
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    if (r.refusing) return false;
    r.inFlight.push_back(InFlight{block, false});
    return true;
}

void Unregister(RequestBlock* block) {
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    r.inFlight.erase(std::remove_if(r.inFlight.begin(), r.inFlight.end(),
                                    [block](const InFlight& flight) { return flight.block == block; }),
                     r.inFlight.end());
}

bool CancelAsked(RequestBlock* block) {
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    return std::any_of(r.inFlight.begin(), r.inFlight.end(),
                       [block](const InFlight& flight) { return flight.block == block && flight.cancelAsked; });
}

void RegisterWake(p::HANDLE wake) {
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    r.wakes.push_back(wake);
}

void UnregisterWake(p::HANDLE wake) {
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    r.wakes.erase(std::remove(r.wakes.begin(), r.wakes.end(), wake), r.wakes.end());
}

State StateOf(RequestBlock& block, p::DWORD* returned) {
    if (p::GetOverlappedResult(block.device, &block.overlapped, returned, p::FALSE)) return State::Succeeded;
    return p::GetLastError() == p::ERROR_IO_INCOMPLETE ? State::Running : State::Failed;
}

void HandOver(std::unique_ptr<RequestBlock> block) {
    block->givenUp = Clock::now();
    Registry& r = Requests();
    CheckedLock lock(r.mutex);
    r.givenUp.push_back(std::move(block));
}

void LogOutcome(p::HANDLE device, p::DWORD code, const void* in, p::DWORD inSize, const RequestResult& result,
                p::DWORD error) {
    if (result.timedOut()) {
        DW_LOG(Warn, "discovery", RequestText(code, in, inSize), " to ", TargetName(device), ": no answer within ",
               std::chrono::duration_cast<std::chrono::milliseconds>(result.took).count(), " ms, cancelled");
    } else if (!result.answered()) {
        DW_LOG(Warn, "discovery", RequestText(code, in, inSize), " to ", TargetName(device), " failed (error ",
               Hex{error}, ")");
    } else {
        DW_LOG(Debug, "discovery", RequestText(code, in, inSize), " to ", TargetName(device), ": ", result.returned,
               " bytes");
    }
}

}  // namespace detail

RequestResult SendHubRequest(p::HANDLE device, p::DWORD code, const void* in, p::DWORD inSize, void* out,
                             p::DWORD outSize, std::chrono::milliseconds deadline) {
    ReclaimCompletedRequests();
    const RequestResult result = Send(device, code, in, inSize, out, outSize, deadline);
    detail::LogOutcome(device, code, in, inSize, result, result.answered() ? 0 : p::GetLastError());
    return result;
}

void NameRequestTarget(p::HANDLE device, const std::string& name) {
    if (!LogEnabled(LogLevel::Warn)) return;
    TargetNames& t = Targets();
    std::lock_guard<CheckedMutex> lock(t.mutex);
    t.names[device] = name;
}

void ForgetRequestTarget(p::HANDLE device) noexcept {
    if (!LogEnabled(LogLevel::Warn)) return;
    try {
        TargetNames& t = Targets();
        std::lock_guard<CheckedMutex> lock(t.mutex);
        t.names.erase(device);
    } catch (...) {
        // A name left behind is overwritten when the handle value comes back.
    }
}

namespace {

// How one sent request ended: its state (still running only when its cancellation has not
// completed), the bytes it returned, and whether it was cancelled (at its deadline or by a
// stop).
struct Ending {
    State state = State::Failed;
    p::DWORD returned = 0;
    bool cancelled = false;
};

// Sends the request of block to device and waits for it at most deadline; one still running then
// is cancelled. The last error is the request's when it did not succeed.
Ending Exchange(p::HANDLE device, p::DWORD code, RequestBlock& block, p::DWORD inSize, p::DWORD outSize,
                std::chrono::milliseconds deadline) {
    Ending ending;
    unsigned char* const buffer = block.buffer.get();
    if (p::DeviceIoControl(device, code, inSize > 0 ? buffer : nullptr, inSize, outSize > 0 ? buffer : nullptr, outSize,
                           &ending.returned, &block.overlapped)) {
        ending.state = State::Succeeded;
        return ending;
    }
    if (p::GetLastError() != p::ERROR_IO_PENDING) return ending;
    if (detail::CancelAsked(&block)) p::CancelIoEx(device, &block.overlapped);
    p::WaitForSingleObject(block.overlapped.hEvent, Milliseconds(deadline));
    ending.state = detail::StateOf(block, &ending.returned);
    if (ending.state == State::Running) {
        ending.cancelled = true;
        p::CancelIoEx(device, &block.overlapped);
    } else if (ending.state == State::Failed && p::GetLastError() == p::ERROR_OPERATION_ABORTED) {
        ending.cancelled = true;  // by a stop
    }
    return ending;
}

RequestResult Send(p::HANDLE device, p::DWORD code, const void* in, p::DWORD inSize, void* out, p::DWORD outSize,
                   std::chrono::milliseconds deadline) {
    RequestResult result;
    const Clock::time_point sent = Clock::now();
    std::unique_ptr<RequestBlock> block = detail::NewBlock(device, in, inSize, outSize);
    if (!block || !block->AdoptEvent(EventHandle(p::CreateEventW(nullptr, p::TRUE, p::FALSE, nullptr))) ||
        !detail::Register(block.get()))
        return result;

    const Ending ending = Exchange(device, code, *block, inSize, outSize, deadline);
    const p::DWORD error = ending.state == State::Succeeded ? 0 : p::GetLastError();
    result.took = Clock::now() - sent;
    detail::Unregister(block.get());
    if (ending.state == State::Running) {
        // The cancellation has not completed: the system may still write the buffer and the
        // OVERLAPPED and signal the event, so they stay until it has.
        detail::HandOver(std::move(block));
        result.outcome = RequestOutcome::TimedOut;
    } else if (ending.cancelled) {
        result.outcome = RequestOutcome::TimedOut;
    } else if (ending.state == State::Succeeded) {
        const p::DWORD got = std::min(ending.returned, outSize);
        if (got > 0 && out != nullptr) std::memcpy(out, block->buffer.get(), got);
        result.outcome = RequestOutcome::Answered;
        result.returned = got;
    }
    block.reset();  // the event is closed before the request's error is set again
    p::SetLastError(error);
    return result;
}

}  // namespace

void CancelRequestsInFlight() {
    Registry& r = Requests();
    std::vector<p::HANDLE> abandoned;
    {
        CheckedLock lock(r.mutex);
        r.refusing = true;
        for (InFlight& flight : r.inFlight) {
            flight.cancelAsked = true;
            // Nothing to cancel yet when the request has not been sent: its sender sees the mark
            // and cancels it itself.
            p::CancelIoEx(flight.block->device, &flight.block->overlapped);
        }
        // A batch waiting on its requests stops waiting now, whatever its requests do.
        for (const p::HANDLE wake : r.wakes) p::SetEvent(wake);
        abandoned = ReclaimLocked(r);
    }
    ReportAbandoned(abandoned);
}

void ForgetRequestsAfterFork() noexcept {
    new (&Requests()) Registry();
    new (&Targets()) TargetNames();
}

void AllowRequests() {
    Registry& r = Requests();
    std::vector<p::HANDLE> abandoned;
    {
        CheckedLock lock(r.mutex);
        r.refusing = false;
        abandoned = ReclaimLocked(r);
    }
    ReportAbandoned(abandoned);
}

void ReclaimCompletedRequests() {
    Registry& r = Requests();
    std::vector<p::HANDLE> abandoned;
    {
        CheckedLock lock(r.mutex);
        if (r.givenUp.empty()) return;
        abandoned = ReclaimLocked(r);
    }
    ReportAbandoned(abandoned);
}

}  // namespace dw::discovery
