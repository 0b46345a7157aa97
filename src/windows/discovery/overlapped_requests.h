// The one way discovery sends a request to a host controller or hub: overlapped, on a handle
// opened with FILE_FLAG_OVERLAPPED, waiting at most a deadline (kHubRequestDeadline unless the
// caller gives less) for the answer. A request that has not completed by then is cancelled and
// counts as timed out. Its buffer, OVERLAPPED and event belong to the request, not to the
// caller, since the system may still write them until the request completes: they are kept
// until then and reclaimed once it has (ReclaimCompletedRequests, which every request, start
// and stop runs); only a request whose completion never comes keeps them for good.
//
// Requests go one at a time (SendHubRequest, which waits for its answer) or side by side
// (RequestBatch, request_batch.h: up to kRequestsInFlight at once, one at a time on each lane,
// waited for together). Every request in flight is listed process-wide, so that a stop can cancel them
// all at once (CancelRequestsInFlight) instead of waiting for each deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/unique_handle.h"
#include "platform/win_types.h"

namespace dw::discovery {

// How long one hub or controller request may take. A device that has not answered by then
// (broken firmware, stuck in reset, a misbehaving hub port) is taken as not answering.
constexpr std::chrono::milliseconds kHubRequestDeadline{1000};
// A cancelled request whose completion has not come this long after its cancellation is
// reported as abandoned (its memory stays until it completes).
constexpr std::chrono::milliseconds kCancelGrace{250};
// The most requests one batch has in flight at once. A device serves one control transfer at
// a time, so the requests of different devices are what run side by side; 32 keeps a start of
// hundreds of devices near the time of its slowest chains without flooding the host
// controllers' schedules.
constexpr std::size_t kRequestsInFlight = 32;

enum class RequestOutcome {
    Answered,  // completed with success; the answer is in the caller's buffer
    Failed,    // completed with an error, or could not be sent
    TimedOut,  // not completed within the deadline (or cancelled by a stop): cancelled
};

struct RequestResult {
    RequestOutcome outcome = RequestOutcome::Failed;
    platform::DWORD returned = 0;                // bytes of the answer (Answered only)
    std::chrono::steady_clock::duration took{};  // from the send to the end of the wait
    bool answered() const noexcept { return outcome == RequestOutcome::Answered; }
    bool timedOut() const noexcept { return outcome == RequestOutcome::TimedOut; }
};

// Sends code to the open controller or hub with inSize bytes of in and room for outSize bytes
// of answer, and waits at most deadline. The request works on a buffer of its own; on Answered
// the answer (returned bytes) is copied into out. in and out may be the same buffer, and
// neither is touched by the system after this returns.
RequestResult SendHubRequest(platform::HANDLE device, platform::DWORD code, const void* in, platform::DWORD inSize,
                             void* out, platform::DWORD outSize,
                             std::chrono::milliseconds deadline = kHubRequestDeadline);

// Cancels every request in flight (the waiting callers return at once when the system
// completes the cancellation, a batch at once) and makes every later request fail at once
// without being sent, until AllowRequests. For a stop, before it waits for the thread that may
// be reading.
void CancelRequestsInFlight();

// Lets requests be sent again (a start calls it before it reads anything).
void AllowRequests();

// In the child of fork(): the requests in flight belong to threads that stayed in the parent.
// Forgets them (a cancellation would signal what those threads waited on) and every target
// name, without touching them: a fresh registry over the old one.
void ForgetRequestsAfterFork() noexcept;

// Frees the buffers, OVERLAPPEDs and events of cancelled requests that have completed since
// they were given up on.
void ReclaimCompletedRequests();

// What an open controller or hub is called, for the diagnostic lines of failed requests. Kept
// only while the diagnostic channel is on; forgotten when the handle is closed.
void NameRequestTarget(platform::HANDLE device, const std::string& name);
void ForgetRequestTarget(platform::HANDLE device) noexcept;

// An open controller or hub from CreateFileW or CreateFileA, which requests are sent to; invalid
// when the open failed. Its name is forgotten just before it is closed.
struct RequestTargetTraits {
    using Handle = platform::HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool Valid(Handle device) noexcept { return device != nullptr && device != platform::INVALID_HANDLE_VALUE; }
    static void Close(Handle device) noexcept;
};
using DeviceHandle = UniqueHandle<RequestTargetTraits>;

}  // namespace dw::discovery
