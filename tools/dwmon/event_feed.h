// The hand-over of events from the library's dispatcher thread to dwmon's printing thread, and
// the view of which devices the printed events say are present.
//
// The subscriber only queues a copy of each record; the printing thread takes them out, prints
// them and records them in the view. "Settled" means every queued event has been printed and
// the view agrees with the library's present list: the moment at which a scenario step may run
// without its events being coalesced with those of the step before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"

namespace dwmon {

struct FeedEvent {
    std::int32_t event = Removed;
    UsbInfo info{};
    std::chrono::system_clock::time_point when;
};

class EventFeed {
public:
    // From the subscriber: queues a copy of the record with the time of arrival.
    void Push(std::int32_t event, const UsbInfo& info);

    // Takes the oldest event, waiting up to timeout for one. False when none came.
    bool Pop(FeedEvent* out, std::chrono::milliseconds timeout);

    // Records a taken event in the view once it has been printed (or deliberately not shown).
    void MarkHandled(const FeedEvent& event);

    // Waits until nothing is queued and the view holds exactly the interface paths that
    // presentPaths returns, re-reading them whenever the feed changes and at least every
    // pollInterval; gives up at deadline or when stop returns true. True when settled.
    bool WaitSettled(const std::function<std::vector<std::string>()>& presentPaths,
                     std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop,
                     std::chrono::milliseconds pollInterval = std::chrono::milliseconds(20));

    // True when the view holds every one of these paths.
    bool ViewHolds(const std::vector<std::string>& paths) const;

    // Wakes every waiter (used when a stop is requested).
    void WakeAll();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FeedEvent> queue_;
    std::set<std::string> view_;
    std::uint64_t handled_ = 0;
};

// The interface paths of the present devices, as DW_UsbInfoList gives them now.
std::vector<std::string> PresentPaths();

// The present devices' records, as DW_UsbInfoList gives them now (in order of arrival).
std::vector<UsbInfo> PresentRecords();

// The present devices' records and their details, from one listing of the handle interface
// (devwatch_list): details[i] belongs to records[i]. False, with both empty, when the library
// does not list them (not started, or a status other than ok).
bool PresentRecordsWithDetails(std::vector<UsbInfo>* records, std::vector<devwatch_details>* details);

}  // namespace dwmon
