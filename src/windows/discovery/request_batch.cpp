// Requests side by side: each lane's requests are sent one after another, up to
// kRequestsInFlight of them are in flight at once, and one thread waits for all of them
// together (WaitForMultipleObjects on their events and on the batch's wake event, which a stop
// signals), ending each as it completes or as its deadline passes.
#include <algorithm>
#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/request_batch.h"
#include "windows/discovery/request_blocks.h"
#include "platform/device_setup.h"

namespace dw::discovery {

namespace p = platform;
using Clock = std::chrono::steady_clock;
using detail::RequestBlock;
using detail::State;

struct BatchRequest {
    p::HANDLE device = nullptr;
    p::DWORD code = 0;
    std::vector<unsigned char> in;
    p::DWORD outSize = 0;
    std::chrono::milliseconds deadline{};
    RequestBatch::Done done;
};

struct BatchFlight {
    RequestLane lane;
    BatchRequest request;
    std::unique_ptr<RequestBlock> block;
    Clock::time_point sent{};
    Clock::time_point due{};
};

RequestBatch::RequestBatch() : wake_(p::CreateEventW(nullptr, p::TRUE, p::FALSE, nullptr)) {
    if (wake_.valid()) detail::RegisterWake(wake_.get());
}

RequestBatch::~RequestBatch() {
    // A batch left with requests in flight (its thread unwound by an exception) gives them up.
    for (std::unique_ptr<BatchFlight>& flight : flights_) {
        p::CancelIoEx(flight->block->device, &flight->block->overlapped);
        detail::Unregister(flight->block.get());
        detail::HandOver(std::move(flight->block));
    }
    // A stop no longer signals the wake event once it is closed, with the spare events, as the
    // members go.
    if (wake_.valid()) detail::UnregisterWake(wake_.get());
}

void RequestBatch::Send(RequestLane lane, p::HANDLE device, p::DWORD code, std::vector<unsigned char> in,
                        p::DWORD outSize, std::chrono::milliseconds deadline, Done done) {
    std::deque<BatchRequest>& queue = queued_[lane];
    queue.push_back(BatchRequest{device, code, std::move(in), outSize, deadline, std::move(done)});
    if (queue.size() == 1 && busy_.count(lane) == 0) ready_.push_back(lane);
}

void RequestBatch::Poll() {
    ReclaimCompletedRequests();
    do StartReady();
    while (WaitOnce(false));
}

void RequestBatch::Run() {
    ReclaimCompletedRequests();
    for (;;) {
        StartReady();
        if (flights_.empty()) {
            if (ready_.empty()) return;
            continue;
        }
        WaitOnce(true);
    }
}

EventHandle RequestBatch::TakeEvent() {
    if (!spareEvents_.empty()) {
        EventHandle event = std::move(spareEvents_.back());
        spareEvents_.pop_back();
        return event;
    }
    return EventHandle(p::CreateEventW(nullptr, p::TRUE, p::FALSE, nullptr));
}

void RequestBatch::StartReady() {
    while (flights_.size() < kRequestsInFlight && !ready_.empty()) {
        const RequestLane lane = ready_.front();
        ready_.pop_front();
        const auto queue = queued_.find(lane);
        if (queue == queued_.end() || queue->second.empty()) continue;
        BatchRequest request = std::move(queue->second.front());
        queue->second.pop_front();
        if (queue->second.empty()) queued_.erase(queue);
        Launch(lane, std::move(request));
    }
}

void RequestBatch::Launch(RequestLane lane, BatchRequest request) {
    busy_.insert(lane);
    auto flight = std::make_unique<BatchFlight>();
    flight->lane = lane;
    flight->sent = Clock::now();
    flight->due = flight->sent + request.deadline;
    const auto inSize = static_cast<p::DWORD>(request.in.size());
    flight->block = detail::NewBlock(request.device, request.in.data(), inSize, request.outSize);
    flight->request = std::move(request);
    RequestBlock* block = flight->block.get();
    if (block == nullptr) {
        Finish(std::move(flight), RequestResult{});
        return;
    }
    if (!block->AdoptEvent(TakeEvent()) || stopped_ || !detail::Register(block)) {
        Finish(std::move(flight), RequestResult{});
        return;
    }
    const BatchRequest& r = flight->request;
    p::DWORD returned = 0;
    if (p::DeviceIoControl(r.device, r.code, inSize > 0 ? block->buffer.get() : nullptr, inSize,
                           r.outSize > 0 ? block->buffer.get() : nullptr, r.outSize, &returned, &block->overlapped)) {
        detail::Unregister(block);
        RequestResult result;
        result.outcome = RequestOutcome::Answered;
        result.returned = std::min(returned, r.outSize);
        result.took = Clock::now() - flight->sent;
        Finish(std::move(flight), result);
        return;
    }
    if (p::GetLastError() != p::ERROR_IO_PENDING) {
        const p::DWORD error = p::GetLastError();
        detail::Unregister(block);
        RequestResult result;
        result.took = Clock::now() - flight->sent;
        p::SetLastError(error);
        Finish(std::move(flight), result);
        return;
    }
    if (detail::CancelAsked(block)) p::CancelIoEx(r.device, &block->overlapped);
    flights_.push_back(std::move(flight));
}

// Waits (or, without wait, only looks) until one request has completed, a deadline has passed
// or a stop has come, and ends what that allows; true when something ended.
bool RequestBatch::WaitOnce(bool wait) {
    if (flights_.empty()) return false;
    const std::size_t before = flights_.size();
    std::vector<p::HANDLE> handles;
    handles.reserve(flights_.size() + 1);
    for (const std::unique_ptr<BatchFlight>& flight : flights_) handles.push_back(flight->block->overlapped.hEvent);
    const bool watchStop = wake_.valid() && !stopped_;
    if (watchStop) handles.push_back(wake_.get());
    p::DWORD timeout = 0;
    if (wait) {
        Clock::time_point first = flights_.front()->due;
        for (const std::unique_ptr<BatchFlight>& flight : flights_) first = std::min(first, flight->due);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
        // Rounded up: waking before the deadline would only mean waiting again.
        timeout = left.count() <= 0 ? 0 : static_cast<p::DWORD>(left.count() + 1);
    }
    const p::DWORD woken =
        p::WaitForMultipleObjects(static_cast<p::DWORD>(handles.size()), handles.data(), p::FALSE, timeout);
    if (woken < p::WAIT_OBJECT_0 + flights_.size()) {
        End(woken - p::WAIT_OBJECT_0);
    } else if (woken == p::WAIT_OBJECT_0 + flights_.size() && watchStop) {
        // A stop: every request it cancelled ends now, answered or not, and the batch sends
        // nothing more.
        stopped_ = true;
        for (std::size_t i = flights_.size(); i-- > 0;)
            if (detail::CancelAsked(flights_[i]->block.get())) GiveUp(i);
    } else if (woken == p::WAIT_FAILED) {
        // Nothing can be waited for: what is in flight is given up rather than waited on blind.
        DW_LOG(Warn, "discovery", "waiting for ", flights_.size(), " requests failed (error ", Hex{p::GetLastError()},
               "): they are given up");
        for (std::size_t i = flights_.size(); i-- > 0;) GiveUp(i);
        return true;
    }
    EndDue();
    return flights_.size() != before;
}

// Ends the requests whose deadline has passed: answered if they completed meanwhile, else
// given up.
void RequestBatch::EndDue() {
    const Clock::time_point now = Clock::now();
    for (std::size_t i = flights_.size(); i-- > 0;) {
        if (flights_[i]->due > now) continue;
        p::DWORD returned = 0;
        if (detail::StateOf(*flights_[i]->block, &returned) == State::Running)
            GiveUp(i);
        else
            End(i);
    }
}

void RequestBatch::End(std::size_t index) {
    // Signalled with the success status in its OVERLAPPED, the request has completed with its
    // count there too (the system writes both before it signals); any other status is read
    // through GetOverlappedResult.
    const p::OVERLAPPED& overlapped = flights_[index]->block->overlapped;
    p::DWORD returned = static_cast<p::DWORD>(overlapped.InternalHigh);
    const State state =
        overlapped.Internal == 0 ? State::Succeeded : detail::StateOf(*flights_[index]->block, &returned);
    if (state == State::Running) return;  // signalled early: its wait goes on
    const p::DWORD error = state == State::Succeeded ? 0 : p::GetLastError();
    std::unique_ptr<BatchFlight> flight = std::move(flights_[index]);
    flights_.erase(flights_.begin() + static_cast<std::ptrdiff_t>(index));
    detail::Unregister(flight->block.get());
    RequestResult result;
    result.took = Clock::now() - flight->sent;
    if (state == State::Succeeded) {
        result.outcome = RequestOutcome::Answered;
        result.returned = std::min(returned, flight->request.outSize);
    } else if (error == p::ERROR_OPERATION_ABORTED) {
        result.outcome = RequestOutcome::TimedOut;  // cancelled by a stop
    }
    p::SetLastError(error);
    Finish(std::move(flight), result);
}

void RequestBatch::GiveUp(std::size_t index) {
    std::unique_ptr<BatchFlight> flight = std::move(flights_[index]);
    flights_.erase(flights_.begin() + static_cast<std::ptrdiff_t>(index));
    p::CancelIoEx(flight->block->device, &flight->block->overlapped);
    detail::Unregister(flight->block.get());
    // The system may still write the buffer and signal the event: both stay with the request.
    detail::HandOver(std::move(flight->block));
    RequestResult result;
    result.outcome = RequestOutcome::TimedOut;
    result.took = Clock::now() - flight->sent;
    Finish(std::move(flight), result);
}

void RequestBatch::Finish(std::unique_ptr<BatchFlight> flight, const RequestResult& result) {
    const p::DWORD error = result.answered() ? 0 : p::GetLastError();
    const BatchRequest& r = flight->request;
    detail::LogOutcome(r.device, r.code, r.in.data(), static_cast<p::DWORD>(r.in.size()), result, error);
    const unsigned char* answer = nullptr;
    if (flight->block) {
        answer = flight->block->buffer.get();
        EventHandle event = flight->block->TakeEvent();
        if (event.valid()) spareEvents_.push_back(std::move(event));
    }
    LaneFree(flight->lane);
    const RequestBatch::Done done = std::move(flight->request.done);
    if (done) done(result, answer);
}

void RequestBatch::LaneFree(RequestLane lane) {
    busy_.erase(lane);
    if (queued_.count(lane) != 0) ready_.push_back(lane);
}

}  // namespace dw::discovery
