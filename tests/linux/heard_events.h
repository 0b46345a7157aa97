// What a subscriber of libdevwatch.so heard, for the tests that run the library itself on the
// Linux backend: a C callback that records every event with its record, and waits for them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "devwatch.h"
#include "linux/record_expectation.h"

namespace dw::linux_test {

using HeardEvent = std::pair<std::int32_t, Expected>;

struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<HeardEvent> events;
};

inline Heard& TheHeard() {
    static Heard heard;
    return heard;
}

// The subscriber to register.
inline void RecordHeardEvent(std::int32_t event, UsbInfo* info) {
    Heard& heard = TheHeard();
    std::lock_guard<std::mutex> hold(heard.lock);
    heard.events.emplace_back(event, FromRecord(*info));
    heard.changed.notify_all();
}

inline void ForgetHeardEvents() {
    std::lock_guard<std::mutex> hold(TheHeard().lock);
    TheHeard().events.clear();
}

// Waits (up to patience) until `skip + count` events have been heard; the events after the
// first `skip`, however many there are by then.
inline std::vector<HeardEvent> HeardAfter(std::size_t skip, std::size_t count, std::chrono::seconds patience) {
    Heard& heard = TheHeard();
    std::unique_lock<std::mutex> hold(heard.lock);
    heard.changed.wait_for(hold, patience, [&] { return heard.events.size() >= skip + count; });
    const std::size_t from = std::min(skip, heard.events.size());
    return std::vector<HeardEvent>(heard.events.begin() + static_cast<std::ptrdiff_t>(from), heard.events.end());
}

}  // namespace dw::linux_test
