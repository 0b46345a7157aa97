// What the two ways of sending hub requests share (overlapped_requests.cpp, request_batch.cpp): the
// memory one overlapped request owns, the process-wide list of requests in flight that a stop
// cancels, and the cancelled requests kept until they complete. Discovery's own; included by
// nothing else.
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include "platform/device_setup.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/platform_handles.h"

namespace dw::discovery::detail {

// Everything the system may still use while a request runs: the OVERLAPPED with the request's
// event, and its buffer. It belongs to the request, not to the caller, so that a request the
// caller gave up on writes into memory that is still there; its event is closed with it.
struct RequestBlock {
    platform::OVERLAPPED overlapped{};
    std::unique_ptr<unsigned char[]> buffer;
    platform::HANDLE device = nullptr;
    std::chrono::steady_clock::time_point givenUp{};
    bool reportedAbandoned = false;

    // The OVERLAPPED's event from now on; false when it is none (its creation failed).
    bool AdoptEvent(EventHandle created) noexcept {
        event_ = std::move(created);
        overlapped.hEvent = event_.get();
        return event_.valid();
    }
    // Gives the event up (a batch keeps it for its next request).
    EventHandle TakeEvent() noexcept {
        overlapped.hEvent = nullptr;
        return std::move(event_);
    }

private:
    EventHandle event_;
};

// A block with a zeroed buffer of max(inSize, outSize, 1) bytes holding the input, for device;
// null when memory runs short.
std::unique_ptr<RequestBlock> NewBlock(platform::HANDLE device, const void* in, platform::DWORD inSize,
                                       platform::DWORD outSize);

// Lists the block as in flight; false when requests are refused.
bool Register(RequestBlock* block);
void Unregister(RequestBlock* block);
// Whether a stop asked for this request's cancellation while it was listed in flight (it may
// have asked before the request was sent, when there was nothing to cancel yet).
bool CancelAsked(RequestBlock* block);

// A batch's event that a stop signals, so that the batch stops waiting at once.
void RegisterWake(platform::HANDLE wake);
void UnregisterWake(platform::HANDLE wake);

// The request's state now: completed with success (bytes in *returned), completed with an
// error (the last error tells which), or still running.
enum class State { Succeeded, Failed, Running };
State StateOf(RequestBlock& block, platform::DWORD* returned);

// Takes over a request that was given up on (cancelled, not necessarily completed), with its
// event: kept until it completes, then freed by ReclaimCompletedRequests. It must no longer be
// listed as in flight.
void HandOver(std::unique_ptr<RequestBlock> block);

// The diagnostic line of a request that ended.
void LogOutcome(platform::HANDLE device, platform::DWORD code, const void* in, platform::DWORD inSize,
                const RequestResult& result, platform::DWORD error);

}  // namespace dw::discovery::detail
