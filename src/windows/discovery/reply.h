// What a request that may time out gives back: its answer, or none (the request failed, timed
// out, or its answer cannot be used), and whether it timed out. A time-out is told apart from
// a failure because a device that did not answer in time is asked nothing more for a while
// (silent_devices.h), while one that refused a request may answer the next.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace dw::discovery {

template <typename T>
struct Reply {
    std::optional<T> answer;
    bool timedOut = false;

    static Reply Answered(T value) { return Reply{std::optional<T>(std::move(value)), false}; }
    static Reply Failed() { return Reply{}; }
    static Reply TimedOut() { return Reply{std::nullopt, true}; }
};

// Where a reply goes once it has come.
template <typename T>
using ReplyTo = std::function<void(Reply<T>)>;

// The reply of a query sent at once (its line waits for each answer): ask(to) gives its reply
// to the function it is handed before it returns.
template <typename T, typename Ask>
Reply<T> ReplyNow(Ask ask) {
    Reply<T> reply;
    ask(ReplyTo<T>([&reply](Reply<T> got) { reply = std::move(got); }));
    return reply;
}

}  // namespace dw::discovery
