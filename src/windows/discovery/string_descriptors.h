// String descriptors read from a device through its hub: the language list and the texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/request_line.h"
#include "platform/win_types.h"

namespace dw::discovery {

// Asks the device on port (through line, its hub's) for string descriptor index in language,
// and gives done its text in the narrow code page: nothing when the request failed, the answer
// is not a well-formed string descriptor or its text cannot be converted. timedOut tells a
// request that was not answered in time.
using TextAnswer = std::function<void(std::optional<std::string> text, bool timedOut)>;
void AskString(const RequestLine& line, platform::ULONG port, std::uint8_t index, std::uint16_t language,
               TextAnswer done);

// The same for string descriptor 0: the language IDs, in the device's order (possibly none).
using LanguagesAnswer = std::function<void(std::optional<std::vector<std::uint16_t>> ids, bool timedOut)>;
void AskLanguageList(const RequestLine& line, platform::ULONG port, LanguagesAnswer done);

// Reads string descriptor index in the given language from the device on port of the open
// hub, at once. Empty text on any failure, including a response that is not a well-formed
// string descriptor. A request that timed out sets *timedOut (when given).
std::string ReadStringDescriptor(platform::HANDLE hub, platform::ULONG port, std::uint8_t index,
                                 std::uint16_t language, bool* timedOut = nullptr);
// The same, with nothing for every failure (an empty text is a text the device has).
std::optional<std::string> ReadStringIfAny(platform::HANDLE hub, platform::ULONG port, std::uint8_t index,
                                           std::uint16_t language, bool* timedOut = nullptr);

// The language IDs of string descriptor 0 of the device on port, in the device's order
// (possibly none). Nothing when the response is not a well-formed descriptor. A request that
// timed out sets *timedOut (when given).
std::optional<std::vector<std::uint16_t>> ReadLanguageList(platform::HANDLE hub, platform::ULONG port,
                                                           bool* timedOut = nullptr);

// The language to read strings in: 0x0409 as soon as it is seen; else the last ID whose
// primary language is English (low byte 0x09); else the first ID. ids must not be empty.
std::uint16_t ChooseLanguage(const std::vector<std::uint16_t>& ids);

}  // namespace dw::discovery
