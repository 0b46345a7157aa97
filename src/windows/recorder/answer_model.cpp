#include "windows/recorder/answer_model.h"

#include <algorithm>

#include "platform/device_setup.h"

namespace dw::recorder {
namespace {

namespace p = platform;

constexpr p::DWORD kErrorInvalidFunction = 1;
constexpr p::DWORD kErrorDeviceNotConnected = 1167;
constexpr std::size_t kNodeInformationSize = 76;
constexpr std::size_t kConnectionFixedSize = 35;
constexpr std::size_t kPipeSize = 11;
constexpr std::size_t kConnectionNameSize = 10;
constexpr std::size_t kRootHubNameSize = 6;
constexpr std::size_t kDescriptorHeader = 12;

ModelAnswer Failure(p::DWORD error) { return ModelAnswer{false, error, {}}; }

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A structure ending in a zero-terminated UTF-16 name, cut to the caller's buffer.
ModelAnswer WithName(Bytes head, const std::u16string& name, std::size_t outSize) {
    for (const char16_t u : name) {
        head.push_back(static_cast<std::uint8_t>(u & 0xFF));
        head.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    head.push_back(0);
    head.push_back(0);
    if (head.size() > outSize) head.resize(outSize);
    return ModelAnswer{true, 0, std::move(head)};
}

ModelAnswer NodeInformation(const ModelHub& hub, std::size_t outSize) {
    if (outSize < kNodeInformationSize) return Failure(p::ERROR_INSUFFICIENT_BUFFER);
    Bytes b(kNodeInformationSize, 0);
    const std::size_t maskBytes = hub.ports / 8 + 1;
    b[4] = static_cast<std::uint8_t>(7 + 2 * maskBytes);
    b[5] = 0x29;
    b[6] = static_cast<std::uint8_t>(hub.ports);
    Put16(b, 7, hub.root ? 0x0012 : 0x00A9);
    b[9] = hub.root ? 10 : 50;
    b[10] = hub.root ? 0 : 100;
    for (std::size_t i = 0; i < maskBytes; ++i) b[11 + maskBytes + i] = 0xFF;
    b[75] = hub.busPowered ? 1 : 0;
    return ModelAnswer{true, 0, std::move(b)};
}

const ModelDevice* DeviceOn(const ModelHub& hub, p::ULONG port) {
    const auto it = hub.devices.find(port);
    return it == hub.devices.end() ? nullptr : &it->second;
}

ModelAnswer Connection(const ModelHub& hub, p::ULONG port, bool ex, std::size_t outSize) {
    if (outSize < kConnectionFixedSize) return Failure(p::ERROR_INSUFFICIENT_BUFFER);
    if (port < 1 || port > hub.ports) return Failure(p::ERROR_INVALID_PARAMETER);
    Bytes b(kConnectionFixedSize, 0);
    Put32(b, 0, port);
    const ModelDevice* device = DeviceOn(hub, port);
    if (device == nullptr) return ModelAnswer{true, 0, std::move(b)};
    std::copy(device->descriptor.begin(), device->descriptor.end(), b.begin() + 4);
    b[22] = 1;
    b[23] = ex ? device->speed : (device->speed == 0 ? 1 : 0);
    b[24] = device->hub ? 1 : 0;
    Put16(b, 25, device->busAddress);
    Put32(b, 27, static_cast<std::uint32_t>(device->pipes.size()));
    Put32(b, 31, 1);
    const std::size_t room = (outSize - kConnectionFixedSize) / kPipeSize;
    for (std::size_t i = 0; i < std::min(room, device->pipes.size()); ++i) {
        const ModelPipe& pipe = device->pipes[i];
        Bytes entry(kPipeSize, 0);
        entry[0] = 7;
        entry[1] = 5;
        entry[2] = pipe.endpoint;
        entry[3] = pipe.attributes;
        Put16(entry, 4, pipe.maxPacketSize);
        entry[6] = pipe.interval;
        Put32(entry, 7, pipe.scheduleOffset);
        b.insert(b.end(), entry.begin(), entry.end());
    }
    return ModelAnswer{true, 0, std::move(b)};
}

std::optional<ModelAnswer> ConnectionName(const ModelHub& hub, p::ULONG port, std::size_t outSize) {
    if (outSize < kConnectionNameSize) return Failure(p::ERROR_INSUFFICIENT_BUFFER);
    if (port < 1 || port > hub.ports) return Failure(p::ERROR_INVALID_PARAMETER);
    const ModelDevice* device = DeviceOn(hub, port);
    std::u16string name;
    if (device != nullptr && device->hub) {
        if (!device->hubName) return std::nullopt;
        name = *device->hubName;
    }
    Bytes head(8, 0);
    Put32(head, 0, port);
    Put32(head, 4, static_cast<std::uint32_t>(8 + 2 * (name.size() + 1)));
    return WithName(std::move(head), name, outSize);
}

Bytes StringDescriptor(const std::u16string& text) {
    const std::size_t units = std::min<std::size_t>(text.size(), 126);
    Bytes d{static_cast<std::uint8_t>(2 + 2 * units), 3};
    for (std::size_t i = 0; i < units; ++i) {
        d.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
        d.push_back(static_cast<std::uint8_t>(text[i] >> 8));
    }
    return d;
}

// What the device sends for a descriptor of the type, index and language; nothing: it stalls.
std::optional<Bytes> DeviceSends(const ModelDevice& device, unsigned type, std::uint8_t index, std::uint16_t language) {
    if (type == 1) return Bytes(device.descriptor.begin(), device.descriptor.end());
    if (type == 2) return Bytes{9, 2, 9, 0, 0, 1, 0, 0x80, 50};
    if (type != 3) return std::nullopt;
    if (index == 0) {
        const auto raw = device.rawStrings.find({0, 0});
        if (raw != device.rawStrings.end()) return raw->second;
        if (device.languages.empty()) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(device.languages.size(), 126);
        Bytes d{static_cast<std::uint8_t>(2 + 2 * n), 3};
        for (std::size_t i = 0; i < n; ++i) {
            d.push_back(static_cast<std::uint8_t>(device.languages[i] & 0xFF));
            d.push_back(static_cast<std::uint8_t>(device.languages[i] >> 8));
        }
        return d;
    }
    const auto raw = device.rawStrings.find({language, index});
    if (raw != device.rawStrings.end()) return raw->second;
    const auto text = device.strings.find({language, index});
    if (text == device.strings.end()) return std::nullopt;
    return StringDescriptor(text->second);
}

ModelAnswer Descriptor(const ModelHub& hub, const Bytes& in, std::size_t outSize) {
    if (in.size() < kDescriptorHeader) return Failure(p::ERROR_INVALID_PARAMETER);
    if (outSize < kDescriptorHeader) return Failure(p::ERROR_INSUFFICIENT_BUFFER);
    const p::ULONG port = Load32(in, 0);
    if (port < 1 || port > hub.ports) return Failure(p::ERROR_INVALID_PARAMETER);
    const ModelDevice* device = DeviceOn(hub, port);
    if (device == nullptr) return Failure(kErrorDeviceNotConnected);
    const std::uint32_t value = Load16(in, 6);
    const std::optional<Bytes> sent = DeviceSends(*device, value >> 8, static_cast<std::uint8_t>(value & 0xFF),
                                                  static_cast<std::uint16_t>(Load16(in, 8)));
    if (!sent) return Failure(p::ERROR_GEN_FAILURE);
    const std::size_t n =
        std::min({sent->size(), static_cast<std::size_t>(Load16(in, 10)), outSize - kDescriptorHeader});
    Bytes b(in.begin(), in.begin() + kDescriptorHeader);
    b.insert(b.end(), sent->begin(), sent->begin() + static_cast<std::ptrdiff_t>(n));
    return ModelAnswer{true, 0, std::move(b)};
}

}  // namespace

std::uint32_t Load16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t Load32(const Bytes& b, std::size_t at) { return Load16(b, at) | (Load16(b, at + 2) << 16); }

bool SameAnswer(const RequestRead& request, const ModelAnswer& model) {
    if (request.outcome == discovery::RequestOutcome::Answered) return model.success && request.answer == model.bytes;
    if (request.outcome == discovery::RequestOutcome::Failed) return !model.success && request.error == model.error;
    return false;
}

std::optional<ModelAnswer> ModelRootHubName(const std::optional<std::u16string>& name, p::DWORD outSize) {
    if (!name) return std::nullopt;
    if (outSize < kRootHubNameSize) return Failure(p::ERROR_INSUFFICIENT_BUFFER);
    Bytes head(4, 0);
    Put32(head, 0, static_cast<std::uint32_t>(4 + 2 * (name->size() + 1)));
    return WithName(std::move(head), *name, outSize);
}

std::optional<ModelAnswer> ModelHubAnswer(const ModelHub& hub, const RequestRead& request) {
    const Bytes& in = request.input;
    const bool portInput = in.size() >= 4;
    const p::ULONG port = portInput ? Load32(in, 0) : 0;
    switch (request.code) {
        case p::IOCTL_USB_GET_NODE_INFORMATION: return NodeInformation(hub, request.outSize);
        case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        case p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
            if (!portInput) return Failure(p::ERROR_INVALID_PARAMETER);
            return Connection(hub, port, request.code == p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                              request.outSize);
        case p::IOCTL_USB_GET_NODE_CONNECTION_NAME:
            if (!portInput) return Failure(p::ERROR_INVALID_PARAMETER);
            return ConnectionName(hub, port, request.outSize);
        case p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: return Descriptor(hub, in, request.outSize);
        default: return Failure(kErrorInvalidFunction);
    }
}

}  // namespace dw::recorder
