#include "windows/discovery/silent_devices.h"

#include <algorithm>

#include "base/checked_mutex.h"
#include "base/diagnostics.h"
#include "base/never_destroyed.h"
#include "base/thread_annotations.h"
#include "windows/discovery/overlapped_requests.h"

namespace dw::discovery {
namespace {

using Clock = std::chrono::steady_clock;

// The silent targets and when each stops being silent. Never destroyed: a read may still run on
// a library thread while the process ends.
class SilentMemory {
public:
    bool Silent(const RequestTarget& target) {
        CheckedLock lock(mutex_);
        const auto it = until_.find(target);
        if (it == until_.end()) return false;
        if (it->second > Clock::now()) return true;
        until_.erase(it);
        return false;
    }
    void Remember(const RequestTarget& target) {
        CheckedLock lock(mutex_);
        const Clock::time_point now = Clock::now();
        // Expired ones go as new ones come, so the memory holds only the last few seconds' worth.
        for (auto it = until_.begin(); it != until_.end();) it = it->second <= now ? until_.erase(it) : std::next(it);
        until_[target] = now + kSilentDeviceMemory;
    }
    void Forget() {
        CheckedLock lock(mutex_);
        until_.clear();
    }

private:
    CheckedMutex mutex_;
    std::map<RequestTarget, Clock::time_point> until_ DW_GUARDED_BY(mutex_);
};

SilentMemory& Memory() {
    static NeverDestroyed<SilentMemory> memory;
    return *memory;
}

}  // namespace

bool RememberedSilent(const RequestTarget& target) { return Memory().Silent(target); }

void RememberSilent(const RequestTarget& target) {
    DW_LOG(Info, "discovery", "the device on port ", target.port, " of ", target.hub, " (node ", target.node,
           ") is taken as silent for ", kSilentDeviceMemory.count(), " s");
    Memory().Remember(target);
}

void ForgetSilentDevices() { Memory().Forget(); }

RequestLedger::Account& RequestLedger::Of(const RequestTarget& target) {
    auto it = accounts_.find(target);
    if (it == accounts_.end()) it = accounts_.emplace(target, Account(target)).first;
    return it->second;
}

bool RequestLedger::Account::MayAsk() {
    if (!silent_ && !remembered_) {
        remembered_ = true;
        silent_ = RememberedSilent(target_);
    }
    return !silent_;
}

std::chrono::milliseconds RequestLedger::Account::Deadline() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kDeviceReadBudget - spent_);
    // A budget nearly spent still lets a request out, for a moment.
    return std::max(std::chrono::milliseconds(1), std::min(kHubRequestDeadline, left));
}

void RequestLedger::Account::Note(Clock::duration took, bool timedOut) {
    spent_ += took;
    if (silent_ || (!timedOut && spent_ < kDeviceReadBudget)) return;
    if (!timedOut)
        DW_LOG(Warn, "discovery", "the device on port ", target_.port, " of ", target_.hub, " has used its ",
               kDeviceReadBudget.count(), " ms for this read: nothing more is asked of it");
    // A device that used its whole budget is as good as one that did not answer.
    silent_ = true;
    RememberSilent(target_);
}

}  // namespace dw::discovery
