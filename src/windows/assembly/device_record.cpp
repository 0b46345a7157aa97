// A device's record: an enumerated DeviceEntry and the interface class it came under become one
// UsbInfo.
#include "windows/assembly/device_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/fixed_text_field.h"
#include "windows/assembly/known_device_cache.h"
#include "platform/interface_classes.h"

namespace dw {

using discovery::DeviceEntry;

namespace {

// The identifier search reads a working copy of the path of this many bytes, terminator
// included: the first 255 characters of the path (up to its first NUL) are searched, and
// whatever lies beyond them is never looked at. The copy is bounded so that a path of any
// length costs the same and no read can stray past it.
constexpr std::size_t kIdSearchCopySize = 256;

// The text of a string as a C reader sees it: up to its first NUL.
std::string_view CText(const std::string& text) noexcept { return std::string_view(text.c_str()); }

}  // namespace

std::int32_t ClassifyInterfaceClass(const platform::GUID& cls) {
    if (cls == platform::GUID_DEVINTERFACE_HID) return HidDevice;
    if (cls == platform::GUID_DEVINTERFACE_USB_DEVICE) return UsbDevice;
    if (cls == platform::KSCATEGORY_CAPTURE) return CaptureDevice;
    if (cls == platform::GUID_DEVINTERFACE_COMPORT) return ComPort;
    return 0;
}

std::uint16_t ParseIdFromPath(const std::string& path, const char* tag) {
    if (tag == nullptr || *tag == '\0') return 0;

    // The bounded working copy: at most kIdSearchCopySize - 1 characters and a terminator.
    char copy[kIdSearchCopySize] = {};
    const std::string_view whole = CText(path);
    const std::size_t length = whole.size() < kIdSearchCopySize ? whole.size() : kIdSearchCopySize - 1;
    std::memcpy(copy, whole.data(), length);
    const std::string_view searched(copy, length);

    const std::size_t at = searched.find(tag);  // case-sensitive
    if (at == std::string_view::npos) return 0;

    // The digits start four places after the tag's start (the tag and one more character,
    // the underscore of a USB path, whatever it is). A tag that ends the searched text leaves
    // no digits at all: the start lies past the end and is not read.
    const std::size_t start = at + 4;
    char digits[5] = {};
    if (start < length) {
        const std::size_t count = length - start < 4 ? length - start : 4;
        std::memcpy(digits, copy + start, count);
    }

    // strtol's own rules: leading white space, a sign, a 0x prefix, digits of either case up
    // to the first other character, no digit giving 0. Four characters cannot overflow a long.
    const long value = std::strtol(digits, nullptr, 16);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFul);
}

std::string ExtractComPortName(const std::string& friendlyName) {
    const std::string_view text = CText(friendlyName);
    const std::size_t open = text.rfind('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string();

    // close - open - 1 as an unsigned number: when the last closing parenthesis lies before the
    // last opening one it wraps round to a huge count, which substr cuts to the rest of the
    // text after the opening parenthesis. Nothing past the end of the text is read.
    const std::size_t count = close - open - 1;
    return std::string(text.substr(open + 1, count));
}

DeviceRecord RecordOf(const DeviceEntry& entry, const platform::GUID& interfaceClass) {
    DeviceRecord record;
    UsbInfo& info = record.info;
    std::memset(&info, 0, sizeof info);

    CopyTextField(info.portPath, entry.portPath);

    // The path's identifiers first; each one that reads as 0 falls back to the descriptor on
    // its own.
    info.vendorId = ParseIdFromPath(entry.interfacePath, "vid");
    info.productId = ParseIdFromPath(entry.interfacePath, "pid");
    if (info.vendorId == 0) info.vendorId = entry.vendorId;
    if (info.productId == 0) info.productId = entry.productId;

    info.bcdDevice = entry.bcdDevice;
    CopyTextField(info.manufacturer, entry.manufacturer);
    CopyTextField(info.product, entry.product);
    CopyTextField(info.hubPath, entry.hubPath);
    CopyTextField(info.serialNumber, entry.serialNumber);
    CopyTextField(info.interfacePath, entry.interfacePath);
    CopyTextField(info.instanceId, entry.instanceId);
    info.type = ClassifyInterfaceClass(interfaceClass);

    record.arrivalReported = info.type != 0;
    if (info.type == ComPort) {
        const std::string name = ExtractComPortName(entry.friendlyName);
        CopyTextField(info.comPortName, name);
        record.arrivalReported = !name.empty();
    }
    return record;
}

std::string KeyOf(const UsbInfo& info) { return MakeCacheKey(std::string(FieldText(info.interfacePath))); }

DeviceDetails DetailsOf(const discovery::DeviceEntry& entry) {
    DeviceDetails details;
    details.interfaceNumber = entry.interfaceNumber;
    details.busSpeed = BusSpeedOf(entry.connectionSpeed);
    details.busNumber = 0;
    details.location = entry.location;
    details.friendlyName = !entry.friendlyName.empty() ? entry.friendlyName : entry.description;
    details.parentInstanceId = entry.parentInstanceId;
    return details;
}

std::int32_t BusSpeedOf(std::uint8_t connectionSpeed) {
    switch (connectionSpeed) {
        case 0: return DEVWATCH_SPEED_LOW;
        case 1: return DEVWATCH_SPEED_FULL;
        case 2: return DEVWATCH_SPEED_HIGH;
        case 3: return DEVWATCH_SPEED_SUPER;
        default: return DEVWATCH_SPEED_UNKNOWN;
    }
}

}  // namespace dw
