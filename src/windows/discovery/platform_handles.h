// Owners of what discovery takes from the platform: a device information set, an open
// controller or hub, and a heap buffer whose allocation may fail without throwing. Each is
// released when its owner goes out of scope, on every path.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "platform/device_setup.h"

namespace dw::discovery {

// A device information set from SetupDiGetClassDevs; empty when the open failed.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(platform::HDEVINFO set) noexcept : set_(set) {}
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    DeviceInfoSet(DeviceInfoSet&& other) noexcept : set_(other.set_) { other.set_ = nullptr; }
    DeviceInfoSet& operator=(DeviceInfoSet&&) = delete;
    ~DeviceInfoSet() {
        if (valid()) platform::SetupDiDestroyDeviceInfoList(set_);
    }
    bool valid() const noexcept { return set_ != nullptr && set_ != platform::INVALID_HANDLE_VALUE; }
    platform::HDEVINFO get() const noexcept { return set_; }

private:
    platform::HDEVINFO set_;
};

// A handle from CreateFileW or CreateFileA; empty when the open failed. onClose, when given,
// is told of the handle just before it is closed.
class DeviceHandle {
public:
    using CloseNote = void (*)(platform::HANDLE) noexcept;
    explicit DeviceHandle(platform::HANDLE handle, CloseNote onClose = nullptr) noexcept
        : handle_(handle), onClose_(onClose) {}
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    DeviceHandle(DeviceHandle&& other) noexcept : handle_(other.handle_), onClose_(other.onClose_) {
        other.handle_ = nullptr;
    }
    DeviceHandle& operator=(DeviceHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            onClose_ = other.onClose_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    ~DeviceHandle() { Close(); }
    bool valid() const noexcept { return handle_ != nullptr && handle_ != platform::INVALID_HANDLE_VALUE; }
    platform::HANDLE get() const noexcept { return handle_; }

private:
    void Close() noexcept {
        if (valid()) {
            if (onClose_ != nullptr) onClose_(handle_);
            platform::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

    platform::HANDLE handle_;
    CloseNote onClose_;
};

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
