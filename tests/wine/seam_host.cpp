// The library's platform seam as the Windows build implements it, against the real window
// manager, device setup and code-page services under Wine. The program includes no platform
// header: it calls the seam exactly as the portable code does, with the seam's own types and
// constants, so it checks that the forwarding keeps arguments, results, out-values and the
// last error intact.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/request_batch.h"
#include "host_cases.h"
#include "pipe_server.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/win_types.h"
#include "platform/window_manager.h"

namespace {

using namespace dw::platform;

// ---- A window procedure of the seam's type that records what reaches it ----

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Received> g_received;
constexpr UINT kProbeMessage = WM_USER + 7;
constexpr LRESULT kProbeResult = 4242;

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_received.push_back(Received{window, message, wParam, lParam});
    if (message == kProbeMessage) return kProbeResult;
    return DefWindowProcW(window, message, wParam, lParam);
}

bool ReceivedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    for (const Received& r : g_received)
        if (r.window == window && r.message == message && r.wParam == wParam && r.lParam == lParam) return true;
    return false;
}

bool ReceivedAny(HWND window, UINT message) {
    for (const Received& r : g_received)
        if (r.window == window && r.message == message) return true;
    return false;
}

WNDCLASSEXW ClassRecord(const WCHAR* name, HINSTANCE instance) {
    WNDCLASSEXW record{};
    record.cbSize = sizeof(WNDCLASSEXW);
    record.lpfnWndProc = RecordingProc;
    record.hInstance = instance;
    record.lpszClassName = name;
    return record;
}

HWND CreateMessageWindow(const WCHAR* className, HINSTANCE instance) {
    const HWND window =
        CreateWindowExW(0, className, u"seam window", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) std::printf("CreateWindowExW failed: %u\n", static_cast<unsigned>(GetLastError()));
    return window;
}

// The window procedure is reached with every argument unchanged, under each instance value a
// caller may pass (the system keeps a null one as the program's own).
int WindowProcedureSeesMessagesUnchanged() {
    struct InstanceCase {
        const char16_t* className;
        HINSTANCE instance;
    };
    const InstanceCase cases[] = {
        {u"Seam.ProcessInstance", GetCurrentProcess()},
        {u"Seam.NullInstance", nullptr},
    };
    for (const InstanceCase& c : cases) {
        g_received.clear();
        const WNDCLASSEXW record = ClassRecord(c.className, c.instance);
        HOST_CHECK(RegisterClassExW(&record) != 0);
        const HWND window = CreateMessageWindow(c.className, c.instance);
        HOST_CHECK(window != nullptr);
        HOST_CHECK(IsWindow(window) != 0);

        // Sent: runs at once, and its result comes back.
        const auto lParam = static_cast<LPARAM>(-123456789012345LL);
        HOST_CHECK(SendMessageW(window, kProbeMessage, WPARAM{0x8004}, lParam) == kProbeResult);
        HOST_CHECK(ReceivedMessage(window, kProbeMessage, 0x8004, lParam));

        // Posted: taken by the loop's retrieval for that window and dispatched.
        HOST_CHECK(PostMessageW(window, kProbeMessage + 1, 17, 29) != 0);
        MSG message{};
        HOST_CHECK(GetMessageW(&message, window, 0, 0) > 0);
        HOST_CHECK(message.hwnd == window && message.message == kProbeMessage + 1 && message.wParam == 17 &&
                   message.lParam == 29);
        TranslateMessage(&message);
        DispatchMessageW(&message);
        HOST_CHECK(ReceivedMessage(window, kProbeMessage + 1, 17, 29));

        // Destroyed on its own thread: the procedure hears WM_DESTROY and the window is gone.
        HOST_CHECK(DestroyWindow(window) != 0);
        HOST_CHECK(ReceivedAny(window, WM_DESTROY));
        HOST_CHECK(IsWindow(window) == 0);
        HOST_CHECK(UnregisterClassW(c.className, c.instance) != 0);
    }
    return kHostPassed;
}

// The failures the watcher relies on report their reasons through the last error, which the
// seam's own bookkeeping must not overwrite.
int ClassRegistrationReportsReasons() {
    const char16_t* name = u"Seam.Reasons";
    const HINSTANCE instance = GetCurrentProcess();
    const WNDCLASSEXW record = ClassRecord(name, instance);
    HOST_CHECK(RegisterClassExW(&record) != 0);
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(RegisterClassExW(&record) == 0);
    HOST_CHECK(GetLastError() == ERROR_CLASS_ALREADY_EXISTS);

    // A record of the wrong size is refused.
    WNDCLASSEXW wrongSize = ClassRecord(u"Seam.WrongSize", instance);
    wrongSize.cbSize = 48;
    HOST_CHECK(RegisterClassExW(&wrongSize) == 0);

    // The class still works after the refused registration: its first procedure is kept.
    g_received.clear();
    const HWND window = CreateMessageWindow(name, instance);
    HOST_CHECK(window != nullptr);
    HOST_CHECK(SendMessageW(window, kProbeMessage, 1, 2) == kProbeResult);
    HOST_CHECK(DestroyWindow(window) != 0);
    HOST_CHECK(UnregisterClassW(name, instance) != 0);
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(UnregisterClassW(name, instance) == 0);
    HOST_CHECK(GetLastError() == ERROR_CLASS_DOES_NOT_EXIST);

    // Registered again after unregistration, the class gets the procedure given now.
    HOST_CHECK(RegisterClassExW(&record) != 0);
    const HWND again = CreateMessageWindow(name, instance);
    HOST_CHECK(again != nullptr);
    HOST_CHECK(SendMessageW(again, kProbeMessage, 3, 4) == kProbeResult);
    HOST_CHECK(DestroyWindow(again) != 0);
    HOST_CHECK(UnregisterClassW(name, instance) != 0);
    return kHostPassed;
}

int QuitEndsRetrievalAndNotificationsRegister() {
    const char16_t* name = u"Seam.Quit";
    const HINSTANCE instance = GetCurrentProcess();
    const WNDCLASSEXW record = ClassRecord(name, instance);
    HOST_CHECK(RegisterClassExW(&record) != 0);
    const HWND window = CreateMessageWindow(name, instance);
    HOST_CHECK(window != nullptr);

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    const HDEVNOTIFY registration =
        RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    HOST_CHECK(registration != nullptr);
    HOST_CHECK(UnregisterDeviceNotification(registration) != 0);

    PostQuitMessage(3);
    MSG message{};
    HOST_CHECK(GetMessageW(&message, nullptr, 0, 0) == 0);
    HOST_CHECK(message.message == WM_QUIT && message.wParam == 3);
    HOST_CHECK(DestroyWindow(window) != 0);
    HOST_CHECK(UnregisterClassW(name, instance) != 0);
    return kHostPassed;
}

int LastErrorRoundTrips() {
    const DWORD values[] = {ERROR_SUCCESS, ERROR_INSUFFICIENT_BUFFER, ERROR_NO_SUCH_DEVINST, 0xFFFFFFFFu};
    for (DWORD value : values) {
        SetLastError(value);
        HOST_CHECK(GetLastError() == value);
    }
    // A failed system call sets it.
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(CreateFileA("\\\\.\\Seam.NoSuchHub", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr) == INVALID_HANDLE_VALUE);
    HOST_CHECK(GetLastError() != ERROR_SUCCESS);
    return kHostPassed;
}

// Conversion to the narrow code page: the size first, then the text, as discovery asks.
int WideTextConvertsToNarrow() {
    struct ConversionCase {
        const char16_t* text;
        const char* expected;
    };
    const ConversionCase cases[] = {
        {u"", ""},
        {u"COM3", "COM3"},
        {u"\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         "\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
    };
    for (const ConversionCase& c : cases) {
        const int size = WideCharToMultiByte(CP_ACP, 0, c.text, -1, nullptr, 0, nullptr, nullptr);
        HOST_CHECK(size == static_cast<int>(std::strlen(c.expected)) + 1);
        std::vector<char> narrow(static_cast<std::size_t>(size), 'x');
        HOST_CHECK(WideCharToMultiByte(CP_ACP, 0, c.text, -1, narrow.data(), size, nullptr, nullptr) == size);
        HOST_CHECK(std::strcmp(narrow.data(), c.expected) == 0);
        if (size > 1) {
            SetLastError(ERROR_SUCCESS);
            HOST_CHECK(WideCharToMultiByte(CP_ACP, 0, c.text, -1, narrow.data(), size - 1, nullptr, nullptr) == 0);
            HOST_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
        }
    }
    return kHostPassed;
}

// Device setup on the HID class: the two-step interface detail, the instance identifier, a
// registry property and the configuration manager's view of the same device, with every size
// the system reports through a pointer.
int DeviceSetupReportsSizesAndReasons() {
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HOST_CHECK(set != INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &iface)) {
        SetupDiDestroyDeviceInfoList(set);
        std::printf("skipped: the system lists no HID interface\n");
        return kHostSkipped;
    }

    DWORD required = 0;
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(!SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr));
    HOST_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    HOST_CHECK(required > kInterfaceDetailFixedSize);

    std::vector<unsigned char> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = kInterfaceDetailFixedSize;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    HOST_CHECK(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, &device));
    const std::string path = detail->DevicePath;
    HOST_CHECK(path.rfind("\\\\?\\hid#", 0) == 0);

    // The wide form reports its own size and the same path.
    DWORD wideRequired = 0;
    HOST_CHECK(!SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &wideRequired, nullptr));
    HOST_CHECK(wideRequired >= sizeof(DWORD) + (path.size() + 1) * sizeof(WCHAR));

    char instanceId[512] = {};
    DWORD idRequired = 0;
    HOST_CHECK(SetupDiGetDeviceInstanceIdA(set, &device, instanceId, sizeof instanceId, &idRequired));
    const std::string id = instanceId;
    HOST_CHECK(id.rfind("HID\\", 0) == 0);
    char shortId[4] = {};
    idRequired = 0;
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(!SetupDiGetDeviceInstanceIdA(set, &device, shortId, sizeof shortId, &idRequired));
    HOST_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    HOST_CHECK(idRequired == id.size() + 1);

    DWORD type = 0;
    DWORD propertyRequired = 0;
    BYTE property[1024] = {};
    HOST_CHECK(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, property, sizeof property,
                                                 &propertyRequired));
    HOST_CHECK(type == REG_MULTI_SZ);
    HOST_CHECK(propertyRequired > 2 && propertyRequired <= sizeof property);

    // The configuration manager names the same device.
    char cmId[200] = {};
    HOST_CHECK(CM_Get_Device_IDA(device.DevInst, cmId, sizeof cmId, 0) == CR_SUCCESS);
    HOST_CHECK(id == cmId);
    // The length goes in as the buffer's size and comes out as the value's. This Wine answers
    // both properties of its HID devices with a registry error; a success must carry a
    // multi-string, or a number, of the length reported.
    char ids[1024] = {};
    ULONG length = sizeof ids;
    ULONG cmType = 0;
    const CONFIGRET read =
        CM_Get_DevNode_Registry_PropertyA(device.DevInst, CM_DRP_COMPATIBLEIDS, &cmType, ids, &length, 0);
    if (read == CR_SUCCESS) {
        HOST_CHECK(cmType == REG_MULTI_SZ);
        HOST_CHECK(length >= 2 && length <= sizeof ids && ids[length - 1] == '\0');
    }
    ULONG address = 0;
    ULONG addressLength = sizeof address;
    ULONG addressType = 0;
    const CONFIGRET addressRead =
        CM_Get_DevNode_Registry_PropertyW(device.DevInst, CM_DRP_ADDRESS, &addressType, &address, &addressLength, 0);
    if (addressRead == CR_SUCCESS) HOST_CHECK(addressType == REG_DWORD && addressLength == sizeof address);

    // Past the last device and interface the set reports the end.
    DWORD index = 0;
    SP_DEVINFO_DATA each{};
    each.cbSize = sizeof each;
    while (SetupDiEnumDeviceInfo(set, index, &each)) ++index;
    HOST_CHECK(index >= 1);
    HOST_CHECK(GetLastError() == ERROR_NO_MORE_ITEMS);
    HOST_CHECK(SetupDiDestroyDeviceInfoList(set));
    return kHostPassed;
}

// ---- Overlapped requests ----

// A listen on a pipe's server end (FSCTL_PIPE_LISTEN, a file-system control that DeviceIoControl
// passes on) stays pending until a client connects: the overlapped path of the seam under the
// real system, without a USB device.
constexpr DWORD kPipeListen = 0x00110008;

std::string PipeName(const char* which) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::string("\\\\.\\pipe\\devwatch-seam-") + which + "-" + std::to_string(now);
}

struct Listen {
    HANDLE server;
    OVERLAPPED overlapped{};
    explicit Listen(HANDLE s) : server(s) { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Listen() { CloseHandle(overlapped.hEvent); }
    Listen(const Listen&) = delete;
    Listen& operator=(const Listen&) = delete;
    BOOL Send() { return DeviceIoControl(server, kPipeListen, nullptr, 0, nullptr, 0, nullptr, &overlapped); }
};

int OverlappedRequestPendsUntilCancelledOrCompleted() {
    const std::string name = PipeName("pend");
    const HANDLE server = CreateOverlappedPipeServer(name.c_str());
    HOST_CHECK(server != nullptr);
    {
        // Pending, not signalled, incomplete; cancelled, it completes as aborted.
        Listen listen(server);
        HOST_CHECK(listen.overlapped.hEvent != nullptr);
        HOST_CHECK(!listen.Send());
        HOST_CHECK(GetLastError() == ERROR_IO_PENDING);
        HOST_CHECK(WaitForSingleObject(listen.overlapped.hEvent, 100) == WAIT_TIMEOUT);
        DWORD transferred = 0;
        HOST_CHECK(!GetOverlappedResult(server, &listen.overlapped, &transferred, FALSE));
        HOST_CHECK(GetLastError() == ERROR_IO_INCOMPLETE);
        HOST_CHECK(CancelIoEx(server, &listen.overlapped));
        HOST_CHECK(!GetOverlappedResult(server, &listen.overlapped, &transferred, TRUE));
        HOST_CHECK(GetLastError() == ERROR_OPERATION_ABORTED);
        HOST_CHECK(WaitForSingleObject(listen.overlapped.hEvent, 0) == WAIT_OBJECT_0);
        // Nothing is left to cancel.
        HOST_CHECK(!CancelIoEx(server, &listen.overlapped));
        HOST_CHECK(GetLastError() == ERROR_NOT_FOUND);
    }
    {
        // A client opened through the seam completes the listen.
        Listen listen(server);
        HOST_CHECK(!listen.Send());
        HOST_CHECK(GetLastError() == ERROR_IO_PENDING);
        const HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr);
        HOST_CHECK(client != INVALID_HANDLE_VALUE);
        HOST_CHECK(WaitForSingleObject(listen.overlapped.hEvent, 5000) == WAIT_OBJECT_0);
        DWORD transferred = 1;
        HOST_CHECK(GetOverlappedResult(server, &listen.overlapped, &transferred, FALSE));
        HOST_CHECK(transferred == 0);
        HOST_CHECK(CloseHandle(client));
    }
    HOST_CHECK(CloseHandle(server));
    return kHostPassed;
}

// The library's own deadline-bounded request against the same pending listen: it gives up
// within the deadline and the cancellation's grace, and a stop ends it at once.
int DeadlineBoundedRequestTimesOutAndStopsAtOnce() {
    namespace discovery = dw::discovery;
    using Clock = std::chrono::steady_clock;
    const auto bound = discovery::kHubRequestDeadline + discovery::kCancelGrace + std::chrono::seconds(2);
    const std::string name = PipeName("deadline");
    const HANDLE server = CreateOverlappedPipeServer(name.c_str());
    HOST_CHECK(server != nullptr);

    auto start = Clock::now();
    discovery::RequestResult result = discovery::SendHubRequest(server, kPipeListen, nullptr, 0, nullptr, 0);
    HOST_CHECK(result.timedOut());
    HOST_CHECK(Clock::now() - start >= discovery::kHubRequestDeadline);
    HOST_CHECK(Clock::now() - start < bound);

    // A stop from another thread while the request waits.
    Clock::time_point cancelled{};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = Clock::now();
        discovery::CancelRequestsInFlight();
    });
    result = discovery::SendHubRequest(server, kPipeListen, nullptr, 0, nullptr, 0);
    const auto returned = Clock::now();
    stopper.join();
    HOST_CHECK(result.timedOut());
    HOST_CHECK(returned - cancelled < discovery::kHubRequestDeadline / 2);

    // Refused until allowed again; then a client completes the request.
    HOST_CHECK(discovery::SendHubRequest(server, kPipeListen, nullptr, 0, nullptr, 0).outcome ==
               discovery::RequestOutcome::Failed);
    discovery::AllowRequests();
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
    result = discovery::SendHubRequest(server, kPipeListen, nullptr, 0, nullptr, 0);
    client.join();
    HOST_CHECK(result.answered());
    HOST_CHECK(CloseHandle(server));
    return kHostPassed;
}

// One interface opened by its path: an unknown path is refused with its reason; a HID interface
// the system lists opens by its path, active, with the same path in its detail.
int OneInterfaceOpensByItsPath() {
    const HDEVINFO opened = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    HOST_CHECK(opened != INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    const std::u16string unknown = u"\\\\?\\root#devwatch#0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(!SetupDiOpenDeviceInterfaceW(opened, unknown.c_str(), 0, &iface));
    // The reason differs between systems (Wine gives none); the library takes any failure alike.
    std::printf("an unknown interface path: error %#lx\n", static_cast<unsigned long>(GetLastError()));

    const HDEVINFO hid =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HOST_CHECK(hid != INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA listed{};
    listed.cbSize = sizeof listed;
    if (!SetupDiEnumDeviceInterfaces(hid, nullptr, &GUID_DEVINTERFACE_HID, 0, &listed)) {
        SetupDiDestroyDeviceInfoList(hid);
        SetupDiDestroyDeviceInfoList(opened);
        std::printf("skipped the opening: the system lists no HID interface\n");
        return kHostPassed;
    }
    const auto widePath = [](HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        std::vector<unsigned char> buffer(required + sizeof(WCHAR), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = kInterfaceDetailFixedSize;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) return std::u16string();
        return std::u16string(detail->DevicePath);
    };
    const std::u16string path = widePath(hid, listed);
    HOST_CHECK(!path.empty());
    if (!SetupDiOpenDeviceInterfaceW(opened, path.c_str(), 0, &iface)) {
        // Wine lists interfaces it does not open; the library then lists the class instead.
        SetupDiDestroyDeviceInfoList(hid);
        SetupDiDestroyDeviceInfoList(opened);
        std::printf("skipped: the system does not open a listed interface by its path (error %#lx)\n",
                    static_cast<unsigned long>(GetLastError()));
        return kHostSkipped;
    }
    HOST_CHECK((iface.Flags & SPINT_ACTIVE) != 0);
    HOST_CHECK(widePath(opened, iface) == path);
    SetupDiDestroyDeviceInfoList(hid);
    SetupDiDestroyDeviceInfoList(opened);
    return kHostPassed;
}

// Several events waited for together: the lowest signalled one, a time-out, a refused count.
int EventsAreWaitedForTogether() {
    const HANDLE events[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HOST_CHECK(events[0] != nullptr && events[1] != nullptr);
    HOST_CHECK(WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_TIMEOUT);
    HOST_CHECK(SetEvent(events[1]));
    HOST_CHECK(WaitForMultipleObjects(2, events, FALSE, 1000) == WAIT_OBJECT_0 + 1);
    HOST_CHECK(WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_TIMEOUT);
    HOST_CHECK(SetEvent(events[0]));
    HOST_CHECK(SetEvent(events[1]));
    HOST_CHECK(WaitForMultipleObjects(2, events, TRUE, 1000) == WAIT_OBJECT_0);
    SetLastError(ERROR_SUCCESS);
    HOST_CHECK(WaitForMultipleObjects(0, events, FALSE, 0) == WAIT_FAILED);
    HOST_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    HOST_CHECK(CloseHandle(events[0]) && CloseHandle(events[1]));
    return kHostPassed;
}

// The library's batch against pending listens on two pipes: each ends at its deadline, and a
// stop from another thread ends a batch at once, though its deadline is far.
int BatchRequestsEndAtTheirDeadlineOrAtAStop() {
    namespace discovery = dw::discovery;
    using Clock = std::chrono::steady_clock;
    const std::string first = PipeName("batch-1"), second = PipeName("batch-2");
    const HANDLE servers[] = {CreateOverlappedPipeServer(first.c_str()), CreateOverlappedPipeServer(second.c_str())};
    HOST_CHECK(servers[0] != nullptr && servers[1] != nullptr);
    int timedOut = 0;
    {
        discovery::RequestBatch batch;
        for (const HANDLE server : servers)
            batch.Send(
                discovery::RequestLane{server, 0}, server, kPipeListen, {}, 0, std::chrono::milliseconds(300),
                [&](const discovery::RequestResult& result, const unsigned char*) { timedOut += result.timedOut(); });
        batch.Run();
    }
    HOST_CHECK(timedOut == 2);

    discovery::RequestResult stopped;
    Clock::time_point cancelled{}, returned{};
    {
        discovery::RequestBatch batch;
        batch.Send(discovery::RequestLane{servers[0], 0}, servers[0], kPipeListen, {}, 0, std::chrono::seconds(60),
                   [&](const discovery::RequestResult& result, const unsigned char*) { stopped = result; });
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancelled = Clock::now();
            discovery::CancelRequestsInFlight();
        });
        batch.Run();
        returned = Clock::now();
        stopper.join();
    }
    discovery::AllowRequests();
    HOST_CHECK(stopped.timedOut());
    HOST_CHECK(returned - cancelled < std::chrono::seconds(5));
    HOST_CHECK(CloseHandle(servers[0]) && CloseHandle(servers[1]));
    discovery::ReclaimCompletedRequests();
    return kHostPassed;
}

}  // namespace

int main(int argc, char** argv) {
    static const HostCase kCases[] = {
        {"window_procedure_sees_messages_unchanged", WindowProcedureSeesMessagesUnchanged},
        {"class_registration_reports_reasons", ClassRegistrationReportsReasons},
        {"quit_ends_retrieval_and_notifications_register", QuitEndsRetrievalAndNotificationsRegister},
        {"last_error_round_trips", LastErrorRoundTrips},
        {"wide_text_converts_to_narrow", WideTextConvertsToNarrow},
        {"device_setup_reports_sizes_and_reasons", DeviceSetupReportsSizesAndReasons},
        {"overlapped_request_pends_until_cancelled_or_completed", OverlappedRequestPendsUntilCancelledOrCompleted},
        {"deadline_bounded_request_times_out_and_stops_at_once", DeadlineBoundedRequestTimesOutAndStopsAtOnce},
        {"one_interface_opens_by_its_path", OneInterfaceOpensByItsPath},
        {"events_are_waited_for_together", EventsAreWaitedForTogether},
        {"batch_requests_end_at_their_deadline_or_at_a_stop", BatchRequestsEndAtTheirDeadlineOrAtAStop},
    };
    return RunHostCase(kCases, sizeof kCases / sizeof kCases[0], argc, argv);
}
