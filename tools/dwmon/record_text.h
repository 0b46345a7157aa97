// Turning a UsbInfo record into text: its fields read within their bounds, converted from the
// ANSI code page to UTF-8, and written as a JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "devwatch.h"

namespace dwmon {

// Converts text in the ANSI code page of the watched machine to UTF-8. Every byte value must
// give valid UTF-8 (a byte without a character becomes U+FFFD).
using TextDecoder = std::function<std::string(std::string_view)>;

// The decoder of a code page: 1252 (Windows Western, also for 0 and every page not listed),
// 28591 (ISO 8859-1), 20127 (US-ASCII) and 65001 (UTF-8, ill-formed sequences replaced).
TextDecoder DecoderForCodePage(std::uint32_t codePage);

// The bytes of a text field up to its first NUL, never reading past the field's size (a field
// without a terminator gives all its bytes).
std::string_view FieldText(const char* field, std::size_t size);

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// The short name of a kind: usb, hid, capture, com; "type-N" for any other value.
std::string KindName(std::int32_t type);

// A JSON string literal (with its quotes) of UTF-8 text: quote, backslash and every control
// character (C0, DEL, C1) escaped, and U+2028/U+2029 too, so that the line is valid JSON and
// safe to embed.
std::string JsonString(std::string_view utf8);

// One JSON object on one line (no newline): {"event":..., "time":..., then the record's fields
// under their own names, with "kind" after "type"}.
std::string JsonRecord(std::string_view event, std::string_view time, const UsbInfo& info, const TextDecoder& decode);

// Splits UTF-8 text into code points; a byte of an ill-formed sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);
void AppendUtf8(std::string& out, char32_t cp);

// A 16-bit identifier as four upper-case hexadecimal digits.
std::string Hex4(unsigned value);

// True for the formatting characters that reorder text shown after them (U+202E RIGHT-TO-LEFT
// OVERRIDE and the other embeddings, overrides, isolates and marks: U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069).
bool IsBidiControl(char32_t cp);

// UTF-8 text for a terminal: control characters (C0, DEL, C1, line and paragraph separators)
// become '?', and the bidirectional controls are shown escaped (\u202E), so that a device's
// text can neither drive the terminal nor reorder what the line shows after it.
std::string PrintableText(const std::string& utf8);

// Text given on the command line, to be echoed in a message: kept where it is printable UTF-8;
// control characters, bidirectional controls and line or paragraph separators written as
// \xHH (C0, DEL) or \uHHHH, and bytes that are not UTF-8 as \xHH.
std::string EchoedText(std::string_view text);

}  // namespace dwmon
