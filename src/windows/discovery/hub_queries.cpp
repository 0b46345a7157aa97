#include "windows/discovery/hub_queries.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/string_descriptors.h"
#include "windows/discovery/text_conversion.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw::discovery {
namespace {

namespace p = platform;

constexpr std::size_t kPathBufferSize = kPortPathLimit + 1;  // 31 characters and the terminator
// A hub name is a few hundred bytes at most. An answer that claims more than this for the name
// structure is taken as a failed request instead of being allocated.
constexpr std::uint32_t kMaxNameAnswer = 64 * 1024;

// The smaller of what the platform says it returned and what the buffer holds: a count
// larger than the buffer is never trusted.
std::size_t ReturnedWithin(p::DWORD returned, std::size_t bufferSize) {
    return returned < bufferSize ? returned : bufferSize;
}

}  // namespace

DeviceHandle OpenController(const std::u16string& interfacePath) {
    DeviceHandle handle(p::CreateFileW(interfacePath.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr,
                                       p::OPEN_EXISTING, p::FILE_FLAG_OVERLAPPED, nullptr));
    if (LogEnabled(LogLevel::Warn)) {
        std::string name;  // for people: controller paths are ASCII in practice
        for (const char16_t unit : interfacePath) name += unit < 0x80 ? static_cast<char>(unit) : '?';
        if (handle.valid())
            NameRequestTarget(handle.get(), "controller " + name);
        else
            DW_LOG(Warn, "discovery", "controller ", name, " cannot be opened (error ", Hex{p::GetLastError()}, ")");
    }
    return handle;
}

DeviceHandle OpenHub(const std::string& hubName) {
    const std::string deviceName = "\\\\.\\" + hubName;
    DeviceHandle handle(p::CreateFileA(deviceName.c_str(), p::GENERIC_WRITE, p::FILE_SHARE_WRITE, nullptr,
                                       p::OPEN_EXISTING, p::FILE_FLAG_OVERLAPPED, nullptr));
    if (LogEnabled(LogLevel::Warn)) {
        if (handle.valid())
            NameRequestTarget(handle.get(), "hub " + hubName);
        else
            DW_LOG(Warn, "discovery", "hub ", hubName, " cannot be opened (error ", Hex{p::GetLastError()}, ")");
    }
    return handle;
}

namespace {

// The reply of a request that failed or timed out.
template <typename T>
Reply<T> Unanswered(const RequestResult& result) {
    return result.timedOut() ? Reply<T>::TimedOut() : Reply<T>::Failed();
}

// The narrow name after offset in an answer of returned bytes.
Reply<std::string> NameIn(const RequestResult& result, const unsigned char* answer, std::size_t size,
                          std::size_t offset) {
    if (!result.answered() || answer == nullptr) return Unanswered<std::string>(result);
    const std::size_t got = ReturnedWithin(result.returned, size);
    if (got < offset) return Reply<std::string>::Failed();
    std::optional<std::string> name = WideToNarrow(answer + offset, got - offset);
    if (!name) return Reply<std::string>::Failed();
    return Reply<std::string>::Answered(std::move(*name));
}

}  // namespace

void AskRootHubName(const RequestLine& controller, ReplyTo<std::string> done) {
    controller.Ask(p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, RootHubName::kFirstRequestSize,
                   [controller, done = std::move(done)](const RequestResult& first, const unsigned char* answer) {
                       if (!first.answered() || answer == nullptr || first.returned < RootHubName::ActualLength::end)
                           return done(Unanswered<std::string>(first));
                       const std::uint32_t actual = LoadField<RootHubName::ActualLength>(answer);
                       if (actual < RootHubName::kNameOffset || actual > kMaxNameAnswer)
                           return done(Reply<std::string>::Failed());
                       controller.Ask(p::IOCTL_USB_GET_ROOT_HUB_NAME, {}, actual,
                                      [actual, done](const RequestResult& whole, const unsigned char* name) {
                                          done(NameIn(whole, name, actual, RootHubName::kNameOffset));
                                      });
                   });
}

void AskPortCount(const RequestLine& hub, ReplyTo<p::ULONG> done) {
    const NodeInformation node;
    hub.Ask(
        p::IOCTL_USB_GET_NODE_INFORMATION, std::vector<unsigned char>(node.bytes, node.bytes + NodeInformation::kSize),
        NodeInformation::size(), [done = std::move(done)](const RequestResult& result, const unsigned char* answer) {
            if (!result.answered() || answer == nullptr || result.returned < NodeInformation::NumberOfPorts::end)
                return done(Unanswered<p::ULONG>(result));
            done(Reply<p::ULONG>::Answered(static_cast<p::ULONG>(LoadField<NodeInformation::NumberOfPorts>(answer))));
        });
}

void AskConnection(const RequestLine& port, p::ULONG portNumber, ReplyTo<ConnectionInformation> done) {
    ConnectionInformation info;
    info.Set<ConnectionInformation::ConnectionIndex>(portNumber);
    port.Ask(
        p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
        std::vector<unsigned char>(info.bytes, info.bytes + ConnectionInformation::kSize),
        ConnectionInformation::size(),
        [port, portNumber, done = std::move(done)](const RequestResult& ex, const unsigned char* answer) {
            if (ex.answered() && answer != nullptr && ex.returned >= ConnectionInformation::kUsedFieldsEnd) {
                ConnectionInformation whole;
                std::memcpy(whole.bytes, answer, ReturnedWithin(ex.returned, ConnectionInformation::kSize));
                return done(Reply<ConnectionInformation>::Answered(whole));
            }
            // A port that did not answer in time is not asked again with the older request.
            if (ex.timedOut()) return done(Reply<ConnectionInformation>::TimedOut());
            ConnectionInformation older;
            older.Set<ConnectionInformation::ConnectionIndex>(portNumber);
            port.Ask(
                p::IOCTL_USB_GET_NODE_CONNECTION_INFORMATION,
                std::vector<unsigned char>(older.bytes, older.bytes + ConnectionInformation::kSize),
                ConnectionInformation::size(), [done](const RequestResult& result, const unsigned char* bytes) {
                    if (!result.answered() || bytes == nullptr ||
                        result.returned < ConnectionInformation::kUsedFieldsEnd)
                        return done(Unanswered<ConnectionInformation>(result));
                    ConnectionInformation got;
                    std::memcpy(got.bytes, bytes, ReturnedWithin(result.returned, ConnectionInformation::kSize));
                    // The older layout agrees on these fields: the port, the device
                    // descriptor, whether a hub is attached and the device address.
                    ConnectionInformation merged;
                    merged.Set<ConnectionInformation::ConnectionIndex>(
                        got.Get<ConnectionInformation::ConnectionIndex>());
                    std::memcpy(merged.bytes + ConnectionInformation::kDeviceDescriptorOffset,
                                got.bytes + ConnectionInformation::kDeviceDescriptorOffset,
                                ConnectionInformation::kDeviceDescriptorSize);
                    merged.Set<ConnectionInformation::DeviceIsHub>(got.Get<ConnectionInformation::DeviceIsHub>());
                    merged.Set<ConnectionInformation::DeviceAddress>(got.Get<ConnectionInformation::DeviceAddress>());
                    // Its byte at the EX request's Speed says only whether the device is low speed.
                    merged.Set<ConnectionInformation::Speed>(
                        got.Get<ConnectionInformation::Speed>() != 0 ? 0 : DeviceEntry::kSpeedNotReported);
                    done(Reply<ConnectionInformation>::Answered(merged));
                });
        });
}

void AskChildHubName(const RequestLine& port, p::ULONG portNumber, ReplyTo<std::string> done) {
    unsigned char first[ConnectionName::kFirstRequestSize] = {};
    StoreField<ConnectionName::ConnectionIndex>(first, portNumber);
    port.Ask(p::IOCTL_USB_GET_NODE_CONNECTION_NAME, std::vector<unsigned char>(first, first + sizeof first),
             sizeof first,
             [port, portNumber, done = std::move(done)](const RequestResult& result, const unsigned char* answer) {
                 if (!result.answered() || answer == nullptr || result.returned < ConnectionName::ActualLength::end)
                     return done(Unanswered<std::string>(result));
                 const std::uint32_t actual = LoadField<ConnectionName::ActualLength>(answer);
                 if (actual <= ConnectionName::kFirstRequestSize || actual > kMaxNameAnswer)
                     return done(Reply<std::string>::Failed());
                 std::vector<unsigned char> whole(actual, 0);
                 StoreField<ConnectionName::ConnectionIndex>(whole.data(), portNumber);
                 port.Ask(p::IOCTL_USB_GET_NODE_CONNECTION_NAME, std::move(whole), actual,
                          [actual, done](const RequestResult& named, const unsigned char* name) {
                              done(NameIn(named, name, actual, ConnectionName::kNameOffset));
                          });
             });
}

Reply<std::string> RootHubNameOf(p::HANDLE controller) {
    return ReplyNow<std::string>(
        [&](ReplyTo<std::string> to) { AskRootHubName(RequestLine(controller), std::move(to)); });
}

Reply<p::ULONG> PortCountOf(p::HANDLE hub) {
    return ReplyNow<p::ULONG>([&](ReplyTo<p::ULONG> to) { AskPortCount(RequestLine(hub), std::move(to)); });
}

Reply<ConnectionInformation> ReadConnection(p::HANDLE hub, p::ULONG port) {
    return ReplyNow<ConnectionInformation>(
        [&](ReplyTo<ConnectionInformation> to) { AskConnection(RequestLine(hub), port, std::move(to)); });
}

Reply<std::string> ChildHubName(p::HANDLE hub, p::ULONG port) {
    return ReplyNow<std::string>(
        [&](ReplyTo<std::string> to) { AskChildHubName(RequestLine(hub), port, std::move(to)); });
}

std::string PortText(const std::string& prefix, p::ULONG port, bool asPrefix) {
    char text[kPathBufferSize] = {};
    const int written = asPrefix ? std::snprintf(text, sizeof text, "%s%ld.", prefix.c_str(), static_cast<long>(port))
                                 : std::snprintf(text, sizeof text, "%s%ld", prefix.c_str(), static_cast<long>(port));
    if (written < 0) text[0] = '\0';
    return std::string(text);
}

void TakeIdentifiers(DeviceEntry& entry, const ConnectionInformation& info, const std::string& prefix) {
    entry.vendorId = static_cast<std::uint16_t>(info.Get<ConnectionInformation::IdVendor>());
    entry.productId = static_cast<std::uint16_t>(info.Get<ConnectionInformation::IdProduct>());
    entry.bcdDevice = static_cast<std::uint16_t>(info.Get<ConnectionInformation::BcdDevice>());
    entry.connectionSpeed = static_cast<std::uint8_t>(info.Get<ConnectionInformation::Speed>());
    const std::size_t dot = prefix.rfind('.');
    entry.hubPath = dot == std::string::npos ? prefix : prefix.substr(0, dot);
}

std::vector<StringField> StringFieldsOf(DeviceEntry& entry, const ConnectionInformation& info) {
    return {
        {static_cast<std::uint8_t>(info.Get<ConnectionInformation::IManufacturer>()), &entry.manufacturer},
        {static_cast<std::uint8_t>(info.Get<ConnectionInformation::IProduct>()), &entry.product},
        {static_cast<std::uint8_t>(info.Get<ConnectionInformation::ISerialNumber>()), &entry.serialNumber},
    };
}

}  // namespace dw::discovery
