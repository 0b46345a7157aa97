// The simulated window manager's threads and messages: who may destroy a window, where a
// window procedure runs, what a sender gets back, and when GetMessageW gives up.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "test_thread.h"

namespace dw::sim::testing {
namespace {

constexpr const WCHAR* kClass = u"Test.MessageClass";

class WindowMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWindowManager();
        Log().Clear();
        ASSERT_NE(RegisterTestClass(kClass), 0);
    }
    void TearDown() override { ResetWindowManager(); }
};

// ----- Destruction -----

TEST_F(WindowMessageTest, OnlyTheOwnerThreadCanDestroyAWindow) {
    WindowThread owner(kClass);
    ASSERT_NE(owner.window(), nullptr);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DestroyWindow(owner.window()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(IsWindow(owner.window()), TRUE);
    EXPECT_TRUE(Log().Matching(IsMessage(WM_DESTROY)).empty());

    // WM_CLOSE goes to DefWindowProcW on the owner thread, which destroys the window there.
    EXPECT_EQ(owner.Stop(), -1) << "the loop ends when its window is gone";
    EXPECT_EQ(IsWindow(owner.window()), FALSE);
    auto destroyed = Log().Matching(IsMessage(WM_DESTROY));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].thread, owner.id());
    EXPECT_TRUE(destroyed[0].windowExisted) << "WM_DESTROY comes while the window still exists";
}

struct DestroyCase {
    const char* label;
    bool validHandle;
    BOOL expected;
    DWORD error;
};

class DestroyHandleTest : public WindowMessageTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyHandleTest, DestroysOnceOnTheOwnerThread) {
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);
    HWND target = window;
    if (!GetParam().validHandle) {
        ASSERT_EQ(DestroyWindow(window), TRUE);  // the handle is stale from here on
        Log().Clear();
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DestroyWindow(target), GetParam().expected);
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_EQ(Log().Matching(IsMessage(WM_DESTROY)).size(), GetParam().validHandle ? 1u : 0u);
    EXPECT_EQ(IsWindow(target), FALSE);
}

INSTANTIATE_TEST_SUITE_P(Cases, DestroyHandleTest,
                         ::testing::Values(DestroyCase{"live", true, TRUE, ERROR_SUCCESS},
                                           DestroyCase{"destroyedAlready", false, FALSE, ERROR_INVALID_WINDOW_HANDLE}),
                         [](const ::testing::TestParamInfo<DestroyCase>& p) { return std::string(p.param.label); });

// ----- Sending -----

struct SendCase {
    const char* label;
    WPARAM wParam;
    LPARAM lParam;
};

class SendMessageTest : public WindowMessageTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendMessageTest, RunsOnTheOwnerThreadAndReturnsItsResultToTheSender) {
    const SendCase& c = GetParam();
    const LRESULT expected = static_cast<LRESULT>(c.wParam) * 3 + c.lParam;
    for (WindowThread::Filter filter : {WindowThread::Filter::ThisWindow, WindowThread::Filter::AnyWindow}) {
        Log().Clear();
        WindowThread owner(kClass, true, filter);
        ASSERT_NE(owner.window(), nullptr);
        EXPECT_EQ(SendMessageW(owner.window(), kComputeMessage, c.wParam, c.lParam), expected);
        auto runs = Log().Matching(IsMessage(kComputeMessage));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].thread, owner.id()) << "the procedure runs on the window's thread";
        EXPECT_NE(runs[0].thread, std::this_thread::get_id());
    }
}

TEST_P(SendMessageTest, OnTheOwnerThreadCallsTheProcedureDirectly) {
    const SendCase& c = GetParam();
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);
    // No one pumps this thread's queue: only a direct call can answer.
    EXPECT_EQ(SendMessageW(window, kComputeMessage, c.wParam, c.lParam), static_cast<LRESULT>(c.wParam) * 3 + c.lParam);
    auto runs = Log().Matching(IsMessage(kComputeMessage));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Cases, SendMessageTest,
                         ::testing::Values(SendCase{"zero", 0, 0}, SendCase{"small", 7, 5},
                                           SendCase{"negativeLParam", 2, -100},
                                           SendCase{"wide", 0x100000000ULL, 0x7FFFFFFF}),
                         [](const ::testing::TestParamInfo<SendCase>& p) { return std::string(p.param.label); });

TEST_F(WindowMessageTest, SendingToABadHandleReturnsZero) {
    HWND stale = CreateMessageWindow(kClass);
    ASSERT_EQ(DestroyWindow(stale), TRUE);
    for (HWND window :
         {stale, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234))}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SendMessageW(window, kComputeMessage, 1, 1), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
}

// A sender whose message is waiting when the window goes away must get 0, not wait forever.
enum class Ending { WindowDestroyed, ThreadEnded };

class AbandonedSendTest : public WindowMessageTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(AbandonedSendTest, TheWaitingSenderGetsZero) {
    std::promise<HWND> created;
    std::promise<void> messageWaiting;
    std::thread owner([&] {
        HWND window = CreateMessageWindow(kClass);
        created.set_value(window);
        messageWaiting.get_future().wait();
        if (GetParam() == Ending::WindowDestroyed) {
            DestroyWindow(window);
            MSG msg{};
            EXPECT_EQ(GetMessageW(&msg, window, 0, 0), -1);
        }
        // ThreadEnded: the thread returns with the message still waiting.
    });
    HWND window = created.get_future().get();
    ASSERT_NE(window, nullptr);

    auto result = std::async(std::launch::async, [window] { return SendMessageW(window, kComputeMessage, 4, 4); });
    ASSERT_TRUE(WaitForStats([](const WindowManagerStats& s) { return s.sentWaiting == 1; }));
    messageWaiting.set_value();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready) << "the sender hangs";
    EXPECT_EQ(result.get(), 0);
    owner.join();
    EXPECT_TRUE(Log().Matching(IsMessage(kComputeMessage)).empty()) << "the message must not run";
}

INSTANTIATE_TEST_SUITE_P(Endings, AbandonedSendTest, ::testing::Values(Ending::WindowDestroyed, Ending::ThreadEnded),
                         [](const ::testing::TestParamInfo<Ending>& p) {
                             return std::string(p.param == Ending::WindowDestroyed ? "WindowDestroyed" : "ThreadEnded");
                         });

// Two window threads sending to each other at the same time: each runs the other's message
// while it waits for its own.
LRESULT ForwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMarkerMessage) {
        // lParam: the other window; ask it to compute while it is itself sending to us.
        return SendMessageW(reinterpret_cast<HWND>(lParam), kComputeMessage, wParam, 1);
    }
    return RecordingProc(window, message, wParam, lParam);
}

TEST_F(WindowMessageTest, ThreadsSendingToEachOtherBothGetTheirResults) {
    ASSERT_NE(RegisterTestClass(u"Test.Forwarding", ForwardingProc), 0);
    WindowThread a(u"Test.Forwarding", false);
    WindowThread b(u"Test.Forwarding", false);
    ASSERT_NE(a.window(), nullptr);
    ASSERT_NE(b.window(), nullptr);
    a.Release();
    b.Release();
    // From the test thread, each window is asked to make its thread send to the other one.
    auto fromA = std::async(std::launch::async, [&] {
        return SendMessageW(a.window(), kMarkerMessage, 10, reinterpret_cast<LPARAM>(b.window()));
    });
    auto fromB = std::async(std::launch::async, [&] {
        return SendMessageW(b.window(), kMarkerMessage, 20, reinterpret_cast<LPARAM>(a.window()));
    });
    ASSERT_EQ(fromA.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(fromB.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(fromA.get(), 31);
    EXPECT_EQ(fromB.get(), 61);
}

TEST_F(WindowMessageTest, ASendThatTimesOutIsWithdrawn) {
    WindowThread hung(kClass, false);  // its thread does not take messages yet
    ASSERT_NE(hung.window(), nullptr);
    LRESULT result = 99;
    EXPECT_EQ(SendMessageWithTimeout(hung.window(), kComputeMessage, 1, 2, std::chrono::milliseconds(20), &result),
              SendOutcome::TimedOut);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetWindowManagerStats().sentWaiting, 0u);
    hung.Release();
    // Once the thread pumps, a later message arrives, the withdrawn one never does.
    EXPECT_EQ(SendMessageWithTimeout(hung.window(), kComputeMessage, 2, 2, kPatience, &result), SendOutcome::Handled);
    EXPECT_EQ(result, 8);
    auto runs = Log().Matching(IsMessage(kComputeMessage));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].wParam, 2u);
}

// ----- Posting and retrieval -----

TEST_F(WindowMessageTest, PostedMessagesComeInOrderAndQuitComesLast) {
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);
    PostQuitMessage(7);
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_EQ(PostMessageW(window, kMarkerMessage, i, 0), TRUE);
    ASSERT_EQ(PostMessageW(nullptr, kMarkerMessage, 4, 0), TRUE);  // a thread message

    MSG msg{};
    for (WPARAM i = 1; i <= 4; ++i) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, kMarkerMessage);
        EXPECT_EQ(msg.wParam, i);
        EXPECT_EQ(msg.hwnd, i == 4 ? nullptr : window);
        EXPECT_EQ(TranslateMessage(&msg), FALSE);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(Log().Matching(IsMessage(kMarkerMessage)).size(), 3u) << "the thread message has no procedure";
}

TEST_F(WindowMessageTest, AWindowFilterLeavesOtherMessagesWaiting) {
    HWND first = CreateMessageWindow(kClass);
    HWND second = CreateMessageWindow(kClass);
    ASSERT_EQ(PostMessageW(first, kMarkerMessage, 1, 0), TRUE);
    ASSERT_EQ(PostMessageW(second, kMarkerMessage, 2, 0), TRUE);
    MSG msg{};
    ASSERT_EQ(GetMessageW(&msg, second, 0, 0), 1);
    EXPECT_EQ(msg.hwnd, second);
    ASSERT_EQ(GetMessageW(&msg, first, 0, 0), 1);
    EXPECT_EQ(msg.hwnd, first);
    EXPECT_EQ(GetWindowManagerStats().postedWaiting, 0u);
}

struct BadHandleCase {
    const char* label;
    enum { Never, Destroyed, OtherThread } kind;
};

class GetMessageBadHandleTest : public WindowMessageTest, public ::testing::WithParamInterface<BadHandleCase> {};

TEST_P(GetMessageBadHandleTest, ReturnsMinusOneAtOnce) {
    HWND window = nullptr;
    std::unique_ptr<WindowThread> other;
    switch (GetParam().kind) {
        case BadHandleCase::Never: window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xBAD0)); break;
        case BadHandleCase::Destroyed:
            window = CreateMessageWindow(kClass);
            ASSERT_EQ(DestroyWindow(window), TRUE);
            break;
        case BadHandleCase::OtherThread:
            other = std::make_unique<WindowThread>(kClass);
            window = other->window();
            break;
    }
    PostQuitMessage(0);  // would end a call that wrongly waited
    MSG msg{};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetMessageW(&msg, window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetMessageBadHandleTest,
                         ::testing::Values(BadHandleCase{"neverAWindow", BadHandleCase::Never},
                                           BadHandleCase{"destroyed", BadHandleCase::Destroyed},
                                           BadHandleCase{"anotherThreadsWindow", BadHandleCase::OtherThread}),
                         [](const ::testing::TestParamInfo<BadHandleCase>& p) { return std::string(p.param.label); });

TEST_F(WindowMessageTest, AWaitForAWindowEndsWhenTheWindowIsDestroyedMeanwhile) {
    // The window's own procedure destroys it while running a sent message inside GetMessageW.
    ASSERT_NE(RegisterTestClass(u"Test.SelfDestroying",
                                [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                    if (message == kMarkerMessage) {
                                        DestroyWindow(window);
                                        return 1;
                                    }
                                    return RecordingProc(window, message, wParam, lParam);
                                }),
              0);
    WindowThread owner(u"Test.SelfDestroying");
    ASSERT_NE(owner.window(), nullptr);
    EXPECT_EQ(SendMessageW(owner.window(), kMarkerMessage, 0, 0), 1);
    EXPECT_EQ(owner.Join(), -1);
}

TEST_F(WindowMessageTest, DispatchRunsOnlyOnTheOwnerThread) {
    WindowThread owner(kClass);
    MSG msg{};
    msg.hwnd = owner.window();
    msg.message = kComputeMessage;
    msg.wParam = 1;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Log().Matching(IsMessage(kComputeMessage)).empty());
}

}  // namespace
}  // namespace dw::sim::testing
