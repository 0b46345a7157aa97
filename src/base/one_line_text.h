// Text made safe for one line of UTF-8 output (a diagnostic line, an error message): nothing in
// it can break the line or drive a terminal, whatever bytes a device or a file supplied.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// How line breaks and tabs are written: as \x0A, \x0D and \x09 like every other C0 control, or
// as \n, \r and \t.
enum class BreakEscapes { Hex, Named };

// The text with every well-formed UTF-8 sequence (RFC 3629) kept, except that C0 controls and
// DEL become \xHH, C1 controls (U+0080 to U+009F) become \u00HH, and every byte that does not
// belong to a well-formed sequence (text in a single-byte code page, a cut sequence, an overlong
// form, a surrogate) becomes \xHH. The result is valid UTF-8 without control characters.
std::string OneLineText(std::string_view text, BreakEscapes breaks = BreakEscapes::Hex);

}  // namespace dw
