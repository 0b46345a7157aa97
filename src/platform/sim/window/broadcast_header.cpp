// The device-change headers the simulated system hands to window procedures, built byte by
// byte in the published little-endian layout.
#include <algorithm>

#include "platform/sim/window/control.h"

namespace dw::sim {

namespace {

constexpr std::size_t kHeaderSize = 12;      // dbch_size, dbch_devicetype, dbch_reserved
constexpr std::size_t kClassOffset = 12;     // dbcc_classguid
constexpr std::size_t kNameOffset = 28;      // dbcc_name
constexpr std::size_t kStructAlignment = 4;  // the structure's alignment (its DWORD members)

void PutU16(std::vector<platform::BYTE>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<platform::BYTE>(value & 0xFFu);
    bytes[offset + 1] = static_cast<platform::BYTE>(value >> 8);
}

void PutU32(std::vector<platform::BYTE>& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<platform::BYTE>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

std::size_t DeviceInterfaceHeaderSize(std::size_t nameUnits) {
    std::size_t exact = kNameOffset + (nameUnits + 1) * sizeof(platform::WCHAR);
    return (exact + kStructAlignment - 1) / kStructAlignment * kStructAlignment;
}

std::vector<platform::BYTE> MakeDeviceInterfaceHeader(const platform::GUID& interfaceClass,
                                                      const std::u16string& path) {
    // The name ends at its first NUL, as the receiver reads it.
    std::size_t units = std::min(path.size(), path.find(u'\0'));
    std::size_t size = DeviceInterfaceHeaderSize(units);
    std::vector<platform::BYTE> bytes(size, 0);
    PutU32(bytes, 0, static_cast<std::uint32_t>(size));
    PutU32(bytes, 4, platform::DBT_DEVTYP_DEVICEINTERFACE);
    PutU32(bytes, 8, 0);
    PutU32(bytes, kClassOffset, interfaceClass.Data1);
    PutU16(bytes, kClassOffset + 4, interfaceClass.Data2);
    PutU16(bytes, kClassOffset + 6, interfaceClass.Data3);
    for (std::size_t i = 0; i < 8; ++i) bytes[kClassOffset + 8 + i] = interfaceClass.Data4[i];
    for (std::size_t i = 0; i < units; ++i) PutU16(bytes, kNameOffset + 2 * i, static_cast<std::uint16_t>(path[i]));
    // The terminating NUL and the padding are already zero.
    return bytes;
}

std::vector<platform::BYTE> MakeBroadcastHeader(platform::DWORD deviceType, std::size_t size) {
    size = std::max(size, kHeaderSize);
    std::vector<platform::BYTE> bytes(size, 0);
    PutU32(bytes, 0, static_cast<std::uint32_t>(size));
    PutU32(bytes, 4, deviceType);
    return bytes;
}

}  // namespace dw::sim
