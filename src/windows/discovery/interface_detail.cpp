#include "windows/discovery/interface_detail.h"

#include <cstddef>
#include <cstring>

#include "windows/discovery/platform_handles.h"

namespace dw::discovery {

namespace p = platform;

bool ReadInterfaceDetail(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA& iface, std::string& path,
                         p::SP_DEVINFO_DATA* device) {
    constexpr std::size_t kDevicePathOffset = offsetof(p::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    p::DWORD required = 0;
    p::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
    // A reported size without room for the size field would be overrun by writing it.
    if (required < p::kInterfaceDetailFixedSize) return false;
    ByteBuffer detail(required);
    if (!detail.valid()) return false;
    const p::DWORD fixedSize = p::kInterfaceDetailFixedSize;
    std::memcpy(detail.data(), &fixedSize, sizeof fixedSize);
    if (!p::SetupDiGetDeviceInterfaceDetailA(set, &iface,
                                             reinterpret_cast<p::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data()),
                                             required, nullptr, device))
        return false;
    const char* start = reinterpret_cast<const char*>(detail.data()) + kDevicePathOffset;
    const std::size_t room = detail.size() - kDevicePathOffset;
    const void* nul = std::memchr(start, '\0', room);
    path.assign(start, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : room);
    return true;
}

}  // namespace dw::discovery
