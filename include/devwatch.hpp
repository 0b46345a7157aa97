// devwatch for C++: a header-only interface over the C exports of devwatch.h. It adds no export
// and no state to the library: everything here is inline code of the host, built on the eight
// DW_ functions and the UsbInfo record.
//
//   devwatch::Device                a record as a value: the kind as an enum, text as UTF-8
//   devwatch::present()             the present devices, through the bounded copy
//   devwatch::Session               starts watching when made, stops when the last one goes
//   devwatch::subscribe(callable)   any callable; returns a move-only Subscription token that
//                                   unsubscribes when destroyed
//   devwatch::to_utf8(), kind_name() text helpers
//
// Text. The record's text fields are in the ANSI code page of the process (on Windows) or of
// the simulated machine (DWSIM_AnsiCodePage(): 1252 unless a scenario sets 65001). Device holds
// them as UTF-8, converted from record_code_page() unless another code page is given: on
// Windows that is GetACP(); elsewhere it is 65001, whose text passes through unchanged. A host
// of the simulated machine whose scenario keeps the default page passes DWSIM_AnsiCodePage().
//
// Threads. Callables run on the library's dispatcher thread, one at a time, in the order they
// were subscribed, all through one subscriber object of this header (registered at the first
// subscribe and kept for the life of the process). The rules of devwatch.h for code running
// inside a notification hold for them, with two additions: subscribe() and destroying or
// resetting a Subscription work inside a notification too (see Subscription), and what a
// callable throws keeps the event from none of the others (the library logs it and goes on).
//
// Requires C++17. Compiles with the headers of the C interface and devwatch_windows_1252.hpp
// beside it; on Windows it includes <windows.h> (for GetACP and MultiByteToWideChar).
#ifndef DEVWATCH_HPP
#define DEVWATCH_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "devwatch.h"
#include "devwatch_windows_1252.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace devwatch {

// The kind of a device interface (UsbInfo.type).
enum class Kind : std::int32_t {
    usb = UsbDevice,
    hid = HidDevice,
    capture = CaptureDevice,
    com = ComPort,
};

// What happened to a device.
enum class Event : std::int32_t {
    removed = Removed,
    arrived = Arrived,
};

// "usb", "hid", "capture" or "com" ("unknown" for a value outside the enum).
inline const char* kind_name(Kind kind) noexcept {
    switch (kind) {
        case Kind::usb: return "usb";
        case Kind::hid: return "hid";
        case Kind::capture: return "capture";
        case Kind::com: return "com";
    }
    return "unknown";
}

// "arrived" or "removed".
inline const char* event_name(Event event) noexcept { return event == Event::arrived ? "arrived" : "removed"; }

// The code pages the text helpers name.
constexpr unsigned code_page_utf8 = 65001;
constexpr unsigned code_page_1252 = 1252;

// The code page of the records' text as this process sees it: the ANSI code page on Windows;
// elsewhere UTF-8.
inline unsigned record_code_page() noexcept {
#if defined(_WIN32)
    return static_cast<unsigned>(GetACP());
#else
    return code_page_utf8;
#endif
}

namespace detail {

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of a fixed record field: up to its first NUL, never past its end.
template <std::size_t N>
std::string_view field(const char (&text)[N]) noexcept {
    const void* nul = std::memchr(text, 0, N);
    return std::string_view(text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : N);
}

}  // namespace detail

// Text in the given code page as UTF-8. UTF-8 (65001) passes through unchanged. On Windows
// every installed code page converts (MultiByteToWideChar; a byte without a character becomes
// the page's default character); elsewhere Windows-1252, ISO 8859-1 (28591) and ASCII (20127)
// convert, and in any other page every byte above 0x7F becomes U+FFFD.
inline std::string to_utf8(std::string_view text, unsigned code_page = record_code_page()) {
    if (code_page == code_page_utf8) return std::string(text);
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(text);
#if defined(_WIN32)
    if (text.size() > static_cast<std::size_t>(0x7FFFFFFF)) return std::string();
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
    if (wide > 0) {
        std::wstring units(static_cast<std::size_t>(wide), L'\0');
        MultiByteToWideChar(code_page, 0, text.data(), length, &units[0], wide);
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, units.data(), wide, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, units.data(), wide, &out[0], bytes, nullptr, nullptr);
        return out;
    }
    // A code page Windows does not have: as below.
#endif
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (code_page == code_page_1252) {
            detail::append_utf8(out, windows_1252_char(b));
        } else if (code_page == 28591) {
            detail::append_utf8(out, char32_t{b});
        } else {
            detail::append_utf8(out, 0xFFFD);
        }
    }
    return out;
}

// One device interface: a UsbInfo record as a value, its text as UTF-8.
struct Device {
    Kind kind = Kind::usb;
    std::uint16_t vendor_id = 0;   // 0 when unknown
    std::uint16_t product_id = 0;  // 0 when unknown
    std::uint16_t bcd_device = 0;  // release number, binary-coded decimal
    std::string product;
    std::string manufacturer;
    std::string serial_number;
    std::string interface_path;  // the identity: a removal carries the arrival's path
    std::string port_path;       // such as "2.3"
    std::string hub_path;
    std::string com_port_name;   // such as "COM3", com devices only
    std::string instance_id;

    friend bool operator==(const Device& a, const Device& b) {
        return a.kind == b.kind && a.vendor_id == b.vendor_id && a.product_id == b.product_id &&
               a.bcd_device == b.bcd_device && a.product == b.product && a.manufacturer == b.manufacturer &&
               a.serial_number == b.serial_number && a.interface_path == b.interface_path &&
               a.port_path == b.port_path && a.hub_path == b.hub_path && a.com_port_name == b.com_port_name &&
               a.instance_id == b.instance_id;
    }
    friend bool operator!=(const Device& a, const Device& b) { return !(a == b); }
};

// The record as a Device, its text converted from the given code page.
inline Device to_device(const UsbInfo& info, unsigned code_page = record_code_page()) {
    Device d;
    d.kind = static_cast<Kind>(info.type);
    d.vendor_id = info.vendorId;
    d.product_id = info.productId;
    d.bcd_device = info.bcdDevice;
    d.product = to_utf8(detail::field(info.product), code_page);
    d.manufacturer = to_utf8(detail::field(info.manufacturer), code_page);
    d.serial_number = to_utf8(detail::field(info.serialNumber), code_page);
    d.interface_path = to_utf8(detail::field(info.interfacePath), code_page);
    d.port_path = to_utf8(detail::field(info.portPath), code_page);
    d.hub_path = to_utf8(detail::field(info.hubPath), code_page);
    d.com_port_name = to_utf8(detail::field(info.comPortName), code_page);
    d.instance_id = to_utf8(detail::field(info.instanceId), code_page);
    return d;
}

// The present devices in order of arrival, from one consistent snapshot (DW_UsbInfoList; taken
// again with a larger array when devices arrived between sizing and copying). Empty before
// the library is started. May be called inside a notification.
inline std::vector<Device> present(unsigned code_page = record_code_page()) {
    std::vector<UsbInfo> records;
    std::int32_t total = 0;
    DW_UsbInfoList(nullptr, 0, &total);
    for (;;) {
        records.resize(static_cast<std::size_t>(total > 0 ? total : 0) + 8);
        const std::int32_t copied = DW_UsbInfoList(records.data(), static_cast<std::int32_t>(records.size()), &total);
        if (copied >= total) {
            records.resize(static_cast<std::size_t>(copied));
            break;
        }
    }
    std::vector<Device> devices;
    devices.reserve(records.size());
    for (const UsbInfo& r : records) devices.push_back(to_device(r, code_page));
    return devices;
}

namespace detail {

// True on this thread while it runs the callables of a notification (Hub::Notify).
inline bool& in_notification() noexcept {
    static thread_local bool inside = false;
    return inside;
}

// Starts and stops the library for the Sessions of this program (of this module: each DLL or
// shared object that includes the header counts its own).
//
// The count's mutex is never held while DW_Init or DW_Uninit runs: a stop waits for the
// notification in progress, and a callable of that notification may make or destroy a
// Session. Instead one thread at a time, the settling one, brings the library to what the
// count asks for (started while it is above 0) and goes on until the two agree, so that a
// change another thread makes meanwhile is carried out too. Another thread waits until the
// library is as its change asks; a callable does not wait (the stop it would wait for waits for
// it): its change is carried out by the settling thread once the notification has returned.
class SessionCount {
public:
    static SessionCount& instance() {
        static SessionCount count;
        return count;
    }
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sessions_;
        try {
            settle(lock);
        } catch (...) {
            --sessions_;  // the Session is not made
            throw;
        }
    }
    void leave() {
        std::unique_lock<std::mutex> lock(mutex_);
        --sessions_;
        settle(lock);
    }

private:
    // Called and left with the lock held, also when DW_Init or DW_Uninit throws.
    void settle(std::unique_lock<std::mutex>& lock) {
        if (settling_) {
            if (in_notification()) return;
            settled_.wait(lock, [this] { return !settling_; });
        }
        settling_ = true;
        try {
            while (started_ != (sessions_ > 0)) {
                const bool start = sessions_ > 0;
                lock.unlock();
                if (start) {
                    DW_Init();
                } else {
                    DW_Uninit();
                }
                lock.lock();
                started_ = start;
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            settling_ = false;
            settled_.notify_all();
            throw;
        }
        settling_ = false;
        settled_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable settled_;
    long sessions_ = 0;
    bool started_ = false;   // what the last DW_Init or DW_Uninit of the Sessions left
    bool settling_ = false;  // a thread is starting or stopping the library for the count
};

// A subscribed callable.
struct Entry {
    std::function<void(Event, const Device&)> callback;
    unsigned code_page = code_page_utf8;
    bool active = true;  // under the hub's mutex
};

// The one subscriber object of this header: it calls every subscribed callable in turn.
class Hub final : public NotificationObject {
public:
    // Never destroyed: the library may hold it registered up to the process's end.
    static Hub& instance() {
        static Hub* const hub = new Hub;
        return *hub;
    }

    std::shared_ptr<Entry> add(std::function<void(Event, const Device&)> callback, unsigned code_page) {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        entry->code_page = code_page;
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
            registered = registered_;
        }
        if (!registered) {
            // Registering twice changes nothing, so two first subscriptions may both get here.
            // Inside another subscriber's notification the library refuses with its deadlock
            // error: the subscription is then taken back and the error passed on.
            try {
                DW_RegisterNotificationObject(this);
            } catch (...) {
                remove(entry);
                throw;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            registered_ = true;
        }
        return entry;
    }

    // Once this returns the callable is not called again. Outside a notification it first
    // waits for a call of it in progress and destroys it here; inside one (on the dispatcher
    // thread) it cannot wait, and a callable running at the moment is destroyed when its call
    // has returned.
    void remove(const std::shared_ptr<Entry>& entry) noexcept {
        std::function<void(Event, const Device&)> callable;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            entry->active = false;
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (*it == entry) {
                    entries_.erase(it);
                    break;
                }
            }
            const bool on_dispatcher = calling_ != nullptr && std::this_thread::get_id() == dispatcher_;
            if (!on_dispatcher) {
                done_.wait(lock, [&] { return calling_ != entry.get(); });
            }
            if (calling_ != entry.get()) callable = std::move(entry->callback);
        }
        // The callable (with what it captured) ends here, outside the lock.
    }

    // Calls every active callable in turn. What one of them throws does not keep the event from
    // the others: the first exception is passed on to the library once all have been called,
    // which logs it and goes on delivering.
    void Notify(std::int32_t event, UsbInfo* info) override {
        struct Inside {
            Inside() noexcept { in_notification() = true; }
            ~Inside() { in_notification() = false; }
        } inside;
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries = entries_;
            dispatcher_ = std::this_thread::get_id();
        }
        // One conversion per code page the callables asked for.
        std::vector<std::pair<unsigned, Device>> converted;
        std::exception_ptr first_error;
        for (const auto& entry : entries) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!entry->active) continue;
                calling_ = entry.get();
            }
            // Cleared also when the callable throws.
            struct Done {
                Hub& hub;
                ~Done() {
                    {
                        std::lock_guard<std::mutex> lock(hub.mutex_);
                        hub.calling_ = nullptr;
                    }
                    hub.done_.notify_all();
                }
            } done{*this};
            try {
                const Device* device = nullptr;
                for (const auto& c : converted) {
                    if (c.first == entry->code_page) device = &c.second;
                }
                if (!device) {
                    converted.emplace_back(entry->code_page, to_device(*info, entry->code_page));
                    device = &converted.back().second;
                }
                entry->callback(static_cast<Event>(event), *device);
            } catch (...) {
                if (!first_error) first_error = std::current_exception();
            }
        }
        if (first_error) std::rethrow_exception(first_error);
    }

private:
    Hub() = default;

    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<Entry>> entries_;
    bool registered_ = false;
    const Entry* calling_ = nullptr;   // the entry being called on the dispatcher thread
    std::thread::id dispatcher_;       // the thread of the notification in progress
};

}  // namespace detail

// Watching for the life of the object: the first Session of the program starts the library
// (DW_Init: present devices are reported to the subscribers as arrivals), the last one to be
// destroyed stops it (DW_Uninit). Subscriptions outlive Sessions. Sessions may be made and
// destroyed on any threads at once: making one waits until the library has started, destroying
// the last one until it has stopped. Inside a callable neither waits, since a stop on another
// thread waits for the notification in progress: a Session made there while the last one is
// being destroyed elsewhere has the library started again by that thread once the notification
// has returned. The last Session must not be destroyed inside a notification: DW_Uninit
// refuses there, and the program ends (std::terminate). (A subscriber of the C interface is
// not a callable: one that makes a Session while the last one is destroyed on another thread
// waits for that stop, which waits for it.)
class Session {
public:
    Session() { detail::SessionCount::instance().enter(); }
    ~Session() { detail::SessionCount::instance().leave(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// A subscription: the callable is called until the token is destroyed or reset. Move-only.
//
// Destroying or resetting it outside a notification waits for a call of the callable in
// progress on the dispatcher thread, then destroys the callable; afterwards nothing it
// captured is used. Inside a notification (in any callable or subscriber, on the dispatcher
// thread) it does not wait and does not fail: the callable is not called again, and if it is
// the one running, it runs to its end and is destroyed once it returns.
class [[nodiscard]] Subscription {
public:
    Subscription() noexcept = default;
    explicit Subscription(std::shared_ptr<detail::Entry> entry) noexcept : entry_(std::move(entry)) {}
    Subscription(Subscription&& other) noexcept : entry_(std::move(other.entry_)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            entry_ = std::move(other.entry_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Unsubscribes now (nothing when already empty).
    void reset() noexcept {
        if (entry_) {
            detail::Hub::instance().remove(entry_);
            entry_.reset();
        }
    }
    // Whether the token holds a subscription.
    explicit operator bool() const noexcept { return entry_ != nullptr; }

private:
    std::shared_ptr<detail::Entry> entry_;
};

// Subscribes a callable: anything that can be called as callback(Event, const Device&), such as
// a lambda with captures. Its Device's text is converted from code_page. Subscribing before
// the library starts hears every present device as an arrival. Throws what the library throws:
// std::system_error with resource_deadlock_would_occur for the first subscription of the
// program when made inside another subscriber's notification.
template <class Callback>
Subscription subscribe(Callback&& callback, unsigned code_page = record_code_page()) {
    static_assert(std::is_invocable_v<std::decay_t<Callback>&, Event, const Device&>,
                  "devwatch::subscribe takes a callable as void(devwatch::Event, const devwatch::Device&)");
    std::function<void(Event, const Device&)> fn(std::forward<Callback>(callback));
    return Subscription(detail::Hub::instance().add(std::move(fn), code_page));
}

}  // namespace devwatch

#endif  // DEVWATCH_HPP
