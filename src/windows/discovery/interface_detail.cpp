#include "windows/discovery/interface_detail.h"

#include <cstddef>
#include <cstring>

#include "windows/discovery/platform_handles.h"

namespace dw::discovery {
namespace {

namespace p = platform;

// The narrow and the wide detail: its layout, its unit, its call.
struct Narrow {
    using Detail = p::SP_DEVICE_INTERFACE_DETAIL_DATA_A;
    using Text = std::string;
    static constexpr bool kSizeCallMustSucceedOrBeShort = false;
    static p::BOOL Get(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA* iface, Detail* detail, p::DWORD size,
                       p::DWORD* required, p::SP_DEVINFO_DATA* device) {
        return p::SetupDiGetDeviceInterfaceDetailA(set, iface, detail, size, required, device);
    }
};

struct Wide {
    using Detail = p::SP_DEVICE_INTERFACE_DETAIL_DATA_W;
    using Text = std::u16string;
    static constexpr bool kSizeCallMustSucceedOrBeShort = true;
    static p::BOOL Get(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA* iface, Detail* detail, p::DWORD size,
                       p::DWORD* required, p::SP_DEVINFO_DATA* device) {
        return p::SetupDiGetDeviceInterfaceDetailW(set, iface, detail, size, required, device);
    }
};

template <typename Form>
std::optional<typename Form::Text> ReadPath(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA& iface,
                                            p::SP_DEVINFO_DATA* device) {
    using Unit = typename Form::Text::value_type;
    constexpr std::size_t kPathOffset = offsetof(typename Form::Detail, DevicePath);
    p::DWORD required = 0;
    const p::BOOL sized = Form::Get(set, &iface, nullptr, 0, &required, nullptr);
    if (Form::kSizeCallMustSucceedOrBeShort && !sized && p::GetLastError() != p::ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    // A reported size without room for the size field would be overrun by writing it.
    if (required < p::kInterfaceDetailFixedSize) return std::nullopt;
    ByteBuffer detail(required);
    if (!detail.valid()) return std::nullopt;
    const p::DWORD fixedSize = p::kInterfaceDetailFixedSize;
    std::memcpy(detail.data(), &fixedSize, sizeof fixedSize);
    if (!Form::Get(set, &iface, reinterpret_cast<typename Form::Detail*>(detail.data()), required, nullptr, device))
        return std::nullopt;
    typename Form::Text path;
    for (std::size_t at = kPathOffset; at + sizeof(Unit) <= detail.size(); at += sizeof(Unit)) {
        Unit unit = 0;
        std::memcpy(&unit, detail.data() + at, sizeof unit);
        if (unit == 0) break;
        path.push_back(unit);
    }
    return path;
}

}  // namespace

std::optional<std::string> ReadInterfacePath(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA& iface,
                                             p::SP_DEVINFO_DATA* device) {
    return ReadPath<Narrow>(set, iface, device);
}

std::optional<std::u16string> ReadWideInterfacePath(p::HDEVINFO set, p::SP_DEVICE_INTERFACE_DATA& iface) {
    return ReadPath<Wide>(set, iface, nullptr);
}

}  // namespace dw::discovery
