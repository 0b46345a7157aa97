// Requests sent side by side from one thread: up to kRequestsInFlight of them in flight at
// once, one at a time on each lane (a controller or hub, or one port of a hub: the device on it),
// waited for together (overlapped_requests.h has the rules every request follows).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "platform/win_types.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/platform_handles.h"

namespace dw::discovery {

// What a batch sends one request at a time on: a controller or hub (port 0) or one port of a
// hub, that is the device on it. device is any address that stands for the controller or hub
// for the batch's life.
struct RequestLane {
    const void* device = nullptr;
    platform::ULONG port = 0;
    bool operator<(const RequestLane& other) const {
        return std::tie(device, port) < std::tie(other.device, other.port);
    }
};

struct BatchRequest;
struct BatchFlight;

// Requests sent side by side from one thread: at most kRequestsInFlight in flight, one at a
// time on each lane, started in the order their lanes became free. Each ends in its done
// function, called on the thread that runs the batch with the answer's bytes (valid for the
// call), which may send more. Not for use by two threads.
class RequestBatch {
public:
    using Done = std::function<void(const RequestResult& result, const unsigned char* answer)>;

    RequestBatch();
    ~RequestBatch();  // what is still in flight is cancelled; nothing is reported of it
    RequestBatch(const RequestBatch&) = delete;
    RequestBatch& operator=(const RequestBatch&) = delete;

    // Queues a request: code to device with in as input and room for outSize bytes of answer,
    // waiting at most deadline once it is sent. Nothing is sent before Poll or Run.
    void Send(RequestLane lane, platform::HANDLE device, platform::DWORD code, std::vector<unsigned char> in,
              platform::DWORD outSize, std::chrono::milliseconds deadline, Done done);
    // Sends what may be sent and ends what has completed, without waiting.
    void Poll();
    // Until every request sent, those the done functions send included, has ended.
    void Run();

private:
    void StartReady();
    void Launch(RequestLane lane, BatchRequest request);
    bool WaitOnce(bool wait);
    void EndDue();
    void End(std::size_t flight);
    void GiveUp(std::size_t flight);
    void Finish(std::unique_ptr<BatchFlight> flight, const RequestResult& result);
    void LaneFree(RequestLane lane);
    EventHandle TakeEvent();

    std::map<RequestLane, std::deque<BatchRequest>> queued_;
    std::set<RequestLane> busy_;
    std::deque<RequestLane> ready_;
    std::vector<std::unique_ptr<BatchFlight>> flights_;
    std::vector<EventHandle> spareEvents_;
    EventHandle wake_;      // signalled by a stop
    bool stopped_ = false;  // a stop came: nothing more is sent
};

}  // namespace dw::discovery
