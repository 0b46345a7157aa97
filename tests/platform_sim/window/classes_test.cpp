// The simulated window manager's classes, window creation, forced failures and accounting.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "test_thread.h"

namespace dw::sim::testing {
namespace {

// Exercises the simulated window manager's class registration, window creation and lifetime,
// forced failures and statistics. The tests call the Win32-style functions and then compare return
// values, the last error and the counters from GetWindowManagerStats. The manager and the message
// log are shared by the whole process, so the fixture resets the manager around each test and
// clears the log first; exact counts rely on that. Window procedures write to the log, which lets
// a test prove that a procedure did not run.
constexpr const WCHAR* kClass = u"Test.WindowClass";

class WindowClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting here as well as in TearDown keeps a test independent of what ran before it,
        // including tests with other fixtures.
        ResetWindowManager();
        Log().Clear();
    }
    void TearDown() override { ResetWindowManager(); }
};

// ----- Registration checks -----

struct RegistrationCase {
    const char* label;
    // Passed on as given, so a row can claim a size other than the structure's real one.
    UINT cbSize;
    WNDPROC proc;
    const WCHAR* className;
    // False means atom 0, ERROR_INVALID_PARAMETER and no class added.
    bool registers;
};

class ClassRegistrationTest : public WindowClassTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(ClassRegistrationTest, AcceptsOnlyAWellFormedClass) {
    const RegistrationCase& c = GetParam();
    WNDCLASSEXW cls{};
    cls.cbSize = c.cbSize;
    cls.lpfnWndProc = c.proc;
    cls.hInstance = GetCurrentProcess();
    cls.lpszClassName = c.className;
    // Clears the last error, so an ERROR_INVALID_PARAMETER left by an earlier call cannot make a
    // failing row pass.
    SetLastError(ERROR_SUCCESS);
    ATOM atom = RegisterClassExW(&cls);
    if (c.registers) {
        EXPECT_NE(atom, 0);
        // Exactly 1, since the fixture starts from an empty manager.
        EXPECT_EQ(GetWindowManagerStats().classes, 1u);
    } else {
        EXPECT_EQ(atom, 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(GetWindowManagerStats().classes, 0u);
    }
}

// 80 is the size of WNDCLASSEXW in a 64-bit build and 48 in a 32-bit one. The 81 row shows that
// the size must match exactly and is no minimum. The last three rows have the right size and lack
// a procedure or a usable name.
INSTANTIATE_TEST_SUITE_P(Cases, ClassRegistrationTest,
                         ::testing::Values(RegistrationCase{"size80", 80, RecordingProc, kClass, true},
                                           RegistrationCase{"size48", 48, RecordingProc, kClass, false},
                                           RegistrationCase{"size0", 0, RecordingProc, kClass, false},
                                           RegistrationCase{"size81", 81, RecordingProc, kClass, false},
                                           RegistrationCase{"noProcedure", 80, nullptr, kClass, false},
                                           RegistrationCase{"noName", 80, RecordingProc, nullptr, false},
                                           RegistrationCase{"emptyName", 80, RecordingProc, u"", false}),
                         [](const ::testing::TestParamInfo<RegistrationCase>& p) {
                             return std::string(p.param.label);
                         });

// With no record there is no size to check, but the error is the same as for a malformed one.
TEST_F(WindowClassTest, ANullClassRecordIsRejected) {
    EXPECT_EQ(RegisterClassExW(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A second name tried after Vendor.Class is registered, and whether it may be registered too.
struct SecondRegistrationCase {
    const char* label;
    const WCHAR* second;
    bool registers;
};

class SecondRegistrationTest : public WindowClassTest, public ::testing::WithParamInterface<SecondRegistrationCase> {};

TEST_P(SecondRegistrationTest, ANameTakenAlreadyFailsWithClassAlreadyExists) {
    ASSERT_NE(RegisterTestClass(u"Vendor.Class"), 0);
    SetLastError(ERROR_SUCCESS);
    ATOM second = RegisterTestClass(GetParam().second);
    if (GetParam().registers) {
        EXPECT_NE(second, 0);
    } else {
        EXPECT_EQ(second, 0);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }
}

// Names are compared without regard to letter case, so VENDOR.class clashes, but as a whole, so
// Vendor.Class2 does not.
INSTANTIATE_TEST_SUITE_P(Cases, SecondRegistrationTest,
                         ::testing::Values(SecondRegistrationCase{"sameName", u"Vendor.Class", false},
                                           SecondRegistrationCase{"otherCase", u"VENDOR.class", false},
                                           SecondRegistrationCase{"otherName", u"Vendor.Class2", true}),
                         [](const ::testing::TestParamInfo<SecondRegistrationCase>& p) {
                             return std::string(p.param.label);
                         });

// ----- Unregistration -----

TEST_F(WindowClassTest, UnregistrationFailsWhileAWindowOfTheClassExists) {
    ASSERT_NE(RegisterTestClass(kClass), 0);
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    // The refused call must leave the class registered.
    EXPECT_EQ(GetWindowManagerStats().classes, 1u);

    // Destroying the last window is what releases the class; the same unregistration succeeds
    // right after.
    ASSERT_EQ(DestroyWindow(window), TRUE);
    EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), TRUE);
    EXPECT_EQ(GetWindowManagerStats().classes, 0u);

    // A class that is gone gives a different error from one that is still in use, so a caller can
    // tell the two apart.
    EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_EQ(CreateMessageWindow(kClass), nullptr) << "a window of an unregistered class";
    EXPECT_NE(RegisterTestClass(kClass), 0) << "the name is free again";
}

TEST_F(WindowClassTest, AWindowOfAnotherThreadKeepsTheClassUntilThatThreadEnds) {
    ASSERT_NE(RegisterTestClass(kClass), 0);
    {
        // The owner's window lives on its own thread, and leaving this block ends that thread
        // before the class is unregistered again.
        WindowThread owner(kClass);
        ASSERT_NE(owner.window(), nullptr);
        EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    }
    EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), TRUE);
}

TEST_F(WindowClassTest, TheWindowsOfAThreadThatEndsAreGone) {
    ASSERT_NE(RegisterTestClass(kClass), 0);
    HWND window = nullptr;
    // join makes sure the thread is over before the handle is looked at, and makes its write to
    // window visible here.
    std::thread([&] { window = CreateMessageWindow(kClass); }).join();  // ends without destroying
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(IsWindow(window), FALSE);
    EXPECT_EQ(GetWindowManagerStats().windows, 0u);
    // A thread counts only while it owns windows, so this falls to 0 together with the window
    // count.
    EXPECT_EQ(GetWindowManagerStats().windowThreads, 0u);
    EXPECT_EQ(UnregisterClassW(kClass, GetCurrentProcess()), TRUE);
    // The window vanishes without WM_DESTROY, unlike one ended by DestroyWindow, so cleanup in a
    // procedure cannot be relied on when a thread ends.
    EXPECT_TRUE(Log().Matching(IsMessage(WM_DESTROY)).empty()) << "a thread that is gone runs no procedure";
}

TEST_F(WindowClassTest, CurrentProcessIsThePseudoHandle) {
    // Going through intptr_t sign-extends -1 to pointer width, giving a handle with all bits set.
    EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)));
}

// ----- Forced failures -----

struct FaultCase {
    // The label is the test name suffix; the operation is forced to fail with the error given, and
    // that same code must reach the caller.
    const char* label;
    WindowOp op;
    DWORD error;
};

class WindowFaultTest : public WindowClassTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        // The class and window are made before a test arms a fault, so the failure hits the
        // attempt and not this preparation.
        WindowClassTest::SetUp();
        ASSERT_NE(RegisterTestClass(kClass), 0);
        window_ = CreateMessageWindow(kClass);
        ASSERT_NE(window_, nullptr);
    }

    // One call of the operation; true when it succeeded.
    bool Attempt(WindowOp op) {
        // Each case returns false on failure and leaves the last error for the caller to check.
        switch (op) {
            case WindowOp::RegisterClass: {
                // Each attempt takes a new letter, Fault.ClassA and then Fault.ClassB, because a
                // repeated name would fail with ERROR_CLASS_ALREADY_EXISTS and hide the result of
                // the fault.
                std::u16string name = u"Fault.Class" + std::u16string(1, static_cast<char16_t>(u'A' + attempts_++));
                names_.push_back(name);
                return RegisterTestClass(names_.back().c_str()) != 0;
            }
            case WindowOp::CreateWindow: return CreateMessageWindow(kClass) != nullptr;
            case WindowOp::RegisterDeviceNotification: {
                DEV_BROADCAST_DEVICEINTERFACE_W filter{};
                filter.dbcc_size = sizeof filter;
                filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
                return RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != nullptr;
            }
            case WindowOp::GetMessage: {
                // A message is waiting, so a call that is let through returns at once.
                PostMessageW(window_, kMarkerMessage, 0, 0);
                MSG msg{};
                BOOL result = GetMessageW(&msg, window_, 0, 0);
                // GetMessageW reports an error as -1, which is not FALSE, so testing it as a plain
                // boolean would take the failure for a message.
                if (result == -1) {
                    // Take the marker away again for the next attempt.
                    ClearWindowFaults();
                    // The faults have to be cleared first, or this call would fail too and leave
                    // the marker queued. The test reads the last error after Attempt returns, so
                    // neither call may change it.
                    GetMessageW(&msg, window_, 0, 0);
                    return false;
                }
                // Above 0 rules out both the error and the 0 that stands for WM_QUIT.
                return result > 0 && msg.message == kMarkerMessage;
            }
        }
        return false;
    }

    HWND window_ = nullptr;
    int attempts_ = 0;
    std::vector<std::u16string> names_;
};

TEST_P(WindowFaultTest, FailsOnceThenWorks) {
    const FaultCase& c = GetParam();
    // The count of 1 uses the fault up on the first attempt, so the second must get through
    // without any clearing.
    FailWindowOp(c.op, c.error, 1);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(Attempt(c.op));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(Attempt(c.op));
}

TEST_P(WindowFaultTest, FailsEveryTimeUntilCleared) {
    const FaultCase& c = GetParam();
    for (int i = 0; i < 3; ++i) {
        // Armed again in each round, because the GetMessage attempt clears the faults to take its
        // marker away.
        FailWindowOp(c.op, c.error, kFailAlways);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(Attempt(c.op)) << "attempt " << i;
        EXPECT_EQ(GetLastError(), c.error);
    }
    ClearWindowFaults();
    EXPECT_TRUE(Attempt(c.op));
}

// The error codes are chosen by the rows and handed to FailWindowOp, so the check shows that the
// given code is passed on.
INSTANTIATE_TEST_SUITE_P(Ops, WindowFaultTest,
                         ::testing::Values(FaultCase{"RegisterClass", WindowOp::RegisterClass, ERROR_NOT_ENOUGH_MEMORY},
                                           FaultCase{"CreateWindow", WindowOp::CreateWindow, ERROR_NOT_ENOUGH_MEMORY},
                                           FaultCase{"RegisterDeviceNotification", WindowOp::RegisterDeviceNotification,
                                                     ERROR_GEN_FAILURE},
                                           FaultCase{"GetMessage", WindowOp::GetMessage, ERROR_INVALID_PARAMETER}),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.label); });

// ----- Accounting and reset -----

TEST_F(WindowClassTest, CountsWhatExistsAndWhoOwnsIt) {
    ASSERT_NE(RegisterTestClass(kClass), 0);
    ASSERT_NE(RegisterTestClass(u"Test.Other"), 0);
    HWND mine = CreateMessageWindow(kClass);
    ASSERT_NE(mine, nullptr);
    // The handle is not kept; this window exists to raise the counts.
    ASSERT_NE(CreateMessageWindow(kClass), nullptr);
    // Adds a third window on a second thread.
    WindowThread other(kClass);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HDEVNOTIFY registration = RegisterDeviceNotificationW(mine, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(registration, nullptr);

    WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.classes, 2u);
    // Two windows of this thread and one of the other, while the thread count below sees two
    // owners.
    EXPECT_EQ(stats.windows, 3u);
    EXPECT_EQ(stats.windowThreads, 2u);
    EXPECT_EQ(stats.registrations, 1u);
    // The call counters count calls made, not what exists, so they would not fall when classes or
    // windows go.
    EXPECT_EQ(stats.registerClassCalls, 2u);
    EXPECT_EQ(stats.createWindowCalls, 3u);

    EXPECT_EQ(UnregisterDeviceNotification(registration), TRUE);
    EXPECT_EQ(UnregisterDeviceNotification(registration), FALSE) << "a second time";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Ending the other thread takes its window along: windows go from 3 to 2 and owning threads
    // from 2 to 1.
    other.Stop();
    stats = GetWindowManagerStats();
    EXPECT_EQ(stats.windows, 2u);
    EXPECT_EQ(stats.windowThreads, 1u);
    EXPECT_EQ(stats.registrations, 0u);
}

TEST_F(WindowClassTest, ResetForgetsEverythingAndOldHandlesStayInvalid) {
    ASSERT_NE(RegisterTestClass(kClass), 0);
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);
    // Left armed on purpose, with a message queued below, so that the reset has a fault and a
    // waiting message to drop.
    FailWindowOp(WindowOp::CreateWindow, ERROR_GEN_FAILURE, kFailAlways);
    PostMessageW(window, kMarkerMessage, 0, 0);

    ResetWindowManager();

    WindowManagerStats stats = GetWindowManagerStats();
    EXPECT_EQ(stats.classes, 0u);
    EXPECT_EQ(stats.windows, 0u);
    EXPECT_EQ(stats.postedWaiting, 0u);
    // The reset also sets the call counters back, which the exact counts in the other tests depend
    // on.
    EXPECT_EQ(stats.createWindowCalls, 0u);
    EXPECT_EQ(IsWindow(window), FALSE);
    ASSERT_NE(RegisterTestClass(kClass), 0);
    HWND fresh = CreateMessageWindow(kClass);
    EXPECT_NE(fresh, nullptr) << "the fault was cleared";
    // An old handle must not name a new window, or code holding it across a reset would act on the
    // wrong one.
    EXPECT_NE(fresh, window) << "handles are not reused";
    EXPECT_TRUE(Log().Matching(IsMessage(WM_DESTROY)).empty()) << "reset runs no procedure";
}

}  // namespace
}  // namespace dw::sim::testing
