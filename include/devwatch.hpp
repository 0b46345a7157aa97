// devwatch for C++: a header-only interface over the handle interface of devwatch_api.h. It adds
// no export and no state to the library: everything here is inline code of the host, built on
// the devwatch_ functions and the UsbInfo record.
//
//   devwatch::Device                a record as a value: the kind as an enum, text as UTF-8
//   devwatch::present(filter)       the present devices, from one snapshot
//   devwatch::details(device)       what a present device's record has no room for: its
//                                   location, interface number, friendly name, parent, speed
//   devwatch::Session               a reference to the running library (devwatch_open), given
//                                   back when destroyed (devwatch_close)
//   devwatch::subscribe(callable, filter)  any callable; returns a move-only Subscription token
//                                   that unsubscribes when destroyed
//   devwatch::Filter                which devices and events a subscription hears or present()
//                                   lists, and whether a subscription hears the present devices
//                                   first and an enumerated event after them
//   devwatch::error                 what a failed open or subscription throws, with its status
//   devwatch::to_utf8(), kind_name() text helpers
//
// Text. The record's text fields are in the ANSI code page of the process (on Windows) or of
// the simulated machine (DWSIM_AnsiCodePage(): 1252 unless a scenario sets 65001). Device holds
// them as UTF-8, converted from record_code_page() unless another code page is given: on
// Windows that is GetACP(); elsewhere it is 65001, whose text passes through unchanged. A host
// of the simulated machine whose scenario keeps the default page passes DWSIM_AnsiCodePage().
//
// Threads. Callables run on the library's dispatcher thread, one at a time, in the order they
// were subscribed, each through a subscription of its own. Inside a callable everything of this
// header may be used (subscribe, reset or destroy a Subscription, its own included, make a
// Session) but destroying the last Session (see Session). What a callable throws ends only that
// call: the library logs it and goes on with the others and the later events.
//
// Requires C++17. Compiles with the headers of the C interface and devwatch_windows_1252.hpp
// beside it; on Windows it includes <windows.h> (for GetACP and MultiByteToWideChar).
#ifndef DEVWATCH_HPP
#define DEVWATCH_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "devwatch.h"
#include "devwatch_api.h"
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

// What happened to a device; enumerated: the devices a subscription asked for have been
// delivered to it (it comes with an empty Device).
enum class Event : std::int32_t {
    removed = DEVWATCH_EVENT_REMOVED,
    arrived = DEVWATCH_EVENT_ARRIVED,
    enumerated = DEVWATCH_EVENT_ENUMERATED,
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

// "arrived", "removed" or "enumerated".
inline const char* event_name(Event event) noexcept {
    switch (event) {
        case Event::arrived: return "arrived";
        case Event::removed: return "removed";
        case Event::enumerated: return "enumerated";
    }
    return "unknown";
}

// What a devwatch_ function that failed returned, as an exception: status() is its status,
// what() names the call and the status.
class error : public std::runtime_error {
public:
    error(const char* call, std::int32_t status)
        : std::runtime_error(std::string(call) + ": " + devwatch_status_name(status)), status_(status) {}
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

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
    std::string com_port_name;  // such as "COM3", com devices only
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

// Which devices and events a subscription hears (or present() lists: the events do not count
// there), and what a subscription asks for first. Built by chaining:
//     devwatch::Filter().kind(devwatch::Kind::com).vendor(0x2341).present_devices().enumerated()
class Filter {
public:
    // Adds a kind (none added: every kind).
    Filter& kind(Kind k) {
        filter_.kinds |= DEVWATCH_BIT(static_cast<std::int32_t>(k));
        return *this;
    }
    Filter& vendor(std::uint16_t id) {
        filter_.vendor_id = id;
        return *this;
    }
    Filter& product(std::uint16_t id) {
        filter_.product_id = id;
        return *this;
    }
    // Adds an event, arrived or removed (none added: both).
    Filter& event(Event e) {
        if (e != Event::enumerated) filter_.events |= DEVWATCH_BIT(static_cast<std::int32_t>(e));
        return *this;
    }
    // The subscription first hears the devices present when it is made, as arrivals.
    Filter& present_devices() {
        flags_ |= DEVWATCH_SUBSCRIBE_ENUMERATE;
        return *this;
    }
    // The subscription hears Event::enumerated once those (or a start's arrivals) are delivered.
    Filter& enumerated() {
        flags_ |= DEVWATCH_SUBSCRIBE_ENUMERATED;
        return *this;
    }

    const devwatch_filter& c_filter() const noexcept { return filter_; }
    std::uint32_t flags() const noexcept { return flags_; }

private:
    devwatch_filter filter_ = DEVWATCH_FILTER_INIT;
    std::uint32_t flags_ = 0;
};

// The present devices that the filter accepts, in order of arrival, from one consistent
// snapshot (taken again with a larger array when devices arrived between sizing and copying).
// Empty while the library is not started. May be called inside a notification.
inline std::vector<Device> present(const Filter& filter, unsigned code_page = record_code_page()) {
    std::vector<UsbInfo> records;
    std::int32_t count = 0;
    std::int32_t status = devwatch_list(&filter.c_filter(), nullptr, nullptr, 0, &count);
    while (status == DEVWATCH_ERROR_BUFFER_TOO_SMALL) {
        records.resize(static_cast<std::size_t>(count) + 8);
        status = devwatch_list(&filter.c_filter(), records.data(), nullptr, static_cast<std::int32_t>(records.size()),
                               &count);
    }
    if (status == DEVWATCH_ERROR_NOT_STARTED) return {};
    if (status != DEVWATCH_OK) throw error("devwatch_list", status);
    records.resize(static_cast<std::size_t>(count));
    std::vector<Device> devices;
    devices.reserve(records.size());
    for (const UsbInfo& r : records) devices.push_back(to_device(r, code_page));
    return devices;
}

inline std::vector<Device> present(unsigned code_page = record_code_page()) { return present(Filter(), code_page); }

// A device's bus speed, in its details.
enum class Speed : std::int32_t {
    unknown = DEVWATCH_SPEED_UNKNOWN,
    low = DEVWATCH_SPEED_LOW,
    full = DEVWATCH_SPEED_FULL,
    high = DEVWATCH_SPEED_HIGH,
    super = DEVWATCH_SPEED_SUPER,
    super_plus = DEVWATCH_SPEED_SUPER_PLUS,
};

// What a present device's record has no room for (devwatch_details), its text as UTF-8. Parts
// the platform does not give are empty, -1 (interface_number) or 0.
struct Details {
    std::int32_t interface_number = -1;  // the function of a composite device
    Speed bus_speed = Speed::unknown;
    std::int32_t bus_number = 0;
    std::string location;  // unique on the machine, the host controller included
    std::string friendly_name;
    std::string parent_instance_id;  // the USB device it belongs to

    friend bool operator==(const Details& a, const Details& b) {
        return a.interface_number == b.interface_number && a.bus_speed == b.bus_speed && a.bus_number == b.bus_number &&
               a.location == b.location && a.friendly_name == b.friendly_name &&
               a.parent_instance_id == b.parent_instance_id;
    }
    friend bool operator!=(const Details& a, const Details& b) { return !(a == b); }
};

// The structure as Details, its text converted from the given code page.
inline Details to_details(const devwatch_details& d, unsigned code_page = record_code_page()) {
    Details details;
    details.interface_number = d.interface_number;
    details.bus_speed = static_cast<Speed>(d.bus_speed);
    details.bus_number = d.bus_number;
    details.location = to_utf8(detail::field(d.location), code_page);
    details.friendly_name = to_utf8(detail::field(d.friendly_name), code_page);
    details.parent_instance_id = to_utf8(detail::field(d.parent_instance_id), code_page);
    return details;
}

// The details of the present device whose record has this interface path, as the record holds
// it (a Device's interface_path is that text when it is ASCII, as interface paths are); nothing
// when no present device has it or the library is not started. May be called inside a
// notification.
inline std::optional<Details> details(const std::string& interface_path, unsigned code_page = record_code_page()) {
    devwatch_details found{};
    found.size = sizeof found;
    const std::int32_t status = devwatch_get_details(interface_path.c_str(), &found);
    if (status == DEVWATCH_ERROR_NOT_FOUND || status == DEVWATCH_ERROR_NOT_STARTED) return std::nullopt;
    if (status != DEVWATCH_OK) throw error("devwatch_get_details", status);
    return to_details(found, code_page);
}

inline std::optional<Details> details(const Device& device, unsigned code_page = record_code_page()) {
    return details(device.interface_path, code_page);
}

namespace detail {

// A subscribed callable, the user_data of its subscription.
struct Entry {
    std::function<void(Event, const Device&)> callback;
    unsigned code_page = code_page_utf8;
    bool release_after_call = false;  // ended inside its own call: the call deletes it
};

// The entry whose callable runs on this thread (the dispatcher's), if any.
inline Entry*& calling() noexcept {
    static thread_local Entry* entry = nullptr;
    return entry;
}

inline void call_entry(std::int32_t event, const UsbInfo* info, void* user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    struct Done {
        Entry* entry;
        ~Done() {
            calling() = nullptr;
            if (entry->release_after_call) delete entry;
        }
    } done{entry};
    calling() = entry;
    if (info == nullptr) {
        entry->callback(static_cast<Event>(event), Device{});
    } else {
        entry->callback(static_cast<Event>(event), to_device(*info, entry->code_page));
    }
}

}  // namespace detail

// A reference to the running library for the life of the object: the first reference of the
// program (of Sessions, other devwatch_open callers and DW_Init together) starts the library,
// and present devices are reported to the subscribers as arrivals; the last one stops it.
// Subscriptions outlive Sessions. Sessions may be made and destroyed on any threads at once:
// making one waits until the library has started (throws devwatch::error when it cannot start),
// destroying the last one until it has stopped. Inside a callable making one never waits. The
// last Session must not be destroyed inside a callable: the library refuses to stop there (it
// would wait for the callable) and goes on running, with that reference held.
class Session {
public:
    Session() {
        const std::int32_t status = devwatch_open();
        if (status != DEVWATCH_OK) throw error("devwatch_open", status);
    }
    ~Session() { devwatch_close(); }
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
    Subscription(devwatch_subscription handle, detail::Entry* entry) noexcept : handle_(handle), entry_(entry) {}
    Subscription(Subscription&& other) noexcept : handle_(other.handle_), entry_(other.entry_) {
        other.handle_ = 0;
        other.entry_ = nullptr;
    }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            std::swap(handle_, other.handle_);
            std::swap(entry_, other.entry_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    // Unsubscribes now (nothing when already empty).
    void reset() noexcept {
        if (entry_ == nullptr) return;
        devwatch_unsubscribe(handle_);
        // Its own call is under way (the callable resets its own token): that call deletes it.
        if (detail::calling() == entry_) {
            entry_->release_after_call = true;
        } else {
            delete entry_;
        }
        handle_ = 0;
        entry_ = nullptr;
    }
    // Whether the token holds a subscription.
    explicit operator bool() const noexcept { return entry_ != nullptr; }
    // The library's handle of the subscription (0 when empty).
    devwatch_subscription handle() const noexcept { return handle_; }

private:
    devwatch_subscription handle_ = 0;
    detail::Entry* entry_ = nullptr;
};

// Subscribes a callable: anything that can be called as callback(Event, const Device&), such as
// a lambda with captures, for the devices and events the filter accepts. Its Device's text is
// converted from code_page. Subscribing before the library starts hears every present device as
// an arrival; Filter::present_devices() has a later subscription hear them too. Works inside a
// notification as well (the new callable hears the later events). Throws devwatch::error when
// the library refuses (out of memory).
template <class Callback>
Subscription subscribe(Callback&& callback, const Filter& filter, unsigned code_page = record_code_page()) {
    static_assert(std::is_invocable_v<std::decay_t<Callback>&, Event, const Device&>,
                  "devwatch::subscribe takes a callable as void(devwatch::Event, const devwatch::Device&)");
    auto* entry = new detail::Entry;
    try {
        entry->callback = std::function<void(Event, const Device&)>(std::forward<Callback>(callback));
    } catch (...) {
        delete entry;
        throw;
    }
    entry->code_page = code_page;
    devwatch_subscription handle = 0;
    const std::int32_t status =
        devwatch_subscribe(&filter.c_filter(), filter.flags(), detail::call_entry, entry, &handle);
    if (status != DEVWATCH_OK) {
        delete entry;
        throw error("devwatch_subscribe", status);
    }
    return Subscription(handle, entry);
}

template <class Callback>
Subscription subscribe(Callback&& callback, unsigned code_page = record_code_page()) {
    return subscribe(std::forward<Callback>(callback), Filter(), code_page);
}

}  // namespace devwatch

#endif  // DEVWATCH_HPP
