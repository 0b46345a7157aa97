// Device-notification registrations and the WM_DEVICECHANGE messages the simulated window
// manager sends: the filter checks, the header bytes, who gets a message, and that a window
// that does not answer cannot hold the sender.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/interface_classes.h"
#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "test_thread.h"

namespace dw::sim::testing {
namespace {

// Checks how the simulated window manager registers windows for device notifications and delivers
// WM_DEVICECHANGE to them. A test registers windows, often on threads of their own through
// WindowThread, sends a change through NotifyInterfaceChange, BroadcastDeviceChange or
// SendDeviceChange, and compares the returned deliveries with what the window procedures wrote to
// the shared log. Headers are compared as raw bytes against an expectation built separately here.
// The manager and the log are shared by the process, so the fixture resets the manager around each
// test and clears the log first.
constexpr const WCHAR* kClass = u"Test.DeviceChangeClass";

class DeviceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWindowManager();
        Log().Clear();
        // A fatal failure in SetUp keeps the test body from running without its class.
        ASSERT_NE(RegisterTestClass(kClass), 0);
    }
    void TearDown() override { ResetWindowManager(); }

    // With allClasses set, the flag makes the class GUID irrelevant, so the default zero GUID does
    // for most tests. Otherwise interfaceClass decides which interface messages match.
    static HDEVNOTIFY Register(HWND window, bool allClasses = true, const GUID& interfaceClass = GUID{}) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        return RegisterDeviceNotificationW(
            window, &filter, allClasses ? DEVICE_NOTIFY_ALL_INTERFACE_CLASSES : DEVICE_NOTIFY_WINDOW_HANDLE);
    }
};

// ----- The registration filter -----

struct FilterCase {
    const char* label;
    // Written into the filter as its claimed size, independent of the real buffer.
    DWORD size;
    DWORD deviceType;
    DWORD flags;
    // False sends a made-up handle in place of the window.
    bool realWindow;
    DWORD error;  // ERROR_SUCCESS: the registration is made
};

class RegistrationFilterTest : public DeviceChangeTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(RegistrationFilterTest, ChecksSizeTypeFlagsAndRecipient) {
    const FilterCase& c = GetParam();
    HWND window = CreateMessageWindow(kClass);
    ASSERT_NE(window, nullptr);
    // The buffer has 64 bytes, the largest size a row claims, so a reader that trusts the claimed
    // size stays inside it. Zeros leave the class GUID and name empty.
    std::vector<BYTE> filter(64, 0);
    // The size is the first 32-bit field and the device type the second. Writing them by offset
    // allows values that a properly filled structure would not have.
    std::memcpy(filter.data(), &c.size, 4);
    std::memcpy(filter.data() + 4, &c.deviceType, 4);
    HWND recipient = c.realWindow ? window : reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xBAD0));
    // Clears the last error, so a code left by an earlier call cannot pass for this one's.
    SetLastError(ERROR_SUCCESS);
    HDEVNOTIFY handle = RegisterDeviceNotificationW(recipient, filter.data(), c.flags);
    if (c.error == ERROR_SUCCESS) {
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(GetWindowManagerStats().registrations, 1u);
    } else {
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(GetWindowManagerStats().registrations, 0u);
    }
}

// 32 is the least size accepted: 28 bytes of fixed fields and a one-unit name make 30, padded to a
// multiple of 4. So 31 and 28 fail, and 64 passes because a longer name is allowed. Type 5 is the
// device-interface type and flag 4 means all interface classes. A bad size or type gives
// ERROR_INVALID_DATA, while a bad flag or recipient has its own error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationFilterTest,
    ::testing::Values(FilterCase{"allClasses", 32, 5, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, true, ERROR_SUCCESS},
                      FilterCase{"oneClass", 32, 5, DEVICE_NOTIFY_WINDOW_HANDLE, true, ERROR_SUCCESS},
                      FilterCase{"longerName", 64, 5, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, true, ERROR_SUCCESS},
                      FilterCase{"size31", 31, 5, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, true, ERROR_INVALID_DATA},
                      FilterCase{"size28", 28, 5, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, true, ERROR_INVALID_DATA},
                      FilterCase{"size0", 0, 5, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, true, ERROR_INVALID_DATA},
                      FilterCase{"volumeType", 32, DBT_DEVTYP_VOLUME, 4, true, ERROR_INVALID_DATA},
                      FilterCase{"handleType", 32, DBT_DEVTYP_HANDLE, 4, true, ERROR_INVALID_DATA},
                      FilterCase{"unknownFlag", 32, 5, 0x10, true, ERROR_INVALID_FLAGS},
                      FilterCase{"serviceHandle", 32, 5, 0x1, true, ERROR_INVALID_FLAGS},
                      FilterCase{"notAWindow", 32, 5, 4, false, ERROR_INVALID_WINDOW_HANDLE}),
    [](const ::testing::TestParamInfo<FilterCase>& p) { return std::string(p.param.label); });

TEST_F(DeviceChangeTest, ANullFilterIsRejected) {
    HWND window = CreateMessageWindow(kClass);
    EXPECT_EQ(RegisterDeviceNotificationW(window, nullptr, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
    // No filter at all is a different error from a filter with wrong contents, which gives
    // ERROR_INVALID_DATA.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ----- The header of an arrival -----

struct HeaderCase {
    const char* label;
    // UTF-16 text without its terminating NUL, which the header adds.
    std::u16string path;
    std::size_t size;  // dbcc_size and the bytes delivered
};

// The first 28 bytes of a device-interface header for the USB-device class
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}, with the size byte left 0.
std::vector<BYTE> UsbDevicePrefix() {
    return {0x00, 0x00, 0x00, 0x00,                           // dbcc_size (filled per case)
            0x05, 0x00, 0x00, 0x00,                           // DBT_DEVTYP_DEVICEINTERFACE
            0x00, 0x00, 0x00, 0x00,                           // reserved
            0x10, 0xBF, 0xDC, 0xA5, 0x30, 0x65, 0xD2, 0x11,   // Data1, Data2, Data3 little-endian
            0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED};  // Data4 as it stands
}

// Builds the expected bytes by hand, without the functions under test, so that a mistake in them
// cannot cancel itself out.
std::vector<BYTE> ExpectedHeader(const HeaderCase& c) {
    std::vector<BYTE> bytes = UsbDevicePrefix();
    // Sets the low byte of the size only, so a case may not exceed 255; the largest here is 188.
    bytes[0] = static_cast<BYTE>(c.size);
    for (char16_t unit : c.path) {
        // Each UTF-16 unit goes in low byte first, so 0x4E2D becomes 2D 4E.
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    bytes.resize(c.size, 0);  // the NUL and the padding
    return bytes;
}

class ArrivalHeaderTest : public DeviceChangeTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ArrivalHeaderTest, IsThePublishedLayoutByteForByte) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, c.path), ExpectedHeader(c));
    // The size function and the builder must agree, since a caller may use one to make room for
    // the other.
    EXPECT_EQ(DeviceInterfaceHeaderSize(c.path.size()), c.size);
}

// Sends the same header through a real delivery, to catch bytes lost or changed on the way to
// another thread.
TEST_P(ArrivalHeaderTest, ReachesAWindowOnAnotherThreadAsBuilt) {
    const HeaderCase& c = GetParam();
    WindowThread owner(kClass);
    ASSERT_NE(Register(owner.window()), nullptr);

    auto deliveries = NotifyInterfaceChange(InterfaceChange{true, GUID_DEVINTERFACE_USB_DEVICE, c.path});
    ASSERT_EQ(deliveries.size(), 1u);
    // Handled means the procedure has already answered, so the log can be read at once without
    // waiting for the other thread.
    EXPECT_EQ(deliveries[0].outcome, SendOutcome::Handled);
    EXPECT_EQ(deliveries[0].window, owner.window());

    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 1u);
    // The procedure must run on the thread that owns the window, not on the sender's.
    EXPECT_EQ(received[0].thread, owner.id());
    EXPECT_EQ(received[0].wParam, DBT_DEVICEARRIVAL);
    EXPECT_EQ(received[0].header, ExpectedHeader(c));
    // The structure's own view of the same bytes.
    DEV_BROADCAST_DEVICEINTERFACE_W view{};
    // Copying is within bounds because the smallest header has 32 bytes, the size of the
    // structure. It also avoids reading a byte vector through a structure pointer.
    std::memcpy(&view, received[0].header.data(), sizeof view);
    EXPECT_EQ(view.dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(view.dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE);
    EXPECT_EQ(view.dbcc_size, c.size);
}

// The size is 28 plus two bytes for each unit and the NUL, rounded up to a multiple of 4. AB gives
// 28 + 6 = 34, so 36; ABC gives 36 exactly. The beyondLatin1 path has four units because the last
// character is a surrogate pair: 28 + 10 = 38, so 40. The usbPath row has 79 units: 28 + 160 =
// 188.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArrivalHeaderTest,
    ::testing::Values(HeaderCase{"empty", u"", 32}, HeaderCase{"oneUnit", u"A", 32}, HeaderCase{"twoUnits", u"AB", 36},
                      HeaderCase{"threeUnits", u"ABC", 36}, HeaderCase{"fourUnits", u"ABCD", 40},
                      HeaderCase{"beyondLatin1", u"\u00e9\u4e2d\U0001F600", 40},
                      HeaderCase{"usbPath",
                                 u"\\\\?\\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                                 188}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.label); });

TEST_F(DeviceChangeTest, ARemovalCarriesTheSameHeaderWithTheRemovalEvent) {
    WindowThread owner(kClass);
    ASSERT_NE(Register(owner.window()), nullptr);
    const std::u16string path = u"\\\\?\\HID#VID_1234&PID_5678#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // The false in the change stands for a removal; the header is built as for an arrival, and the
    // event code in wParam is what tells them apart.
    NotifyInterfaceChange(InterfaceChange{false, GUID_DEVINTERFACE_HID, path});
    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(received[0].header, MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_HID, path));
}

TEST_F(DeviceChangeTest, EveryRecipientGetsItsOwnCopyOfTheHeader) {
    // The first recipient uses a different procedure from the reader's, so the test can show that
    // what it does to its header does not reach the next one.
    ASSERT_NE(RegisterTestClass(u"Test.Scribbler", ScribblingProc), 0);
    WindowThread scribbler(u"Test.Scribbler");
    WindowThread reader(kClass);
    ASSERT_NE(Register(scribbler.window()), nullptr);  // registered first, so it hears first
    ASSERT_NE(Register(reader.window()), nullptr);
    const std::u16string path = u"\\\\?\\USB#VID_0001&PID_0002#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    NotifyInterfaceChange(InterfaceChange{true, GUID_DEVINTERFACE_USB_DEVICE, path});
    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 2u);
    // The log order confirms that the scribbler had handled its message before the reader got one;
    // otherwise the header check below would prove nothing.
    EXPECT_EQ(received[0].window, scribbler.window());
    EXPECT_EQ(received[1].window, reader.window());
    EXPECT_EQ(received[1].header, MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, path));
}

// ----- Who gets a message -----

struct Registration {
    bool allClasses;
    // Left as a zero GUID when allClasses is set.
    GUID interfaceClass;
};

// The kinds of header a test can send; None sends the event without one.
enum class HeaderKind { UsbInterface, Volume, None };

// One routing situation and how many messages the window must get in it.
struct RouteCase {
    const char* label;
    std::vector<Registration> registrations;
    bool unregisterFirst;  // the first registration is ended before the message
    bool destroyWindow;    // the window is destroyed (registrations left in place)
    HeaderKind header;
    std::size_t expected;  // messages the window gets
};

class RoutingTest : public DeviceChangeTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RoutingTest, SendsOncePerMatchingRegistrationOfALiveWindow) {
    const RouteCase& c = GetParam();
    WindowThread owner(kClass);
    std::vector<HDEVNOTIFY> handles;
    for (const Registration& r : c.registrations) {
        handles.push_back(Register(owner.window(), r.allClasses, r.interfaceClass));
        // Fatal, because a row that ends its first registration needs a valid handle below.
        ASSERT_NE(handles.back(), nullptr);
    }
    if (c.unregisterFirst) {
        ASSERT_EQ(UnregisterDeviceNotification(handles.front()), TRUE);
    }
    // Stopping the thread ends its window, while the registration handles are deliberately not
    // unregistered.
    if (c.destroyWindow) owner.Stop();

    std::vector<BYTE> header;
    switch (c.header) {
        case HeaderKind::UsbInterface:
            header = MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, u"\\\\?\\USB#X");
            break;
        case HeaderKind::Volume: header = MakeBroadcastHeader(DBT_DEVTYP_VOLUME, 20); break;
        // An empty vector stands for no header.
        case HeaderKind::None: break;
    }
    auto deliveries = BroadcastDeviceChange(DBT_DEVICEARRIVAL, header);
    // The same number is checked from three sides: the deliveries reported to the sender, the
    // messages the procedure logged and the manager's own counter.
    EXPECT_EQ(deliveries.size(), c.expected);
    EXPECT_EQ(Log().Matching(IsMessage(WM_DEVICECHANGE)).size(), c.expected);
    EXPECT_EQ(GetWindowManagerStats().deviceChangeHandled, c.expected);
}

const Registration kAll{true, GUID{}};
const Registration kUsbOnly{false, GUID_DEVINTERFACE_USB_DEVICE};
const Registration kHidOnly{false, GUID_DEVINTERFACE_HID};

// The class filter applies to device-interface headers alone: a HID registration misses a USB
// interface message but gets a volume message and one without a header. Delivery is per
// registration and not per window, so registering twice gives 2 messages, and ending one of the
// two leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingTest,
    ::testing::Values(RouteCase{"allClasses", {kAll}, false, false, HeaderKind::UsbInterface, 1},
                      RouteCase{"registeredTwice", {kAll, kAll}, false, false, HeaderKind::UsbInterface, 2},
                      RouteCase{"matchingClass", {kUsbOnly}, false, false, HeaderKind::UsbInterface, 1},
                      RouteCase{"otherClass", {kHidOnly}, false, false, HeaderKind::UsbInterface, 0},
                      RouteCase{"otherClassAndAll", {kHidOnly, kAll}, false, false, HeaderKind::UsbInterface, 1},
                      RouteCase{"otherDeviceType", {kHidOnly}, false, false, HeaderKind::Volume, 1},
                      RouteCase{"noHeader", {kHidOnly}, false, false, HeaderKind::None, 1},
                      RouteCase{"unregistered", {kAll}, true, false, HeaderKind::UsbInterface, 0},
                      RouteCase{"oneOfTwoUnregistered", {kAll, kAll}, true, false, HeaderKind::UsbInterface, 1},
                      RouteCase{"windowDestroyed", {kAll}, false, true, HeaderKind::UsbInterface, 0}),
    [](const ::testing::TestParamInfo<RouteCase>& p) { return std::string(p.param.label); });

// ----- Other events and hand-made headers -----

struct EventCase {
    const char* label;
    WPARAM event;
    // None also means the procedure must see lParam 0.
    HeaderKind header;
    LRESULT result;  // what the recording procedure's DefWindowProcW answers
};

class OtherEventTest : public DeviceChangeTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(OtherEventTest, ReachesTheWindowAsGiven) {
    const EventCase& c = GetParam();
    WindowThread owner(kClass);
    std::vector<BYTE> header;
    // A row with None matches neither condition and leaves the header empty.
    if (c.header == HeaderKind::UsbInterface) header = MakeDeviceInterfaceHeader(GUID_DEVINTERFACE_USB_DEVICE, u"X");
    if (c.header == HeaderKind::Volume) header = MakeBroadcastHeader(DBT_DEVTYP_VOLUME, 18);
    // To one window, registered or not.
    DeviceChangeDelivery delivery = SendDeviceChange(owner.window(), c.event, header);
    EXPECT_EQ(delivery.outcome, SendOutcome::Handled);
    // The procedure's answer must come back to the sender, as a real device-change sender reads it
    // to learn whether a removal was refused.
    EXPECT_EQ(delivery.result, c.result);
    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, c.event);
    EXPECT_EQ(received[0].header, header);
    // Holds in both directions: lParam is 0 without a header and not 0 with one.
    EXPECT_EQ(received[0].lParam == 0, header.empty()) << "no header: lParam 0";
}

// Four events besides arrival, and an arrival whose header is for a volume. The window is never
// registered, which shows that SendDeviceChange goes to its target directly.
INSTANTIATE_TEST_SUITE_P(
    Events, OtherEventTest,
    ::testing::Values(EventCase{"queryRemove", DBT_DEVICEQUERYREMOVE, HeaderKind::UsbInterface, TRUE},
                      EventCase{"removePending", DBT_DEVICEREMOVEPENDING, HeaderKind::UsbInterface, TRUE},
                      EventCase{"queryRemoveFailed", DBT_DEVICEQUERYREMOVEFAILED, HeaderKind::UsbInterface, TRUE},
                      EventCase{"nodesChanged", DBT_DEVNODES_CHANGED, HeaderKind::None, TRUE},
                      EventCase{"volumeArrival", DBT_DEVICEARRIVAL, HeaderKind::Volume, TRUE}),
    [](const ::testing::TestParamInfo<EventCase>& p) { return std::string(p.param.label); });

TEST_F(DeviceChangeTest, AHandMadeHeaderArrivesUnchanged) {
    WindowThread owner(kClass);
    ASSERT_NE(Register(owner.window()), nullptr);
    // Device type 5 but a size too small for a name, and a non-zero reserved field.
    std::vector<BYTE> header = MakeBroadcastHeader(DBT_DEVTYP_DEVICEINTERFACE, 28);
    // Byte 8 is the first of the reserved field, after size and type. A sender that rebuilt the
    // header from its known fields would lose this value.
    header[8] = 0xAB;
    // The registration is for all classes, so the header's class GUID does not decide whether the
    // message arrives.
    auto deliveries = BroadcastDeviceChange(DBT_DEVICEREMOVECOMPLETE, header);
    ASSERT_EQ(deliveries.size(), 1u);
    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header, header);
}

// ----- A window that does not answer -----

TEST_F(DeviceChangeTest, AHungWindowTimesOutAndTheOthersStillHear) {
    // A short limit, since the sender has to wait it out for the window that never answers.
    SetDeviceChangeTimeout(std::chrono::milliseconds(20));
    WindowThread hung(kClass, false);  // its thread never takes the message
    WindowThread live(kClass);
    // The hung window is registered first, so the live one can hear only if the sender gives up
    // and goes on.
    ASSERT_NE(Register(hung.window()), nullptr);
    ASSERT_NE(Register(live.window()), nullptr);

    auto deliveries = NotifyInterfaceChange(InterfaceChange{true, GUID_DEVINTERFACE_HID, u"\\\\?\\HID#1"});
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].window, hung.window());
    EXPECT_EQ(deliveries[0].outcome, SendOutcome::TimedOut);
    EXPECT_EQ(deliveries[1].outcome, SendOutcome::Handled);
    WindowManagerStats stats = GetWindowManagerStats();
    // Both messages count as sent, including the one that timed out.
    EXPECT_EQ(stats.deviceChangeSent, 2u);
    EXPECT_EQ(stats.deviceChangeTimedOut, 1u);
    EXPECT_EQ(stats.sentWaiting, 0u) << "the timed-out message was withdrawn";

    // When the hung thread pumps at last, the withdrawn message does not turn up late.
    hung.Release();
    // SendMessageW returns once the window has answered, so the reply shows that the hung thread
    // is taking messages again and had its chance to run a leftover one.
    EXPECT_EQ(SendMessageW(hung.window(), kComputeMessage, 1, 0), 3);
    auto heard = Log().Matching(IsMessage(WM_DEVICECHANGE));
    // Only the live window's message was ever logged.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].window, live.window());
}

TEST_F(DeviceChangeTest, OnTheWindowsOwnThreadTheProcedureIsCalledDirectly) {
    HWND window = CreateMessageWindow(kClass);  // nobody pumps this thread
    ASSERT_NE(Register(window), nullptr);
    auto deliveries = NotifyInterfaceChange(InterfaceChange{true, GUID_DEVINTERFACE_COMPORT, u"\\\\?\\ACPI#PNP0501#1"});
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].outcome, SendOutcome::Handled);
    auto received = Log().Matching(IsMessage(WM_DEVICECHANGE));
    ASSERT_EQ(received.size(), 1u);
    // The procedure ran on the sending thread itself. Had the message been queued for this thread
    // instead, nobody could have taken it while the sender was waiting.
    EXPECT_EQ(received[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace dw::sim::testing
