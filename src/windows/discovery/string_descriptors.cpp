#include "windows/discovery/string_descriptors.h"

#include <cstring>
#include <utility>

#include "base/diagnostics.h"
#include "windows/discovery/text_conversion.h"
#include "windows/discovery/hub_request_layouts.h"
#include "platform/device_setup.h"

namespace dw::discovery {
namespace {

namespace p = platform;

constexpr std::uint32_t kStringDescriptorValue = 0x0300;  // descriptor type 3 in the high byte

std::vector<unsigned char> StringRequest(p::ULONG port, std::uint8_t index, std::uint16_t language) {
    DescriptorRequest request;
    request.Set<DescriptorRequest::ConnectionIndex>(port);
    request.Set<DescriptorRequest::RequestType>(0);
    request.Set<DescriptorRequest::Request>(0);
    request.Set<DescriptorRequest::Value>(kStringDescriptorValue + index);
    request.Set<DescriptorRequest::Index>(language);
    request.Set<DescriptorRequest::Length>(DescriptorRequest::kDataSize);
    return std::vector<unsigned char>(request.bytes, request.bytes + DescriptorRequest::kSize);
}

// The answer to a descriptor request for string index in language on port, in request. On a
// well-formed answer returns the descriptor's length bLength, whose text (bLength - 2 bytes)
// starts at kStringOffset; otherwise nothing.
//
// Well-formed: the request succeeded, the type is 3, bLength equals the returned count minus
// the 12-byte header, bLength is even, and bLength covers the descriptor's own two-byte head.
// The last rule keeps a 12- or 13-byte answer from giving a negative text length.
std::optional<std::size_t> WellFormed(const RequestResult& result, const unsigned char* answer, p::ULONG port,
                                      std::uint8_t index, std::uint16_t language, DescriptorRequest& request) {
    if (!result.answered() || answer == nullptr) return std::nullopt;
    const p::DWORD returned = result.returned;
    std::memcpy(request.bytes, answer, returned < DescriptorRequest::kSize ? returned : DescriptorRequest::kSize);
    const auto malformed = [&](const char* why) -> std::optional<std::size_t> {
        DW_LOG(Warn, "discovery", "string ", static_cast<unsigned>(index), " (language ", Hex{language},
               ") of the device on port ", port, ": malformed answer (", why, "), taken as none");
        return std::nullopt;
    };
    if (returned < DescriptorRequest::kStringOffset || returned > DescriptorRequest::kSize)
        return malformed("too short or too long");
    if (request.Get<DescriptorRequest::DescriptorType>() != DescriptorRequest::kStringDescriptorType)
        return malformed("not a string descriptor");
    const std::size_t length = request.Get<DescriptorRequest::DescriptorLength>();
    if (length != returned - DescriptorRequest::kHeaderSize) return malformed("its length disagrees with the answer");
    if (length % 2 != 0) return malformed("odd length");
    return length;
}

// The descriptor's bytes and its length as WellFormed gives them, or the reply of a request
// that gave none.
void AskDescriptor(const RequestLine& line, p::ULONG port, std::uint8_t index, std::uint16_t language,
                   std::function<void(const DescriptorRequest* request, std::size_t length, bool timedOut)> done) {
    line.Ask(p::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, StringRequest(port, index, language),
             DescriptorRequest::size(),
             [port, index, language, done = std::move(done)](const RequestResult& result, const unsigned char* answer) {
                 DescriptorRequest request;
                 const std::optional<std::size_t> length = WellFormed(result, answer, port, index, language, request);
                 done(length ? &request : nullptr, length.value_or(0), result.timedOut());
             });
}

template <typename T>
Reply<T> NoDescriptor(bool timedOut) {
    return timedOut ? Reply<T>::TimedOut() : Reply<T>::Failed();
}

}  // namespace

void AskString(const RequestLine& line, p::ULONG port, std::uint8_t index, std::uint16_t language,
               ReplyTo<std::string> done) {
    AskDescriptor(line, port, index, language,
                  [done = std::move(done)](const DescriptorRequest* request, std::size_t length, bool timedOut) {
                      if (request == nullptr) return done(NoDescriptor<std::string>(timedOut));
                      std::optional<std::string> text =
                          WideToNarrow(request->bytes + DescriptorRequest::kStringOffset, length - 2);
                      done(text ? Reply<std::string>::Answered(std::move(*text)) : Reply<std::string>::Failed());
                  });
}

void AskLanguageList(const RequestLine& line, p::ULONG port, ReplyTo<std::vector<std::uint16_t>> done) {
    AskDescriptor(line, port, 0, 0,
                  [done = std::move(done)](const DescriptorRequest* request, std::size_t length, bool timedOut) {
                      if (request == nullptr) return done(NoDescriptor<std::vector<std::uint16_t>>(timedOut));
                      std::vector<std::uint16_t> ids;
                      const std::size_t count = (length - 2) / 2;
                      ids.reserve(count);
                      for (std::size_t i = 0; i < count; ++i) {
                          const unsigned char* unit = request->bytes + DescriptorRequest::kStringOffset + 2 * i;
                          ids.push_back(static_cast<std::uint16_t>(unit[0] | (unit[1] << 8)));
                      }
                      done(Reply<std::vector<std::uint16_t>>::Answered(std::move(ids)));
                  });
}

Reply<std::string> ReadString(p::HANDLE hub, p::ULONG port, std::uint8_t index, std::uint16_t language) {
    return ReplyNow<std::string>(
        [&](ReplyTo<std::string> to) { AskString(RequestLine(hub), port, index, language, std::move(to)); });
}

Reply<std::vector<std::uint16_t>> ReadLanguageList(p::HANDLE hub, p::ULONG port) {
    return ReplyNow<std::vector<std::uint16_t>>(
        [&](ReplyTo<std::vector<std::uint16_t>> to) { AskLanguageList(RequestLine(hub), port, std::move(to)); });
}

std::uint16_t ChooseLanguage(const std::vector<std::uint16_t>& ids) {
    constexpr std::uint16_t kUnitedStatesEnglish = 0x0409;
    std::optional<std::uint16_t> english;
    for (const std::uint16_t id : ids) {
        if (id == kUnitedStatesEnglish) return id;
        if ((id & 0xFFu) == 0x09u) english = id;
    }
    if (english) return *english;
    return ids.front();
}

}  // namespace dw::discovery
