// String descriptors read from a device through its hub: the language list and the texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows/discovery/reply.h"
#include "windows/discovery/request_line.h"
#include "platform/win_types.h"

namespace dw::discovery {

// Asks the device on port (through line, its hub's) for string descriptor index in language:
// its text in the narrow code page, or none when the request failed, the answer is not a
// well-formed string descriptor or its text cannot be converted.
void AskString(const RequestLine& line, platform::ULONG port, std::uint8_t index, std::uint16_t language,
               ReplyTo<std::string> done);

// The same for string descriptor 0: the language IDs, in the device's order (possibly none).
void AskLanguageList(const RequestLine& line, platform::ULONG port, ReplyTo<std::vector<std::uint16_t>> done);

// The same at once, on an open hub: each returns once its answer has come.
Reply<std::string> ReadString(platform::HANDLE hub, platform::ULONG port, std::uint8_t index, std::uint16_t language);
Reply<std::vector<std::uint16_t>> ReadLanguageList(platform::HANDLE hub, platform::ULONG port);

// The language to read strings in: 0x0409 as soon as it is seen; else the last ID whose
// primary language is English (low byte 0x09); else the first ID. ids must not be empty.
std::uint16_t ChooseLanguage(const std::vector<std::uint16_t>& ids);

}  // namespace dw::discovery
