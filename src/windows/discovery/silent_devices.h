// Devices that do not answer. A device silent on one request (it did not answer within the
// deadline) is remembered as silent for kSilentDeviceMemory, process-wide: every read in that
// time, a start's or an arrival's, on any thread, sends it nothing more and takes every request
// to it as failed, so a composite device whose functions arrive one after another costs one
// deadline, not one per function. And every read gives each device a budget, kDeviceReadBudget,
// for all of its requests together: a device that answers every request slowly, though within
// the deadline, is cut off once its requests have taken that long, and is silent from then on.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/win_types.h"

namespace dw::discovery {

// How long a device that did not answer stays silent.
constexpr std::chrono::seconds kSilentDeviceMemory{5};
// How long all of one device's requests in one read may take together.
constexpr std::chrono::milliseconds kDeviceReadBudget{2000};

// A device as its requests reach it: the hub (its name) and the port it is on, and its device
// node; or a hub or controller itself (port 0, node 0), for the requests answered by it.
struct RequestTarget {
    std::string hub;
    platform::ULONG port = 0;
    platform::DEVINST node = 0;
    bool operator<(const RequestTarget& other) const {
        return std::tie(hub, port, node) < std::tie(other.hub, other.port, other.node);
    }
};

// Whether the target did not answer within the last kSilentDeviceMemory.
bool RememberedSilent(const RequestTarget& target);
void RememberSilent(const RequestTarget& target);
// Forgets every silent device (a start begins with none).
void ForgetSilentDevices();

// One read's account of the targets it asks: which have gone silent, and how much of each one's
// budget its requests have used. Belongs to the thread of the read.
class RequestLedger {
public:
    // One target's account in this read.
    class Account {
    public:
        explicit Account(RequestTarget target) : target_(std::move(target)) {}
        // False once the target has gone silent, in this read (a time-out, or its budget used) or
        // in the memory above (looked at once per read).
        bool MayAsk();
        // The deadline of the target's next request: the request deadline, or what is left of
        // its budget when that is less.
        std::chrono::milliseconds Deadline() const;
        // A request of the target ended after took; one that timed out, or that used the rest of
        // the budget, makes the target silent, here and in the memory above.
        void Note(std::chrono::steady_clock::duration took, bool timedOut);

    private:
        RequestTarget target_;
        std::chrono::steady_clock::duration spent_{};
        bool silent_ = false;
        bool remembered_ = false;  // the memory above has been looked at
    };

    // The target's account, made on first use; it stays where it is for the ledger's life.
    Account& Of(const RequestTarget& target);

private:
    std::map<RequestTarget, Account> accounts_;
};

}  // namespace dw::discovery
