// A host written in C++ that links the DLL through its import library, as a host built with
// the header, the DLL and the import library would. It checks the library against the real
// window manager and device setup that Wine provides: the message-only window and the thread
// that owns it, the HID interfaces Wine presents, device-change messages sent to the window by
// hand, the deadlock error inside a notification, and what DW_Uninit leaves behind.
//
// Wine's own services may send the window device-change messages of their own at any time, so
// every check looks at the events that follow a mark and at the devices it names, never at
// totals.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "devwatch.h"
#include "host_support.h"

#include <dbt.h>

namespace {

struct Event {
    int32_t event;
    UsbInfo info;
};

// Every event the library tells its callback subscriber, in order.
class Recorder {
public:
    static Recorder& Instance() {
        static Recorder recorder;
        return recorder;
    }

    static void Callback(int32_t event, UsbInfo* info) { Instance().Add(event, *info); }

    std::size_t Mark() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_.size();
    }

    std::vector<Event> Since(std::size_t mark) {
        std::lock_guard<std::mutex> guard(lock_);
        if (mark >= events_.size()) return {};
        return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(mark), events_.end());
    }

    // Waits until the events since mark satisfy the condition; false after the time-out.
    bool WaitUntil(std::size_t mark, const std::function<bool(const std::vector<Event>&)>& condition) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(kHostWaitMs), [&] {
            const std::vector<Event> since(
                events_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events_.size())), events_.end());
            return condition(since);
        });
    }

private:
    void Add(int32_t event, const UsbInfo& info) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(Event{event, info});
        }
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

bool Names(const Event& e, int32_t event, const std::string& path) {
    return e.event == event && path == e.info.interfacePath;
}

std::size_t CountOf(const std::vector<Event>& events, int32_t event, const std::string& path) {
    std::size_t n = 0;
    for (const Event& e : events) n += Names(e, event, path) ? 1 : 0;
    return n;
}

// Waits until, after mark, the event for the path has been told at least times times.
bool WaitForEvent(std::size_t mark, int32_t event, const std::string& path, std::size_t times = 1) {
    return Recorder::Instance().WaitUntil(
        mark, [&](const std::vector<Event>& events) { return CountOf(events, event, path) >= times; });
}

// The events after mark up to (not including) the first one for the path.
std::vector<Event> EventsBefore(std::size_t mark, int32_t event, const std::string& path) {
    std::vector<Event> before;
    for (const Event& e : Recorder::Instance().Since(mark)) {
        if (Names(e, event, path)) break;
        before.push_back(e);
    }
    return before;
}

std::vector<HostDevice> HidDevices() {
    std::vector<HostDevice> devices(kMaxHostDevices);
    devices.resize(ListHidInterfaces(devices.data(), devices.size()));
    return devices;
}

// The path with the case of every other letter turned over: it differs from the path as
// listed and from its upper-case and lower-case forms alike.
std::string OtherCase(const std::string& path) {
    std::string turned = path;
    bool turn = true;
    for (char& c : turned) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalpha(u)) continue;
        if (turn) c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
        turn = !turn;
    }
    return turned;
}

// A record that describes the device as the system lists it.
bool Describes(const UsbInfo& info, const HostDevice& device) {
    const bool ok = info.type == HidDevice && info.vendorId == ParseIdAfterTag(device.path, "vid_") &&
                    info.productId == ParseIdAfterTag(device.path, "pid_") &&
                    std::strcmp(info.interfacePath, device.path) == 0 &&
                    std::strcmp(info.instanceId, device.instanceId) == 0 && info.comPortName[0] == '\0';
    if (!ok)
        std::printf("record type %d vid %04x pid %04x path %s id %s does not describe %s [%s]\n",
                    static_cast<int>(info.type), info.vendorId, info.productId, info.interfacePath, info.instanceId,
                    device.path, device.instanceId);
    return ok;
}

// The details two records carry, all of them.
bool SameDetails(const UsbInfo& a, const UsbInfo& b) {
    return a.type == b.type && a.vendorId == b.vendorId && a.productId == b.productId && a.bcdDevice == b.bcdDevice &&
           std::strcmp(a.product, b.product) == 0 && std::strcmp(a.manufacturer, b.manufacturer) == 0 &&
           std::strcmp(a.serialNumber, b.serialNumber) == 0 && std::strcmp(a.interfacePath, b.interfacePath) == 0 &&
           std::strcmp(a.portPath, b.portPath) == 0 && std::strcmp(a.hubPath, b.hubPath) == 0 &&
           std::strcmp(a.comPortName, b.comPortName) == 0 && std::strcmp(a.instanceId, b.instanceId) == 0;
}

const Event* FindEvent(const std::vector<Event>& events, int32_t event, const std::string& path) {
    for (const Event& e : events)
        if (Names(e, event, path)) return &e;
    return nullptr;
}

bool PresentNow(const std::string& path) {
    std::vector<UsbInfo> records(64);
    int32_t total = 0;
    const int32_t copied = DW_UsbInfoList(records.data(), static_cast<int32_t>(records.size()), &total);
    for (int32_t i = 0; i < copied; ++i)
        if (path == records[static_cast<std::size_t>(i)].interfacePath) return true;
    return false;
}

void SendInterfaceChange(HWND window, WPARAM event, const std::string& path) {
    SendDeviceMessage(window, WM_DEVICECHANGE, event, DBT_DEVTYP_DEVICEINTERFACE, &kHidInterfaceClass, path.c_str());
}

// The removal and the arrival messages of a present device: an arrival message of a device the
// library knows with the same details reports nothing, so its removal comes first; the arrival
// is then reported, read afresh.
void SendReplug(HWND window, const std::string& path) {
    SendInterfaceChange(window, DBT_DEVICEREMOVECOMPLETE, path);
    SendInterfaceChange(window, DBT_DEVICEARRIVAL, path);
}

// The library started with the recorder subscribed and every HID interface's initial arrival
// told; stopped again at the end of the case.
class Started {
public:
    Started() : devices_(HidDevices()) {
        DW_RegisterNotification(Recorder::Callback);
        const std::size_t mark = Recorder::Instance().Mark();
        DW_Init();
        ready_ = true;
        for (const HostDevice& device : devices_) {
            if (!WaitForEvent(mark, Arrived, device.path)) {
                std::printf("no initial arrival for %s\n", device.path);
                ready_ = false;
            }
        }
        window_ = FindLibraryWindow();
        if (!window_) {
            std::printf("no library window after DW_Init\n");
            ready_ = false;
        }
        initialMark_ = mark;
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        DW_Uninit();
        DW_UnregisterNotification(Recorder::Callback);
    }

    bool ready() const { return ready_; }
    HWND window() const { return window_; }
    const std::vector<HostDevice>& devices() const { return devices_; }
    std::size_t initialMark() const { return initialMark_; }

private:
    std::vector<HostDevice> devices_;
    bool ready_ = false;
    HWND window_ = nullptr;
    std::size_t initialMark_ = 0;
};

int SkipWithoutHid(std::size_t needed) {
    if (HidDevices().size() >= needed) return kHostPassed;
    std::printf("skipped: the system lists fewer than %u HID interfaces\n", static_cast<unsigned>(needed));
    return kHostSkipped;
}

// ---- Cases ----

int InitCreatesMessageWindowOnWatcherThread() {
    HOST_CHECK(FindLibraryWindow() == nullptr);
    HOST_CHECK(!LibraryClassRegistered());
    DW_Init();
    const HWND window = FindLibraryWindow();
    HOST_CHECK(window != nullptr);
    HOST_CHECK(CountLibraryWindows() == 1);
    HOST_CHECK(LibraryClassRegistered());
    DWORD process = 0;
    const DWORD owner = GetWindowThreadProcessId(window, &process);
    // The window belongs to a thread of this process that is not the caller's: the watcher.
    HOST_CHECK(process == GetCurrentProcessId());
    HOST_CHECK(owner != 0 && owner != GetCurrentThreadId());
    HOST_CHECK(!WaitForThreadEnd(owner, 0));
    // A second DW_Init while started changes nothing.
    DW_Init();
    HOST_CHECK(CountLibraryWindows() == 1 && FindLibraryWindow() == window);
    DW_Uninit();
    return kHostPassed;
}

int InitialArrivalsCarryIdsFromPaths() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    Started started;
    HOST_CHECK(started.ready());
    const std::vector<Event> events = Recorder::Instance().Since(started.initialMark());
    for (const HostDevice& device : started.devices()) {
        const Event* arrival = FindEvent(events, Arrived, device.path);
        HOST_CHECK(arrival != nullptr);
        HOST_CHECK(Describes(arrival->info, device));
        HOST_CHECK(PresentNow(device.path));
    }
    return kHostPassed;
}

int ArrivalMessageDeliversDetails() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    Started started;
    HOST_CHECK(started.ready());
    const HostDevice& device = started.devices().front();
    const std::size_t mark = Recorder::Instance().Mark();
    SendReplug(started.window(), device.path);
    HOST_CHECK(WaitForEvent(mark, Arrived, device.path));
    HOST_CHECK(Describes(FindEvent(Recorder::Instance().Since(mark), Arrived, device.path)->info, device));
    return kHostPassed;
}

int RemovalInOtherCaseCarriesArrivalDetails() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    Started started;
    HOST_CHECK(started.ready());
    const HostDevice& device = started.devices().front();
    const UsbInfo arrived = FindEvent(Recorder::Instance().Since(started.initialMark()), Arrived, device.path)->info;
    const std::string turned = OtherCase(device.path);
    std::string upper = device.path;
    std::string lower = device.path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    HOST_CHECK(turned != device.path && turned != upper && turned != lower);

    const std::size_t mark = Recorder::Instance().Mark();
    SendInterfaceChange(started.window(), DBT_DEVICEREMOVECOMPLETE, turned);
    // The removal names the path as it arrived, with everything known then.
    HOST_CHECK(WaitForEvent(mark, Removed, device.path));
    const UsbInfo removed = FindEvent(Recorder::Instance().Since(mark), Removed, device.path)->info;
    HOST_CHECK(SameDetails(removed, arrived));
    HOST_CHECK(Describes(removed, device));
    HOST_CHECK(!PresentNow(device.path));
    return kHostPassed;
}

// Messages the window must leave alone. Each names a present, known HID interface, so that a
// message taken for an arrival or a removal would show as an event for it; an arrival of a
// second interface, sent after them, marks the end of what they could have caused.
struct IgnoredMessage {
    const char* name;
    UINT message;
    WPARAM event;
    DWORD deviceType;
    bool header;
};

int OtherEventsAndDeviceTypesAreIgnored() {
    if (SkipWithoutHid(2) != kHostPassed) return kHostSkipped;
    static const IgnoredMessage kCases[] = {
        {"query remove", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, true},
        {"query remove failed", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVTYP_DEVICEINTERFACE, true},
        {"remove pending", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, true},
        {"nodes changed, no header", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, false},
        {"arrival of a port", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
        {"arrival of an OEM device", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, DBT_DEVTYP_OEM, true},
        {"removal of a volume", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, true},
        {"removal of a handle", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_HANDLE, true},
        {"arrival in another message", WM_USER, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, true},
        {"removal in another message", WM_APP, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, true},
    };
    Started started;
    HOST_CHECK(started.ready());
    const HostDevice& target = started.devices()[0];
    const HostDevice& marker = started.devices()[1];
    for (const IgnoredMessage& c : kCases) {
        const std::size_t mark = Recorder::Instance().Mark();
        SendDeviceMessage(started.window(), c.message, c.event, c.deviceType, &kHidInterfaceClass,
                          c.header ? target.path : nullptr);
        SendReplug(started.window(), marker.path);
        HOST_CHECK(WaitForEvent(mark, Arrived, marker.path));
        const std::vector<Event> before = EventsBefore(mark, Arrived, marker.path);
        const bool untouched = CountOf(before, Arrived, target.path) == 0 && CountOf(before, Removed, target.path) == 0;
        if (!untouched) std::printf("case \"%s\" produced an event for %s\n", c.name, target.path);
        HOST_CHECK(untouched);
    }
    HOST_CHECK(PresentNow(target.path));
    return kHostPassed;
}

int RemovalOfUnknownPathYieldsNothing() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    Started started;
    HOST_CHECK(started.ready());
    const HostDevice& device = started.devices().front();
    const std::string known = device.path;
    const std::string unknown[] = {
        "\\\\?\\hid#vid_1209&pid_0001#never#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        known.substr(0, known.size() - 1),  // differs in more than letter case
        known + "0",
        std::string(),
    };
    for (const std::string& path : unknown) {
        // The known device's removal and arrival after the removal mark the end of what it
        // could cause: its own removal is the one removal before its arrival.
        const std::size_t mark = Recorder::Instance().Mark();
        SendInterfaceChange(started.window(), DBT_DEVICEREMOVECOMPLETE, path);
        SendReplug(started.window(), known);
        HOST_CHECK(WaitForEvent(mark, Arrived, known));
        for (const Event& e : EventsBefore(mark, Arrived, known)) {
            const bool foreign = e.event == Removed && known != e.info.interfacePath;
            if (foreign) std::printf("removal of \"%s\" was told as %s\n", path.c_str(), e.info.interfacePath);
            HOST_CHECK(!foreign);
        }
    }
    HOST_CHECK(PresentNow(known));
    return kHostPassed;
}

// ---- A subscriber that calls the subscription exports from inside its notification ----

struct OtherObject : NotificationObject {
    std::atomic<int> calls{0};
    void Notify(int32_t, UsbInfo*) override { ++calls; }
};
OtherObject g_otherObject;

struct ProbeResults {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<int> codes;  // per call: the error's value, 0 when nothing was thrown, -1 for another exception
    bool queryWorked = false;
};
ProbeResults g_probe;
std::atomic<bool> g_probeStarted{false};
std::atomic<int> g_otherCallbackCalls{0};

void CountingOtherCallback(int32_t, UsbInfo*) { ++g_otherCallbackCalls; }

int ErrorValueOf(const std::function<void()>& call) {
    try {
        call();
        return 0;
    } catch (const std::system_error& error) {
        // The library's runtime and this program's are linked in separately, so their error
        // categories are different objects: the value is what can be compared.
        return error.code().value();
    } catch (...) {
        return -1;
    }
}

void DeadlockProbe(int32_t, UsbInfo*) {
    if (g_probeStarted.exchange(true)) return;
    const std::function<void()> calls[] = {
        [] { DW_RegisterNotification(CountingOtherCallback); },
        [] { DW_UnregisterNotification(DeadlockProbe); },
        [] { DW_RegisterNotificationObject(&g_otherObject); },
        [] { DW_UnregisterNotificationObject(&g_otherObject); },
    };
    std::vector<int> codes;
    for (const auto& call : calls) codes.push_back(ErrorValueOf(call));
    int32_t total = -1;
    const bool queryWorked = ErrorValueOf([&] { DW_UsbInfoList(nullptr, 0, &total); }) == 0 && total >= 0;
    {
        std::lock_guard<std::mutex> guard(g_probe.lock);
        g_probe.codes = codes;
        g_probe.queryWorked = queryWorked;
        g_probe.finished = true;
    }
    g_probe.done.notify_all();
}

int SubscriptionInsideNotificationDeadlocks() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    DW_RegisterNotification(DeadlockProbe);
    Started started;
    HOST_CHECK(started.ready());
    {
        std::unique_lock<std::mutex> guard(g_probe.lock);
        HOST_CHECK(
            g_probe.done.wait_for(guard, std::chrono::milliseconds(kHostWaitMs), [] { return g_probe.finished; }));
    }
    const int deadlock = static_cast<int>(std::errc::resource_deadlock_would_occur);
    HOST_CHECK(g_probe.codes.size() == 4);
    for (std::size_t i = 0; i < g_probe.codes.size(); ++i) {
        if (g_probe.codes[i] != deadlock)
            std::printf("call %u inside the notification gave %d, expected %d\n", static_cast<unsigned>(i),
                        g_probe.codes[i], deadlock);
        HOST_CHECK(g_probe.codes[i] == deadlock);
    }
    HOST_CHECK(g_probe.queryWorked);

    // Nothing was registered by the refused calls: a later event reaches neither.
    const HostDevice& device = started.devices().front();
    const std::size_t mark = Recorder::Instance().Mark();
    SendReplug(started.window(), device.path);
    HOST_CHECK(WaitForEvent(mark, Arrived, device.path));
    HOST_CHECK(g_otherCallbackCalls.load() == 0);
    HOST_CHECK(g_otherObject.calls.load() == 0);
    DW_UnregisterNotification(DeadlockProbe);
    return kHostPassed;
}

int UninitLeavesNoWindowClassOrThread() {
    DW_Init();
    const HWND window = FindLibraryWindow();
    HOST_CHECK(window != nullptr);
    HOST_CHECK(LibraryClassRegistered());
    const DWORD watcher = GetWindowThreadProcessId(window, nullptr);
    HOST_CHECK(watcher != 0);
    DW_Uninit();
    HOST_CHECK(FindLibraryWindow() == nullptr);
    HOST_CHECK(!IsWindow(window));
    HOST_CHECK(!LibraryClassRegistered());
    HOST_CHECK(WaitForThreadEnd(watcher, kHostWaitMs));
    int32_t total = -1;
    HOST_CHECK(DW_UsbInfoList(nullptr, 0, &total) == 0 && total == 0);
    return kHostPassed;
}

int InitUninitInitWorksAgain() {
    if (SkipWithoutHid(1) != kHostPassed) return kHostSkipped;
    const std::vector<HostDevice> devices = HidDevices();
    DW_RegisterNotification(Recorder::Callback);
    const std::size_t mark = Recorder::Instance().Mark();
    DW_Init();
    for (const HostDevice& device : devices) HOST_CHECK(WaitForEvent(mark, Arrived, device.path, 1));
    const HWND first = FindLibraryWindow();
    HOST_CHECK(first != nullptr);
    DW_Uninit();
    HOST_CHECK(FindLibraryWindow() == nullptr);

    // The subscription survived: every device is reported again, once more.
    DW_Init();
    for (const HostDevice& device : devices) HOST_CHECK(WaitForEvent(mark, Arrived, device.path, 2));
    const HWND second = FindLibraryWindow();
    HOST_CHECK(second != nullptr && CountLibraryWindows() == 1);
    HOST_CHECK(GetWindowThreadProcessId(second, nullptr) != GetCurrentThreadId());

    // Live detection works again.
    const std::size_t live = Recorder::Instance().Mark();
    SendInterfaceChange(second, DBT_DEVICEREMOVECOMPLETE, OtherCase(devices.front().path));
    HOST_CHECK(WaitForEvent(live, Removed, devices.front().path));
    DW_Uninit();
    DW_UnregisterNotification(Recorder::Callback);
    HOST_CHECK(FindLibraryWindow() == nullptr && !LibraryClassRegistered());
    return kHostPassed;
}

int HundredCyclesKeepThreadCount() {
    // One cycle first, so that threads the system starts on first use are in the baseline.
    DW_Init();
    DW_Uninit();
    const int baseline = CountProcessThreads();
    HOST_CHECK(baseline > 0);
    for (int cycle = 0; cycle < 100; ++cycle) {
        DW_Init();
        DW_Uninit();
    }
    HOST_CHECK(WaitForThreadCountAtMost(baseline, kHostWaitMs));
    HOST_CHECK(FindLibraryWindow() == nullptr);
    HOST_CHECK(!LibraryClassRegistered());
    return kHostPassed;
}

}  // namespace

int main(int argc, char** argv) {
    static const HostCase kCases[] = {
        {"init_creates_message_window_on_watcher_thread", InitCreatesMessageWindowOnWatcherThread},
        {"initial_arrivals_carry_ids_from_paths", InitialArrivalsCarryIdsFromPaths},
        {"arrival_message_delivers_details", ArrivalMessageDeliversDetails},
        {"removal_in_other_case_carries_arrival_details", RemovalInOtherCaseCarriesArrivalDetails},
        {"other_events_and_device_types_are_ignored", OtherEventsAndDeviceTypesAreIgnored},
        {"removal_of_unknown_path_yields_nothing", RemovalOfUnknownPathYieldsNothing},
        {"subscription_inside_notification_deadlocks", SubscriptionInsideNotificationDeadlocks},
        {"uninit_leaves_no_window_class_or_thread", UninitLeavesNoWindowClassOrThread},
        {"init_uninit_init_works_again", InitUninitInitWorksAgain},
        {"hundred_cycles_keep_thread_count", HundredCyclesKeepThreadCount},
    };
    return RunHostCase(kCases, sizeof kCases / sizeof kCases[0], argc, argv);
}
