// Simulated device-notification registrations and the WM_DEVICECHANGE messages sent to the
// registered windows when device interfaces come and go.
#include <cstring>

#include "platform/sim/window/state.h"

namespace dw::sim {

using namespace window_detail;

namespace {

constexpr std::size_t kInterfaceFilterSize = 32;  // sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
constexpr std::size_t kClassOffset = 12;          // dbcc_classguid
constexpr platform::DWORD kKnownFlags =
    platform::DEVICE_NOTIFY_WINDOW_HANDLE | platform::DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;

std::uint32_t ReadU32(const std::vector<platform::BYTE>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// The class of a device-interface header, when the header is one and holds a class.
bool InterfaceClassOf(const std::vector<platform::BYTE>& header, platform::GUID* interfaceClass) {
    if (header.size() < kClassOffset + sizeof(platform::GUID)) return false;
    if (ReadU32(header, 4) != platform::DBT_DEVTYP_DEVICEINTERFACE) return false;
    interfaceClass->Data1 = ReadU32(header, kClassOffset);
    interfaceClass->Data2 = static_cast<std::uint16_t>(header[kClassOffset + 4] | header[kClassOffset + 5] << 8);
    interfaceClass->Data3 = static_cast<std::uint16_t>(header[kClassOffset + 6] | header[kClassOffset + 7] << 8);
    for (std::size_t i = 0; i < 8; ++i) interfaceClass->Data4[i] = header[kClassOffset + 8 + i];
    return true;
}

DeviceChangeDelivery Deliver(platform::HWND window, platform::WPARAM event, const std::vector<platform::BYTE>& header,
                             std::chrono::milliseconds timeout) {
    // Every recipient gets its own copy, so one procedure cannot change what the next one reads.
    auto copy = std::make_shared<std::vector<platform::BYTE>>(header);
    platform::LPARAM lParam = copy->empty() ? 0 : reinterpret_cast<platform::LPARAM>(copy->data());
    DeviceChangeDelivery delivery;
    delivery.window = window;
    delivery.outcome =
        SendTimed(window, platform::WM_DEVICECHANGE, event, lParam, std::move(copy), timeout, &delivery.result);
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.deviceChangeSent;
    switch (delivery.outcome) {
        case SendOutcome::Handled: ++state.calls.deviceChangeHandled; break;
        case SendOutcome::TimedOut: ++state.calls.deviceChangeTimedOut; break;
        case SendOutcome::WindowGone: ++state.calls.deviceChangeWindowGone; break;
    }
    return delivery;
}

}  // namespace

std::vector<DeviceChangeDelivery> BroadcastDeviceChange(platform::WPARAM event,
                                                        const std::vector<platform::BYTE>& header) {
    platform::GUID headerClass{};
    const bool isInterface = InterfaceClassOf(header, &headerClass);
    std::vector<platform::HWND> targets;
    std::chrono::milliseconds timeout{};
    {
        WindowState& state = State();
        Lock lock(state.lock);
        timeout = state.deviceChangeTimeout;
        for (const auto& entry : state.registrations) {
            const RegistrationRecord& registration = entry.second;
            if (FindWindow(state, registration.window) == nullptr) continue;  // its window is gone
            if (isInterface && !registration.allClasses && registration.interfaceClass != headerClass) continue;
            targets.push_back(registration.window);
        }
    }
    // Sent one after the other with no lock held: a procedure may register, unregister, plug
    // or send in turn.
    std::vector<DeviceChangeDelivery> deliveries;
    deliveries.reserve(targets.size());
    for (platform::HWND window : targets) deliveries.push_back(Deliver(window, event, header, timeout));
    return deliveries;
}

DeviceChangeDelivery SendDeviceChange(platform::HWND window, platform::WPARAM event,
                                      const std::vector<platform::BYTE>& header) {
    return Deliver(window, event, header, GetDeviceChangeTimeout());
}

std::vector<DeviceChangeDelivery> NotifyInterfaceChange(const InterfaceChange& change) {
    return BroadcastDeviceChange(change.arrival ? platform::DBT_DEVICEARRIVAL : platform::DBT_DEVICEREMOVECOMPLETE,
                                 MakeDeviceInterfaceHeader(change.interfaceClass, change.path));
}

bool WaitForDeviceChangesTakenIn(std::size_t count, std::chrono::milliseconds timeout) {
    WindowState& state = State();
    Lock lock(state.lock);
    return state.takenIn.wait_for(lock, timeout, [&] { return state.calls.deviceChangeTakenIn >= count; });
}

void InstallInterfaceChangeListener() {
    SetInterfaceChangeListener([](const InterfaceChange& change) { NotifyInterfaceChange(change); });
}

}  // namespace dw::sim

namespace dw::platform {

using namespace dw::sim::window_detail;

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.registerNotificationCalls;
    DWORD error = ERROR_SUCCESS;
    if (TakeFault(state, sim::WindowOp::RegisterDeviceNotification, &error)) {
        SetLastError(error);
        return nullptr;
    }
    if ((flags & ~sim::kKnownFlags) != 0) {  // service handles are not simulated
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    if (FindWindow(state, recipient) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (filter == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The filter starts with a DEV_BROADCAST_HDR whose size must cover the whole structure of
    // its type; only device-interface filters are simulated.
    DEV_BROADCAST_HDR header{};
    std::memcpy(&header, filter, sizeof header);
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header.dbch_size < sim::kInterfaceFilterSize) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    RegistrationRecord registration;
    registration.window = recipient;
    registration.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    std::memcpy(&registration.interfaceClass, static_cast<const BYTE*>(filter) + sim::kClassOffset, sizeof(GUID));
    std::uintptr_t handle = state.nextRegistration;
    state.nextRegistration += 8;
    state.registrations.emplace(handle, registration);
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

void DeviceChangeTakenIn() noexcept {
    WindowState& state = State();
    try {
        Lock lock(state.lock);
        ++state.calls.deviceChangeTakenIn;
    } catch (...) {
        return;  // the lock failed: the count stays as it was
    }
    state.takenIn.notify_all();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    WindowState& state = State();
    Lock lock(state.lock);
    ++state.calls.unregisterNotificationCalls;
    if (state.registrations.erase(HandleValue(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // namespace dw::platform
