#include "windows/discovery/request_line.h"

#include <algorithm>
#include <utility>

#include "platform/device_setup.h"

namespace dw::discovery {

void RequestLine::Ask(platform::DWORD code, std::vector<unsigned char> in, platform::DWORD outSize,
                      RequestBatch::Done done) const {
    RequestLedger::Account* account = account_;
    if (account != nullptr && !account->MayAsk()) {
        done(RequestResult{}, nullptr);
        return;
    }
    const std::chrono::milliseconds deadline = account != nullptr ? account->Deadline() : kHubRequestDeadline;
    if (batch_ == nullptr) {
        std::vector<unsigned char> answer(std::max<std::size_t>(outSize, 1));
        const RequestResult result =
            SendHubRequest(device_, code, in.empty() ? nullptr : in.data(), static_cast<platform::DWORD>(in.size()),
                           answer.data(), outSize, deadline);
        if (account != nullptr) account->Note(result.took, result.timedOut());
        done(result, answer.data());
        return;
    }
    batch_->Send(lane_, device_, code, std::move(in), outSize, deadline,
                 [account, done = std::move(done)](const RequestResult& result, const unsigned char* answer) {
                     account->Note(result.took, result.timedOut());
                     done(result, answer);
                 });
}

}  // namespace dw::discovery
