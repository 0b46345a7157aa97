// Property test of the event pipeline against a small reference model.
//
// The model below is written from the coalescing rules alone (present list, waiting queue,
// wake count), independently of the pipeline's code: it is the plain algorithm, a list and a
// queue walked element by element, which the pipeline's indexes, its queue and the records it
// shares between the two must answer exactly like. Random sequences of posts, dispatcher
// takes and stops run against both, and the two are compared after every step. At the end the
// real dispatcher drains the queue and what the subscriber heard must be exactly what the model
// still had waiting. A failure prints the seed; DW_MODEL_SEED=<seed> replays one sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "pipeline/dispatcher.h"
#include "pipeline/subscriber_registry.h"
#include "pipeline/wake_signal.h"

namespace {

// What identifies one posted record in the model: its path (as the pipeline compares it) and
// a serial number carried in the record, so that a test sees which copy of a device is kept.
struct ModelRecord {
    std::string path;
    std::uint32_t serial;
    bool operator==(const ModelRecord& o) const { return path == o.path && serial == o.serial; }
};

struct ModelEvent {
    std::int32_t event;  // the code a subscriber receives
    ModelRecord record;
    bool operator==(const ModelEvent& o) const { return event == o.event && record == o.record; }
};

// The reference: the rules of the present list and the waiting queue, stated directly.
struct PipelineModel {
    std::vector<ModelRecord> present;
    std::deque<ModelEvent> queue;
    std::uint64_t wakeUnits = 0;

    void Post(NotifyEvent event, const ModelRecord& r) {
        auto same = [&](const ModelRecord& x) { return x.path == r.path; };
        if (event == Removed) {
            auto it = std::find_if(present.begin(), present.end(), same);
            if (it != present.end()) present.erase(it);
        } else if (std::none_of(present.begin(), present.end(), same)) {
            present.push_back(r);
        }
        // Newest to oldest among the waiting events of the same path:
        // arrival+removal cancel; same kind twice keeps the first; removal then arrival both stay.
        for (auto i = queue.size(); i-- > 0;) {
            const ModelEvent& w = queue[i];
            if (w.record.path != r.path) continue;
            if (w.event == Arrived && event == Removed) {
                queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
            if (w.event == event) return;
        }
        queue.push_back({event, r});
        ++wakeUnits;
    }

    // One turn of the dispatcher: take a wake unit, then the oldest event if there is one.
    void Take() {
        if (wakeUnits == 0) return;
        --wakeUnits;
        if (!queue.empty()) queue.pop_front();
    }

    // A stop leaves one wake unit behind and empties both sequences.
    void Stop() {
        ++wakeUnits;
        present.clear();
        queue.clear();
    }
};

std::string PathOf(const UsbInfo& info) {
    return std::string(info.interfacePath, strnlen(info.interfacePath, sizeof info.interfacePath));
}

ModelRecord RecordOf(const UsbInfo& info) {
    std::uint32_t serial = 0;
    std::memcpy(&serial, info.serialNumber, sizeof serial);
    return {PathOf(info), serial};
}

// The record of a path as posted. Bytes after the path's terminator are never part of its
// identity: they are filled with `trail`, which differs between posts of one path.
UsbInfo MakeInfo(const std::string& path, std::uint32_t serial, char trail) {
    UsbInfo info{};
    info.type = UsbDevice;
    // A path of exactly 512 bytes fills the field with no terminator: identity must still
    // compare those 512 bytes and nothing beyond.
    const std::size_t length = std::min(path.size(), sizeof info.interfacePath);
    std::memcpy(info.interfacePath, path.data(), length);
    if (length + 1 < sizeof info.interfacePath)
        std::memset(info.interfacePath + length + 1, trail, sizeof info.interfacePath - length - 1);
    std::memcpy(info.serialNumber, &serial, sizeof serial);
    return info;
}

// The paths a sequence draws from: two that differ only in letter case (two devices), a long
// path without a terminator and one differing from it in its last byte, an empty path, and
// plain ones enough to make the pipeline's indexes grow and shrink.
std::vector<std::string> Paths() {
    std::vector<std::string> paths = {
        "\\\\?\\usb#vid_046d&pid_c52b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        "\\\\?\\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED}",
        "\\\\?\\hid#vid_046d&pid_c52b&mi_00#7&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        std::string(512, 'p'),
        std::string(511, 'p') + "z",
        "",
        "COM1",
    };
    for (int i = 0; i < 40; ++i) paths.push_back("\\\\?\\usb#vid_1234&pid_" + std::to_string(1000 + i) + "#serial");
    return paths;
}

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ModelEvent> events;
};
Heard* g_heard = nullptr;

void RecordingCallback(std::int32_t event, UsbInfo* info) {
    std::lock_guard<std::mutex> lock(g_heard->mutex);
    g_heard->events.push_back({event, RecordOf(*info)});
    g_heard->changed.notify_all();
}

void ExpectSameState(const PipelineModel& model, std::uint64_t wakeBase, std::mt19937& random) {
    std::vector<ModelRecord> present;
    for (const UsbInfo& info : dw::PresentDevicesSnapshot()) present.push_back(RecordOf(info));
    ASSERT_EQ(present, model.present);

    // The host's copies: the whole list, and a bounded copy into an array of random size.
    std::vector<UsbInfo> copied(model.present.size() + 1);
    ASSERT_EQ(dw::CopyPresentDevices(copied.data()), static_cast<std::int32_t>(model.present.size()));
    for (std::size_t i = 0; i < model.present.size(); ++i) ASSERT_EQ(RecordOf(copied[i]), model.present[i]);
    const auto capacity = static_cast<std::int32_t>(random() % (model.present.size() + 2));
    std::int32_t total = -1;
    const std::int32_t bounded = dw::CopyPresentDevicesBounded(copied.data(), capacity, &total);
    ASSERT_EQ(total, static_cast<std::int32_t>(model.present.size()));
    ASSERT_EQ(bounded, std::min(capacity, total));
    for (std::int32_t i = 0; i < bounded; ++i)
        ASSERT_EQ(RecordOf(copied[static_cast<std::size_t>(i)]), model.present[static_cast<std::size_t>(i)]);

    std::vector<ModelEvent> queue;
    for (const dw::PendingEvent& e : dw::PendingEventsSnapshotForTesting())
        queue.push_back({e.event, RecordOf(e.info)});
    ASSERT_EQ(queue, std::vector<ModelEvent>(model.queue.begin(), model.queue.end()));

    ASSERT_EQ(dw::TheWakeSignal().CountForTesting() - wakeBase, model.wakeUnits);
}

// Runs one random sequence against the pipeline and the model, stopping at the first mismatch.
void RunSequence(std::uint32_t seed, int steps) {
    SCOPED_TRACE("replay with DW_MODEL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<std::string> paths = Paths();
    // Each sequence draws from a part of the paths (few paths: much coalescing; many: long
    // lists) and takes at its own rate (rarely: long queues, as at a start; often: short ones).
    const std::size_t pathCount = 2 + random() % (paths.size() - 1);
    std::uniform_int_distribution<std::size_t> pickPath(0, pathCount - 1);
    const int postShare = 50 + static_cast<int>(random() % 46);  // percent of steps that post
    std::uniform_int_distribution<int> pickOp(0, 99);
    std::uniform_int_distribution<int> pickTrail(1, 255);

    // The real wake count is never reset: the model counts from where it stands now, after
    // draining the units earlier sequences left behind.
    while (dw::TheWakeSignal().CountForTesting() > 0) dw::TheWakeSignal().Wait();
    dw::ClearDeviceLists();
    PipelineModel model;
    std::uint32_t serial = 0;

    for (int step = 0; step < steps; ++step) {
        const int op = pickOp(random);
        if (op < postShare) {
            const NotifyEvent event = (op % 2 == 0) ? Arrived : Removed;
            const std::string& path = paths[pickPath(random)];
            ++serial;
            dw::PostDeviceEvent(event, MakeInfo(path, serial, static_cast<char>(pickTrail(random))));
            model.Post(event, {path.substr(0, 512), serial});
        } else if (op < 98) {
            // The dispatcher's turn, by hand: wait for a unit (only when one is owed, so that
            // this never blocks), then take the oldest event.
            if (dw::TheWakeSignal().CountForTesting() > 0) {
                dw::TheWakeSignal().Wait();
                (void)dw::TakeOldestEvent();
            }
            model.Take();
        } else {
            // A stop of a dispatcher that runs no task: the flag is set as start-up sets it.
            dw::TheDispatcher().SetRunningForTesting();
            dw::TheDispatcher().Stop();
            model.Stop();
        }
        ExpectSameState(model, 0, random);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "mismatch after step " << step << " (operation " << op << ")";
            return;
        }
    }

    // Drain through the real dispatcher: the subscriber must hear exactly what was waiting,
    // in order.
    Heard heard;
    g_heard = &heard;
    DW_RegisterNotification(RecordingCallback);
    dw::TheDispatcher().Start();
    const std::vector<ModelEvent> expected(model.queue.begin(), model.queue.end());
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        heard.changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.events.size() >= expected.size(); });
    }
    dw::TheDispatcher().Stop();
    DW_UnregisterNotification(RecordingCallback);
    g_heard = nullptr;
    EXPECT_EQ(heard.events, expected);
    dw::ClearDeviceLists();
}

TEST(PipelineModel, RandomSequencesMatchTheReference) {
    if (const char* replay = std::getenv("DW_MODEL_SEED")) {
        RunSequence(static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10)), 400);
        return;
    }
    std::random_device entropy;
    const std::uint32_t first = entropy();
    for (std::uint32_t i = 0; i < 150 && !HasFailure(); ++i) RunSequence(first + i, 300);
    // A few long ones, whose lists grow far enough to make the indexes grow several times.
    for (std::uint32_t i = 150; i < 160 && !HasFailure(); ++i) RunSequence(first + i, 3000);
}

// The model's own rules on the cases that matter most, so that a wrong model cannot pass the
// comparison by agreeing with a wrong pipeline.
TEST(PipelineModel, ReferenceFollowsTheCoalescingRules) {
    const ModelRecord a{"a", 1}, a2{"a", 2}, b{"b", 3};
    struct Case {
        const char* name;
        std::vector<std::pair<NotifyEvent, ModelRecord>> posts;
        std::vector<ModelEvent> queue;
        std::uint64_t wakeUnits;
    };
    const Case cases[] = {
        {"arrival then removal cancel", {{Arrived, a}, {Removed, a2}}, {}, 1},
        {"removal then arrival both stay", {{Removed, a}, {Arrived, a2}}, {{Removed, a}, {Arrived, a2}}, 2},
        {"removal arrival removal keeps the first removal",
         {{Removed, a}, {Arrived, a2}, {Removed, a}},
         {{Removed, a}},
         2},
        {"two arrivals keep the first", {{Arrived, a}, {Arrived, a2}}, {{Arrived, a}}, 1},
        {"other paths untouched", {{Arrived, a}, {Arrived, b}, {Removed, a2}}, {{Arrived, b}}, 2},
    };
    for (const Case& c : cases) {
        PipelineModel m;
        for (const auto& p : c.posts) m.Post(p.first, p.second);
        EXPECT_EQ(std::vector<ModelEvent>(m.queue.begin(), m.queue.end()), c.queue) << c.name;
        EXPECT_EQ(m.wakeUnits, c.wakeUnits) << c.name;
    }
}

}  // namespace
