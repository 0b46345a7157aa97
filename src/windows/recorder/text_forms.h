// Text between the forms a recording holds (narrow bytes in the machine's ANSI code page,
// UTF-16) and UTF-8, the form of a scenario file. The conversions to UTF-8 are exact or give
// nothing, so that the scenario's machine, which keeps UTF-8 text and hands it out in its code
// page, gives back the very bytes that were recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace dw::recorder {

// The code pages a scenario's machine has.
constexpr platform::UINT kCodePage1252 = 1252;
constexpr platform::UINT kCodePageUtf8 = 65001;

// Narrow bytes of the code page as UTF-8: every byte of Windows-1252 (its five unassigned ones
// as the C1 controls of the same value, as Windows reads them); only well-formed UTF-8 of
// 65001. Nothing for what the page cannot read back exactly, or for a zero byte.
std::optional<std::string> NarrowToUtf8(const std::vector<std::uint8_t>& bytes, platform::UINT codePage);
// The same where text must be written whatever it holds: what cannot be read as U+FFFD.
std::string NarrowToUtf8Lossy(const std::vector<std::uint8_t>& bytes, platform::UINT codePage);

// UTF-16 as UTF-8; nothing for an unpaired surrogate or a zero unit.
std::optional<std::string> Utf16ToUtf8(const std::u16string& text);
std::string Utf16ToUtf8Lossy(const std::u16string& text);

// Little-endian UTF-16 units from bytes (an odd last byte is dropped).
std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t size);
// The same, up to the first zero unit.
std::u16string Utf16UpToZero(const std::uint8_t* bytes, std::size_t size);

// ASCII letters in upper case, every other unit as it is.
std::u16string AsciiUpper(std::u16string text);
std::string AsciiUpper(std::string text);

}  // namespace dw::recorder
