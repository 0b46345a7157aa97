// Where the requests to one controller, hub or hub port go, and how they are accounted. A line
// sends at once and waits for each answer (SendHubRequest), or queues into a batch of requests
// sent side by side, on the lane of its device. A line accounted in a read's ledger gives each
// request the deadline the ledger gives the device and tells the ledger of every answer; a
// device the ledger takes as silent is sent nothing, its requests failing at once. A line
// without an account sends with the plain deadline.
#pragma once

#include <vector>

#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/request_batch.h"
#include "windows/discovery/silent_devices.h"
#include "platform/win_types.h"

namespace dw::discovery {

class RequestLine {
public:
    // At once: each request waits for its answer before the call returns; without an account
    // or accounted in account (a read's, which outlives the requests).
    explicit RequestLine(platform::HANDLE device) noexcept : device_(device) {}
    RequestLine(platform::HANDLE device, RequestLedger::Account& account) noexcept
        : device_(device), account_(&account) {}
    // Into batch, on lane, accounted in account (a read's, which outlives the requests).
    RequestLine(RequestBatch& batch, RequestLane lane, platform::HANDLE device, RequestLedger::Account& account)
        : batch_(&batch), lane_(lane), device_(device), account_(&account) {}

    // Sends code with in as input and room for outSize bytes of answer; done gets the result and
    // the answer's bytes (at least outSize of them, or null when the request could not be made).
    void Ask(platform::DWORD code, std::vector<unsigned char> in, platform::DWORD outSize,
             RequestBatch::Done done) const;

    platform::HANDLE device() const noexcept { return device_; }

private:
    RequestBatch* batch_ = nullptr;
    RequestLane lane_;
    platform::HANDLE device_ = nullptr;
    RequestLedger::Account* account_ = nullptr;
};

}  // namespace dw::discovery
