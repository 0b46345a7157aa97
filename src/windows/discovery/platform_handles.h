// Owners of what discovery takes from the platform: a device information set, an event, and a
// heap buffer whose allocation may fail without throwing. Each is released when its owner goes
// out of scope, on every path. (An open controller or hub is owned as a request target,
// overlapped_requests.h.)
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "base/unique_handle.h"
#include "platform/device_setup.h"

namespace dw::discovery {

// A device information set from SetupDiGetClassDevs or SetupDiCreateDeviceInfoList; invalid when
// the call failed (null or INVALID_HANDLE_VALUE).
struct DeviceInfoSetTraits {
    using Handle = platform::HDEVINFO;
    static Handle Invalid() noexcept { return nullptr; }
    static bool Valid(Handle set) noexcept { return set != nullptr && set != platform::INVALID_HANDLE_VALUE; }
    static void Close(Handle set) noexcept { platform::SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSet = UniqueHandle<DeviceInfoSetTraits>;

// An event from CreateEventW; invalid (null) when the call failed.
struct EventTraits {
    using Handle = platform::HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool Valid(Handle event) noexcept { return event != nullptr; }
    static void Close(Handle event) noexcept { platform::CloseHandle(event); }
};
using EventHandle = UniqueHandle<EventTraits>;

// A zeroed heap buffer of a size the platform reported. Allocation failure leaves it empty
// instead of throwing, since the callers treat it like any other failed step.
class ByteBuffer {
public:
    explicit ByteBuffer(std::size_t size) noexcept
        : bytes_(size == 0 ? nullptr : new (std::nothrow) unsigned char[size]()), size_(bytes_ ? size : 0) {}
    bool valid() const noexcept { return bytes_ != nullptr; }
    unsigned char* data() noexcept { return bytes_.get(); }
    const unsigned char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

}  // namespace dw::discovery
