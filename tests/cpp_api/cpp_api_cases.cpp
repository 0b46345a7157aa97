// The C++ interface (include/devwatch.hpp) as a host uses it, on the simulated machine: natively
// against libdevwatch.so and on Windows against devwatch_sim.dll under Wine. Each case runs in a
// process of its own (the header's subscriber object lives as long as the process).
// Usage: test_cpp_api <case> [<scenario file>]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "devwatch.hpp"
#include "devwatch_sim.h"
#include "host_cases.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);  // a hang is a failure, not a wait

// A small machine: a hub-less controller with a keyboard whose product is not ASCII, and a
// stick that comes and goes. The code page is the scenario's.
std::string Scenario(unsigned codePage) {
    return R"({
  "name": "cpp_api", "codePage": )" +
           std::to_string(codePage) + R"(,
  "controllers": [ { "id": "xhci", "ports": 4 } ],
  "devices": [
    { "id": "keyboard", "port": "xhci:1", "function": "hid", "vendorId": "0x04D9", "productId": "0x1702",
      "manufacturer": "Tastaturfabrik", "product": "Tastatur f\u00fcr B\u00fcro \u20ac" },
    { "id": "stick", "port": "xhci:2", "plugged": false, "vendorId": "0x0781", "productId": "0x5581",
      "manufacturer": "SanDisk", "product": "Ultra", "serialNumber": "4C530001230517117482" }
  ]
})";
}

bool Load(unsigned codePage) {
    char error[512];
    if (DWSIM_LoadScenarioText(Scenario(codePage).c_str(), "cpp_api", error, static_cast<int32_t>(sizeof error)) !=
        DWSIM_OK) {
        std::printf("scenario: %s\n", error);
        return false;
    }
    return true;
}

bool Plug(const char* id) {
    char error[512];
    if (DWSIM_Plug(id, nullptr, error, static_cast<int32_t>(sizeof error)) == DWSIM_OK) return true;
    std::printf("plug %s: %s\n", id, error);
    return false;
}

bool Unplug(const char* id) {
    char error[512];
    if (DWSIM_Unplug(id, error, static_cast<int32_t>(sizeof error)) == DWSIM_OK) return true;
    std::printf("unplug %s: %s\n", id, error);
    return false;
}

// What a callable heard, with a wait for a condition on it.
class Recorder {
public:
    void Add(devwatch::Event event, const devwatch::Device& device) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(event, device);
        }
        changed_.notify_all();
    }
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return pred(events_); });
    }
    std::vector<std::pair<devwatch::Event, devwatch::Device>> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    bool Heard(devwatch::Event event, const std::string& product) {
        return WaitFor([&](const auto& events) {
            for (const auto& e : events)
                if (e.first == event && e.second.product == product) return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<devwatch::Event, devwatch::Device>> events_;
};

// A one-shot signal between threads.
class Latch {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Text in the record's code pages comes out as UTF-8: the same table on Windows (the system's
// conversion) and elsewhere (the header's own).
int TextConvertsFromRecordCodePages() {
    struct Case {
        const char* text;
        unsigned codePage;
        const char* utf8;
    };
    const Case cases[] = {
        {"plain ASCII", 1252, "plain ASCII"},
        {"Gr\xFC\xDF"
         "e",
         1252,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"\x80 \x8A \x9F", 1252, "\xE2\x82\xAC \xC5\xA0 \xC5\xB8"},
        {"\x81\x8D\x8F\x90\x9D", 1252, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"caf\xE9", 28591, "caf\xC3\xA9"},
        {"caf\xC3\xA9 \xE2\x82\xAC", 65001, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", 1252, ""},
    };
    for (const Case& c : cases) {
        const std::string got = devwatch::to_utf8(c.text, c.codePage);
        if (got != c.utf8) std::printf("to_utf8(\"%s\", %u) gave \"%s\"\n", c.text, c.codePage, got.c_str());
        HOST_CHECK(got == c.utf8);
    }
    HOST_CHECK(std::strcmp(devwatch::kind_name(devwatch::Kind::usb), "usb") == 0);
    HOST_CHECK(std::strcmp(devwatch::kind_name(devwatch::Kind::hid), "hid") == 0);
    HOST_CHECK(std::strcmp(devwatch::kind_name(devwatch::Kind::capture), "capture") == 0);
    HOST_CHECK(std::strcmp(devwatch::kind_name(devwatch::Kind::com), "com") == 0);
    HOST_CHECK(std::strcmp(devwatch::kind_name(static_cast<devwatch::Kind>(9)), "unknown") == 0);
    return kHostPassed;
}

// A record's fields become the Device's; a field without a NUL ends at the field's end.
int DeviceTakesTheRecordsFields() {
    UsbInfo info;
    std::memset(&info, 0, sizeof info);
    info.type = ComPort;
    info.vendorId = 0x067B;
    info.productId = 0x2303;
    info.bcdDevice = 0x0300;
    std::strcpy(info.manufacturer, "Prolific");
    std::strcpy(info.comPortName, "COM3");
    std::strcpy(info.portPath, "1.4");
    std::memset(info.product, 'x', sizeof info.product);  // no NUL at all
    const devwatch::Device d = devwatch::to_device(info, 1252);
    HOST_CHECK(d.kind == devwatch::Kind::com);
    HOST_CHECK(d.vendor_id == 0x067B && d.product_id == 0x2303 && d.bcd_device == 0x0300);
    HOST_CHECK(d.manufacturer == "Prolific" && d.com_port_name == "COM3" && d.port_path == "1.4");
    HOST_CHECK(d.product == std::string(sizeof info.product, 'x'));
    HOST_CHECK(d.serial_number.empty() && d.interface_path.empty() && d.hub_path.empty() && d.instance_id.empty());
    return kHostPassed;
}

// present() is the bounded copy as Devices, in the scenario's code page; empty when stopped.
int PresentIsTheBoundedCopy() {
    for (unsigned codePage : {1252u, 65001u}) {
        if (!Load(codePage)) return kHostFailed;
        {
            devwatch::Session session;
            const std::vector<devwatch::Device> devices = devwatch::present(DWSIM_AnsiCodePage());
            UsbInfo records[64];
            int32_t total = 0;
            const int32_t copied = DW_UsbInfoList(records, 64, &total);
            HOST_CHECK(copied == total && devices.size() == static_cast<std::size_t>(copied));
            bool keyboard = false;
            for (int32_t i = 0; i < copied; ++i) {
                HOST_CHECK(devices[static_cast<std::size_t>(i)] ==
                           devwatch::to_device(records[i], DWSIM_AnsiCodePage()));
                keyboard = keyboard || devices[static_cast<std::size_t>(i)].product ==
                                           "Tastatur f\xC3\xBCr B\xC3\xBC"
                                           "ro \xE2\x82\xAC";
            }
            HOST_CHECK(keyboard);
        }
        HOST_CHECK(devwatch::present().empty());
    }
    DWSIM_Reset();
    return kHostPassed;
}

// details() gives what a present device's record has no room for, by its Device or its path;
// nothing for a path no device has, or once the library has stopped.
int DetailsOfPresentDevices() {
    if (!Load(1252)) return kHostFailed;
    std::string path;
    {
        devwatch::Session session;
        bool keyboard = false;
        for (const devwatch::Device& device : devwatch::present(DWSIM_AnsiCodePage())) {
            const std::optional<devwatch::Details> details = devwatch::details(device, DWSIM_AnsiCodePage());
            HOST_CHECK(details && *details == *devwatch::details(device.interface_path, DWSIM_AnsiCodePage()));
            HOST_CHECK(details->location == "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)");
            HOST_CHECK(details->bus_speed == devwatch::Speed::high && details->bus_number == 0);
            HOST_CHECK(details->interface_number == -1 && !details->friendly_name.empty());
            if (device.kind == devwatch::Kind::usb) {
                keyboard = true;
                HOST_CHECK(details->parent_instance_id == device.instance_id);
                HOST_CHECK(details->friendly_name == "USB Input Device");
            }
            path = device.interface_path;
        }
        HOST_CHECK(keyboard);
        HOST_CHECK(!devwatch::details(std::string("\\\\?\\USB#NO_SUCH_DEVICE")));
    }
    HOST_CHECK(!devwatch::details(path));
    DWSIM_Reset();
    return kHostPassed;
}

// The library runs while any Session lives.
int SessionsNest() {
    if (!Load(1252)) return kHostFailed;
    {
        devwatch::Session outer;
        const std::size_t count = devwatch::present().size();
        HOST_CHECK(count > 0);
        { devwatch::Session inner; }
        HOST_CHECK(devwatch::present().size() == count);
    }
    HOST_CHECK(devwatch::present().empty());
    devwatch::Session again;
    HOST_CHECK(!devwatch::present().empty());
    return kHostPassed;
}

// A lambda with captures hears the present devices and the plug and unplug after them.
int SubscribeHearsArrivalsAndRemovals() {
    if (!Load(65001)) return kHostFailed;
    Recorder recorder;
    devwatch::Subscription token =
        devwatch::subscribe([&recorder](devwatch::Event e, const devwatch::Device& d) { recorder.Add(e, d); }, 65001);
    HOST_CHECK(static_cast<bool>(token));
    devwatch::Session session;
    const std::size_t present = devwatch::present().size();
    HOST_CHECK(recorder.WaitFor([&](const auto& events) { return events.size() == present; }));
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(recorder.Heard(devwatch::Event::arrived, "Ultra"));
    HOST_CHECK(Unplug("stick"));
    HOST_CHECK(recorder.Heard(devwatch::Event::removed, "Ultra"));
    const auto events = recorder.Events();
    std::string arrivalPath;
    std::string removalPath;
    for (const auto& e : events) {
        if (e.second.product != "Ultra") continue;
        HOST_CHECK(e.second.serial_number == "4C530001230517117482" && e.second.vendor_id == 0x0781);
        (e.first == devwatch::Event::arrived ? arrivalPath : removalPath) = e.second.interface_path;
    }
    HOST_CHECK(!arrivalPath.empty() && arrivalPath == removalPath);
    return kHostPassed;
}

// After reset (or destruction, or a move-assignment over it) the callable is not called again;
// a moved-from token is empty.
int ResetStopsCalls() {
    if (!Load(1252)) return kHostFailed;
    Recorder first;
    Recorder moved;
    Recorder sentinel;
    devwatch::Subscription a =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { first.Add(e, d); });
    devwatch::Subscription b =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { moved.Add(e, d); });
    devwatch::Subscription c = std::move(b);
    HOST_CHECK(!b && c);
    devwatch::Subscription s =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { sentinel.Add(e, d); });
    devwatch::Session session;
    const std::size_t present = devwatch::present().size();
    HOST_CHECK(sentinel.WaitFor([&](const auto& events) { return events.size() == present; }));
    HOST_CHECK(first.Count() == present && moved.Count() == present);

    a.reset();
    HOST_CHECK(!a);
    c = devwatch::Subscription();  // the move-assignment unsubscribes what c held
    HOST_CHECK(Plug("stick"));
    // The sentinel was subscribed last, so it is called last: once it has the plug, the others
    // would have had it.
    HOST_CHECK(sentinel.Heard(devwatch::Event::arrived, "Ultra"));
    HOST_CHECK(first.Count() == present && moved.Count() == present);
    return kHostPassed;
}

// Destroying its own token inside the callable: no wait, no error; it is not called again and
// what it captured is released once that call has returned.
int ResetInsideItsOwnCallable() {
    if (!Load(1252)) return kHostFailed;
    struct Probe {
        int calls = 0;
    };
    auto probe = std::make_shared<Probe>();
    std::weak_ptr<Probe> watch = probe;
    devwatch::Subscription self;
    std::mutex selfMutex;
    self = devwatch::subscribe([probe, &self, &selfMutex](devwatch::Event, const devwatch::Device&) {
        ++probe->calls;
        std::lock_guard<std::mutex> lock(selfMutex);
        self.reset();
    });
    probe.reset();

    Recorder sentinel;
    bool releasedBySecondEvent = false;
    devwatch::Subscription s = devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) {
        // The first event's notification has ended by the second one.
        if (sentinel.Count() == 1) releasedBySecondEvent = watch.expired();
        sentinel.Add(e, d);
    });
    devwatch::Session session;
    const std::size_t present = devwatch::present().size();
    HOST_CHECK(present >= 2);
    HOST_CHECK(sentinel.WaitFor([&](const auto& events) { return events.size() == present; }));
    HOST_CHECK(releasedBySecondEvent);
    std::lock_guard<std::mutex> lock(selfMutex);
    HOST_CHECK(!self);
    return kHostPassed;
}

// A callable that resets another one's token: that one is not called for the same event, and
// what it captured is released at once.
int ResetOfAnotherInsideANotification() {
    if (!Load(1252)) return kHostFailed;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::atomic<int> victimCalls{0};
    std::mutex slotMutex;
    devwatch::Subscription victim;
    bool releasedAtOnce = false;
    Latch done;
    devwatch::Subscription first = devwatch::subscribe([&](devwatch::Event, const devwatch::Device&) {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (!victim) return;
        victim.reset();
        releasedAtOnce = watch.expired();
        done.Open();
    });
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        victim =
            devwatch::subscribe([&victimCalls, captured](devwatch::Event, const devwatch::Device&) { ++victimCalls; });
    }
    captured.reset();
    Recorder sentinel;
    devwatch::Subscription s =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { sentinel.Add(e, d); });
    devwatch::Session session;
    const std::size_t present = devwatch::present().size();
    HOST_CHECK(done.Wait());
    HOST_CHECK(sentinel.WaitFor([&](const auto& events) { return events.size() == present; }));
    HOST_CHECK(victimCalls.load() == 0);
    std::lock_guard<std::mutex> lock(slotMutex);
    HOST_CHECK(releasedAtOnce);
    return kHostPassed;
}

// reset on another thread while the callable runs waits for that call to return.
int ResetWaitsForARunningCall() {
    if (!Load(1252)) return kHostFailed;
    Latch inside;
    Latch resetting;
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
    devwatch::Subscription token = devwatch::subscribe([&](devwatch::Event, const devwatch::Device&) {
        if (calls.fetch_add(1) != 0) return;
        inside.Open();
        resetting.Wait();
        // Give a reset that did not wait the time to return before this call does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        returned = true;
    });
    devwatch::Session session;
    HOST_CHECK(inside.Wait());
    auto done = std::async(std::launch::async, [&] {
        resetting.Open();
        token.reset();
        return returned.load();
    });
    HOST_CHECK(done.wait_for(kPatience) == std::future_status::ready);
    HOST_CHECK(done.get());
    HOST_CHECK(calls.load() == 1);
    return kHostPassed;
}

// A callable may subscribe another one, which hears the later events.
int SubscribeInsideANotification() {
    if (!Load(1252)) return kHostFailed;
    Recorder later;
    std::mutex slotMutex;
    devwatch::Subscription slot;
    Latch subscribed;
    devwatch::Subscription first = devwatch::subscribe([&](devwatch::Event, const devwatch::Device&) {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (slot) return;
        slot = devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { later.Add(e, d); });
        subscribed.Open();
    });
    devwatch::Session session;
    // The keyboard's arrival makes the second subscription; the stick comes after it, since a
    // subscription hears the events posted from then on (a plug before it would not be its).
    HOST_CHECK(subscribed.Wait());
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(later.Heard(devwatch::Event::arrived, "Ultra"));
    std::lock_guard<std::mutex> lock(slotMutex);
    slot.reset();
    return kHostPassed;
}

// A Session made inside a callable while another thread destroys the last one: the stop waits
// for the notification, so the callable must not wait for the stop. Both return; the thread
// that stopped the library starts it again for the new Session, whose end stops it.
int SessionInsideANotificationWhileTheLastOneEnds() {
    if (!Load(1252)) return kHostFailed;
    std::atomic<bool> armed{false};
    std::atomic<bool> stopSeen{false};
    Latch inside;
    Latch destroying;
    Latch made;
    std::mutex slotMutex;
    std::unique_ptr<devwatch::Session> madeInside;
    devwatch::Subscription token = devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) {
        if (e != devwatch::Event::arrived || d.product != "Ultra" || !armed.exchange(false)) return;
        inside.Open();
        if (!destroying.Wait()) return;
        // Plug and unplug the stick until the library no longer hears one of the two: the stop
        // on the other thread has begun and waits for this notification to end.
        const auto listed = [] {
            for (const devwatch::Device& device : devwatch::present())
                if (device.product == "Ultra") return true;
            return false;
        };
        if (!Unplug("stick")) return;
        for (int i = 0; i < 10000 && !stopSeen.load(); ++i) {
            if (!Plug("stick")) return;
            const bool plugHeard = listed();
            if (!Unplug("stick")) return;
            stopSeen = !plugHeard || listed();
        }
        std::lock_guard<std::mutex> lock(slotMutex);
        madeInside = std::make_unique<devwatch::Session>();
        made.Open();
    });
    auto last = std::make_unique<devwatch::Session>();
    armed = true;
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(inside.Wait());

    Latch ended;
    std::thread stopper([&] {
        destroying.Open();
        last.reset();
        ended.Open();
    });
    if (!ended.Wait()) {
        // Deadlocked: the threads cannot be joined, so the process ends here.
        std::printf("destroying the last Session never returned while a callable made one\n");
        std::fflush(stdout);
        std::_Exit(kHostFailed);
    }
    stopper.join();
    HOST_CHECK(made.Wait());
    HOST_CHECK(stopSeen.load());

    // Started again for the Session made inside; its end stops the library.
    HOST_CHECK(!devwatch::present().empty());
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        madeInside.reset();
    }
    HOST_CHECK(devwatch::present().empty());
    return kHostPassed;
}

// A callable that throws keeps no event from the callables after it, and is itself called for
// every later event.
int ThrowingCallableSilencesNoOther() {
    if (!Load(1252)) return kHostFailed;
    std::atomic<int> throws{0};
    devwatch::Subscription thrower = devwatch::subscribe([&](devwatch::Event, const devwatch::Device&) {
        ++throws;
        throw std::runtime_error("a callable's own error");
    });
    Recorder recorder;
    devwatch::Subscription listener =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { recorder.Add(e, d); });
    devwatch::Session session;
    const std::size_t present = devwatch::present().size();
    HOST_CHECK(recorder.WaitFor([&](const auto& events) { return events.size() == present; }));
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(recorder.Heard(devwatch::Event::arrived, "Ultra"));
    HOST_CHECK(Unplug("stick"));
    HOST_CHECK(recorder.Heard(devwatch::Event::removed, "Ultra"));
    HOST_CHECK(throws.load() == static_cast<int>(present) + 2);
    return kHostPassed;
}

// A subscription made inside a C subscriber's notification (the library holds its lock for the
// eight exports' subscribers there) is made at once and hears the later events.
std::promise<int>* g_inside = nullptr;
devwatch::Subscription* g_madeInside = nullptr;
Recorder* g_insideRecorder = nullptr;
void SubscribesInside(int32_t, UsbInfo*) {
    if (!g_inside) return;
    std::promise<int>* p = g_inside;
    g_inside = nullptr;
    try {
        Recorder* recorder = g_insideRecorder;
        *g_madeInside =
            devwatch::subscribe([recorder](devwatch::Event e, const devwatch::Device& d) { recorder->Add(e, d); });
        p->set_value(0);
    } catch (const devwatch::error& e) {
        p->set_value(e.status());
    }
}

int SubscriptionInsideACSubscriberWorks() {
    if (!Load(1252)) return kHostFailed;
    std::promise<int> made;
    std::future<int> status = made.get_future();
    Recorder recorder;
    devwatch::Subscription inside;
    g_insideRecorder = &recorder;
    g_madeInside = &inside;
    g_inside = &made;
    DW_RegisterNotification(SubscribesInside);
    {
        devwatch::Session session;
        HOST_CHECK(status.wait_for(kPatience) == std::future_status::ready);
        HOST_CHECK(status.get() == DEVWATCH_OK);
        HOST_CHECK(Plug("stick"));
        HOST_CHECK(recorder.Heard(devwatch::Event::arrived, "Ultra"));
    }
    DW_UnregisterNotification(SubscribesInside);
    inside.reset();
    return kHostPassed;
}

// A filter chooses the kinds a subscription hears and present() lists; a subscription made
// while the library runs hears the present devices it accepts first, then the enumerated event.
int FilterAndPresentDevices() {
    if (!Load(65001)) return kHostFailed;
    devwatch::Session session;
    const std::vector<devwatch::Device> hid = devwatch::present(devwatch::Filter().kind(devwatch::Kind::hid), 65001);
    HOST_CHECK(hid.size() == 1 && hid[0].kind == devwatch::Kind::hid && hid[0].vendor_id == 0x04D9);
    Recorder recorder;
    devwatch::Subscription token =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { recorder.Add(e, d); },
                            devwatch::Filter()
                                .kind(devwatch::Kind::hid)
                                .kind(devwatch::Kind::usb)
                                .vendor(0x04D9)
                                .present_devices()
                                .enumerated(),
                            65001);
    HOST_CHECK(recorder.Heard(devwatch::Event::enumerated, ""));
    Recorder everything;
    devwatch::Subscription witness =
        devwatch::subscribe([&](devwatch::Event e, const devwatch::Device& d) { everything.Add(e, d); });
    HOST_CHECK(Plug("stick"));
    HOST_CHECK(everything.Heard(devwatch::Event::arrived, "Ultra"));
    const auto events = recorder.Events();
    HOST_CHECK(events.size() == 3);  // the keyboard's USB device and HID interface, then enumerated
    HOST_CHECK(events[0].first == devwatch::Event::arrived && events[0].second.vendor_id == 0x04D9);
    HOST_CHECK(events[1].first == devwatch::Event::arrived && events[1].second.vendor_id == 0x04D9);
    HOST_CHECK(events[2].first == devwatch::Event::enumerated && events[2].second.interface_path.empty());
    return kHostPassed;
}

const HostCase kCases[] = {
    {"text_converts_from_record_code_pages", TextConvertsFromRecordCodePages},
    {"device_takes_the_records_fields", DeviceTakesTheRecordsFields},
    {"present_is_the_bounded_copy", PresentIsTheBoundedCopy},
    {"details_of_present_devices", DetailsOfPresentDevices},
    {"sessions_nest", SessionsNest},
    {"subscribe_hears_arrivals_and_removals", SubscribeHearsArrivalsAndRemovals},
    {"reset_stops_calls", ResetStopsCalls},
    {"reset_inside_its_own_callable", ResetInsideItsOwnCallable},
    {"reset_of_another_inside_a_notification", ResetOfAnotherInsideANotification},
    {"reset_waits_for_a_running_call", ResetWaitsForARunningCall},
    {"subscribe_inside_a_notification", SubscribeInsideANotification},
    {"subscription_inside_a_c_subscriber_works", SubscriptionInsideACSubscriberWorks},
    {"filter_and_present_devices", FilterAndPresentDevices},
    {"session_inside_a_notification_while_the_last_one_ends", SessionInsideANotificationWhileTheLastOneEnds},
    {"throwing_callable_silences_no_other", ThrowingCallableSilencesNoOther},
};

}  // namespace

int main(int argc, char** argv) {
    const int result = RunHostCase(kCases, sizeof kCases / sizeof kCases[0], argc, argv);
    DWSIM_Reset();
    return result;
}
