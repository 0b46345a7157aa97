// Started by reference: devwatch_open and devwatch_close count, DW_Init and DW_Uninit hold one
// reference of their own, and the library runs while any is held; inside a callback an open
// never waits and the last close is refused; an open inside a callback while the last close
// stops the library has it started again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/handle_test_support.h"
#include "pipeline/dispatcher.h"
#include "support/table_rows.h"

namespace {

using handle_test::HandleTest;
using handle_test::Heard;
using handle_test::kCameraInterfaces;
using handle_test::kPresentAtStart;
using handle_test::Log;
using handle_test::Running;
using handle_test::Subscribed;

// One step: 'O' devwatch_open, 'C' devwatch_close, 'I' DW_Init, 'U' DW_Uninit; the status of an
// open or close, and whether the library runs afterwards.
struct Step {
    char call;
    std::int32_t status;
    bool running;
};

struct ReferenceRow {
    const char* name;
    std::vector<Step> steps;
};
using test_support::operator<<;

constexpr std::int32_t kOk = DEVWATCH_OK;
constexpr std::int32_t kNotStarted = DEVWATCH_ERROR_NOT_STARTED;

const ReferenceRow kReferenceRows[] = {
    {"open_then_close", {{'O', kOk, true}, {'C', kOk, false}}},
    {"opens_nest", {{'O', kOk, true}, {'O', kOk, true}, {'C', kOk, true}, {'C', kOk, false}}},
    {"uninit_leaves_an_open_running", {{'I', kOk, true}, {'O', kOk, true}, {'U', kOk, true}, {'C', kOk, false}}},
    {"close_leaves_init_running", {{'O', kOk, true}, {'I', kOk, true}, {'C', kOk, true}, {'U', kOk, false}}},
    {"init_holds_one_reference", {{'I', kOk, true}, {'I', kOk, true}, {'U', kOk, false}}},
    {"uninit_without_init_gives_back_nothing", {{'O', kOk, true}, {'U', kOk, true}, {'C', kOk, false}}},
    {"close_without_an_open",
     {{'C', kNotStarted, false}, {'I', kOk, true}, {'C', kNotStarted, true}, {'U', kOk, false}}},
    {"close_after_the_last", {{'O', kOk, true}, {'C', kOk, false}, {'C', kNotStarted, false}}},
    {"uninit_twice", {{'I', kOk, true}, {'U', kOk, false}, {'U', kOk, false}}},
};

class ReferenceTest : public HandleTest, public ::testing::WithParamInterface<ReferenceRow> {};
INSTANTIATE_TEST_SUITE_P(Rows, ReferenceTest, ::testing::ValuesIn(kReferenceRows),
                         test_support::CaseName<ReferenceRow>);

// After each step the library runs exactly while a reference is held, and each start reports
// the present devices once (the subscription hears them once per start, none twice in a start).
TEST_P(ReferenceTest, TheLibraryRunsWhileAReferenceIsHeld) {
    Log log;
    Subscribed subscribed(log, nullptr, DEVWATCH_SUBSCRIBE_ENUMERATED);
    std::size_t starts = 0;
    bool running = false;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " " + step.call);
        std::int32_t status = kOk;
        switch (step.call) {
            case 'O': status = devwatch_open(); break;
            case 'C': status = devwatch_close(); break;
            case 'I': DW_Init(); break;
            case 'U': DW_Uninit(); break;
        }
        EXPECT_EQ(status, step.status) << devwatch_status_name(status);
        EXPECT_EQ(Running(), step.running);
        if (step.running && !running) ++starts;
        running = step.running;
        if (running) {
            ASSERT_TRUE(log.WaitFor([&](const std::vector<Heard>& events) {
                std::size_t enumerated = 0;
                for (const Heard& h : events) enumerated += h.event == DEVWATCH_EVENT_ENUMERATED ? 1 : 0;
                return enumerated == starts;
            }));
            EXPECT_EQ(handle_test::ListedPaths().size(), kPresentAtStart);
        }
    }
    EXPECT_EQ(log.Count(DEVWATCH_EVENT_ARRIVED), starts * kPresentAtStart);
}

// A component that opened keeps hearing and listing when another part of the host, which uses
// the eight exports, calls DW_Uninit.
TEST_F(HandleTest, AComponentThatOpenedKeepsHearingAfterDW_Uninit) {
    DW_Init();
    Log log;
    Subscribed component(log);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    DW_Uninit();
    const dw::sim::NodeId camera = handle_test::PlugCamera(world_);
    ASSERT_TRUE(log.WaitFor([](const auto& e) { return e.size() == kCameraInterfaces; }));
    EXPECT_EQ(handle_test::ListedPaths().size(), kPresentAtStart + kCameraInterfaces);
    dw::sim::Unplug(camera);
    ASSERT_TRUE(log.WaitFor([](const auto& e) { return e.size() == 2 * kCameraInterfaces; }));
    EXPECT_EQ(devwatch_close(), DEVWATCH_OK);
    EXPECT_FALSE(Running());
}

// Inside a callback an open and a close that is not the last work at once; the last close is
// refused there and leaves the library running.
TEST_F(HandleTest, InsideACallbackTheLastCloseIsRefused) {
    struct Calls {
        std::promise<void> done;
        std::atomic<bool> first{true};
        std::int32_t open = 1, close = 1, lastClose = 1;
    } calls;
    const auto callback = [](std::int32_t, const UsbInfo*, void* userData) {
        auto* c = static_cast<Calls*>(userData);
        if (!c->first.exchange(false)) return;
        c->open = devwatch_open();
        c->close = devwatch_close();
        c->lastClose = devwatch_close();
        c->done.set_value();
    };
    Subscribed subscribed(callback, &calls);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    ASSERT_EQ(calls.done.get_future().wait_for(handle_test::kPatience), std::future_status::ready);
    EXPECT_EQ(calls.open, DEVWATCH_OK);
    EXPECT_EQ(calls.close, DEVWATCH_OK);
    EXPECT_EQ(calls.lastClose, DEVWATCH_ERROR_IN_CALLBACK);
    EXPECT_TRUE(Running());
    EXPECT_EQ(devwatch_close(), DEVWATCH_OK);
    EXPECT_FALSE(Running());
}

// The last close on a host thread waits for the callback being delivered; that callback opens.
// Neither waits for the other: the close stops the library and starts it again for the new
// reference, whose start reports the present devices again.
TEST_F(HandleTest, AnOpenInsideACallbackWhileTheLastCloseStopsStartsTheLibraryAgain) {
    struct Inside {
        std::atomic<bool> armed{false};
        std::promise<void> entered;
        std::shared_future<void> closing;
        std::atomic<bool> sawTheStop{false};
        std::atomic<std::int32_t> open{1};
        Log log;
    } inside;
    std::promise<void> closing;
    inside.closing = closing.get_future().share();
    const auto callback = [](std::int32_t event, const UsbInfo* device, void* userData) {
        auto* in = static_cast<Inside*>(userData);
        in->log.Add(event, device);
        if (event != DEVWATCH_EVENT_ARRIVED || device->vendorId != handle_test::kCameraVendor ||
            !in->armed.exchange(false))
            return;
        in->entered.set_value();
        in->closing.wait();
        // The stop clears the dispatcher's running flag, then waits for this call.
        in->sawTheStop = test_support::Eventually([] { return !dw::TheDispatcher().Running(); });
        in->open = devwatch_open();
    };
    Subscribed subscribed(callback, &inside);
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    ASSERT_TRUE(inside.log.WaitFor([](const auto& e) { return e.size() == kPresentAtStart; }));
    inside.armed = true;
    handle_test::PlugCamera(world_);
    ASSERT_EQ(inside.entered.get_future().wait_for(handle_test::kPatience), std::future_status::ready);

    auto closed = std::async(std::launch::async, [&] {
        closing.set_value();
        return devwatch_close();
    });
    ASSERT_EQ(closed.wait_for(handle_test::kPatience), std::future_status::ready)
        << "the close and the callback wait for each other";
    EXPECT_EQ(closed.get(), DEVWATCH_OK);
    EXPECT_TRUE(inside.sawTheStop.load());
    EXPECT_EQ(inside.open.load(), DEVWATCH_OK);
    EXPECT_TRUE(Running());
    // Started again: every device present, the camera included, arrives once more.
    const std::size_t again = kPresentAtStart + kCameraInterfaces;
    EXPECT_TRUE(
        inside.log.WaitFor([&](const std::vector<Heard>& e) { return e.size() >= kPresentAtStart + 1 + again; }));
    EXPECT_EQ(handle_test::ListedPaths().size(), again);
    EXPECT_EQ(devwatch_close(), DEVWATCH_OK);
    EXPECT_FALSE(Running());
}

// Opens and closes on several threads at once, beside DW_Init and DW_Uninit: every call
// returns, and once every reference is given back the library is stopped (and starts again).
TEST_F(HandleTest, OpensAndClosesOnManyThreadsAtOnce) {
    Log log;
    Subscribed subscribed(log);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (t == 3) {
                    DW_Init();
                    DW_Uninit();
                    continue;
                }
                if (devwatch_open() != DEVWATCH_OK) ++failures;
                if (devwatch_close() != DEVWATCH_OK) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(Running());
    ASSERT_EQ(devwatch_open(), DEVWATCH_OK);
    EXPECT_EQ(handle_test::ListedPaths().size(), kPresentAtStart);
}

}  // namespace
