/*
 * Passes device events from the thread that pushes them to the one that prints them, with one
 * mutex guarding the queue, the view and the handled count. An event taken with Pop must go back
 * through MarkHandled, since only that updates the view which ViewHolds and WaitSettled compare
 * with path lists. The free functions at the end fetch the present devices into vectors, growing
 * them until the library's list fits.
 */
#include "event_feed.h"

#include <algorithm>

#include "record_text.h"

namespace dwmon {

void EventFeed::Push(std::int32_t event, const UsbInfo& info) {
    FeedEvent item;
    item.event = event;
    item.info = info;
    item.when = std::chrono::system_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(item);
    }
    changed_.notify_all();
}

bool EventFeed::Pop(FeedEvent* out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before any waiting, so a zero timeout is a plain poll that still
    // returns a queued event. On false, *out is left as it was.
    if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
    *out = queue_.front();
    queue_.pop_front();
    return true;
}

void EventFeed::MarkHandled(const FeedEvent& event) {
    const std::string path(FieldText(event.info.interfacePath));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Any event other than Arrived erases the path. Repeats leave the set unchanged, yet
        // handled_ still advances and wakes WaitSettled.
        if (event.event == Arrived)
            view_.insert(path);
        else
            view_.erase(path);
        ++handled_;
    }
    changed_.notify_all();
}

bool EventFeed::ViewHolds(const std::vector<std::string>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return view_.count(p) != 0; });
}

bool EventFeed::WaitSettled(const std::function<std::vector<std::string>()>& presentPaths,
                            std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop,
                            std::chrono::milliseconds pollInterval) {
    for (;;) {
        // Read the library's list outside the feed's lock: the subscriber may be waiting for
        // that lock while the library holds its own.
        const std::vector<std::string> paths = presentPaths();
        const std::set<std::string> present(paths.begin(), paths.end());
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough: Pop removes an event before it is printed, and until
        // MarkHandled runs only the view can show the difference.
        if (queue_.empty() && view_ == present) return true;
        if (stop() || std::chrono::steady_clock::now() >= deadline) return false;
        const std::uint64_t seen = handled_;
        // A push alone does not end this wait, as the predicate looks at handled_. The timeout
        // bounds it, so that a change in the library's list, a stop or the deadline is noticed
        // even when no event is handled.
        changed_.wait_for(lock, pollInterval, [&] { return handled_ != seen; });
    }
}

void EventFeed::WakeAll() { changed_.notify_all(); }

std::vector<UsbInfo> PresentRecords() {
    std::vector<UsbInfo> records;
    for (;;) {
        std::int32_t total = 0;
        const std::int32_t copied = DW_UsbInfoList(records.empty() ? nullptr : records.data(),
                                                   static_cast<std::int32_t>(records.size()), &total);
        // The first round passes no array and learns the total: with 3 devices and none copied,
        // the next round offers 11 entries, and the result is then cut to the 3 copied.
        if (copied >= total) {
            records.resize(static_cast<std::size_t>(std::max<std::int32_t>(copied, 0)));
            return records;
        }
        // The array was short (or devices came meanwhile): grow with some room and ask again.
        records.assign(static_cast<std::size_t>(total) + 8, UsbInfo{});
    }
}

bool PresentRecordsWithDetails(std::vector<UsbInfo>* records, std::vector<devwatch_details>* details) {
    records->clear();
    details->clear();
    std::int32_t count = 0;
    std::int32_t status = devwatch_list(nullptr, nullptr, nullptr, 0, &count);
    while (status == DEVWATCH_OK || status == DEVWATCH_ERROR_BUFFER_TOO_SMALL) {
        // Room for the devices counted and some that may come meanwhile.
        const std::size_t room = static_cast<std::size_t>(std::max<std::int32_t>(count, 0)) + 8;
        records->assign(room, UsbInfo{});
        devwatch_details blank{};
        blank.size = sizeof blank;
        // Copies the filled-in size into every element, again on each retry.
        details->assign(room, blank);
        status = devwatch_list(nullptr, records->data(), details->data(), static_cast<std::int32_t>(room), &count);
        if (status == DEVWATCH_OK) {
            records->resize(static_cast<std::size_t>(count));
            details->resize(static_cast<std::size_t>(count));
            return true;
        }
    }
    records->clear();
    details->clear();
    return false;
}

std::vector<std::string> PresentPaths() {
    std::vector<std::string> paths;
    for (const UsbInfo& info : PresentRecords()) paths.emplace_back(FieldText(info.interfacePath));
    return paths;
}

}  // namespace dwmon
