// The one way discovery sends a request to a host controller or hub: overlapped, on a handle
// opened with FILE_FLAG_OVERLAPPED, waiting at most kHubRequestDeadline for the answer. A
// request that has not completed by then is cancelled and counts as failed; one that a device
// never lets go of, even when cancelled, is abandoned with its buffers and event, which stay
// allocated for the rest of the process since the system may still write them.
//
// Every request in flight is listed process-wide, so that a stop can cancel them all at once
// (CancelRequestsInFlight) instead of waiting for each deadline.
#pragma once

#include <chrono>
#include <string>

#include "platform/win_types.h"

namespace dw::discovery {

// How long one hub or controller request may take. A device that has not answered by then
// (broken firmware, stuck in reset, a misbehaving hub port) is taken as not answering.
constexpr std::chrono::milliseconds kHubRequestDeadline{1000};
// How long a cancelled request is given to complete before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{250};

enum class RequestOutcome {
    Answered,  // completed with success; the answer is in the caller's buffer
    Failed,    // completed with an error, or could not be sent
    TimedOut,  // not completed within the deadline (or cancelled by a stop): cancelled
};

struct RequestResult {
    RequestOutcome outcome = RequestOutcome::Failed;
    platform::DWORD returned = 0;  // bytes of the answer (Answered only)
    bool answered() const noexcept { return outcome == RequestOutcome::Answered; }
    bool timedOut() const noexcept { return outcome == RequestOutcome::TimedOut; }
};

// Sends code to the open controller or hub with inSize bytes of in and room for outSize bytes
// of answer, and waits at most the deadline. The request works on a buffer of its own; on
// Answered the answer (returned bytes) is copied into out. in and out may be the same buffer,
// and neither is touched by the system after this returns.
RequestResult SendHubRequest(platform::HANDLE device, platform::DWORD code, const void* in, platform::DWORD inSize,
                             void* out, platform::DWORD outSize);

// Cancels every request in flight (the waiting callers return at once when the system
// completes the cancellation) and makes every later request fail at once without being sent,
// until AllowRequests. For a stop, before it waits for the thread that may be reading.
void CancelRequestsInFlight();

// Lets requests be sent again (a start calls it before it reads anything).
void AllowRequests();

// In the child of fork(): the requests in flight belong to threads that stayed in the parent.
// Forgets them (a cancellation would signal what those threads waited on) and every target
// name, without touching them: a fresh registry over the old one.
void ForgetRequestsAfterFork() noexcept;

// What an open controller or hub is called, for the diagnostic lines of failed requests. Kept
// only while the diagnostic channel is on; forgotten when the handle is closed.
void NameRequestTarget(platform::HANDLE device, const std::string& name);
void ForgetRequestTarget(platform::HANDLE device) noexcept;

}  // namespace dw::discovery
