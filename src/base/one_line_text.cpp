#include "base/one_line_text.h"

#include <cstddef>

namespace dw {
namespace {

// The length of the well-formed UTF-8 sequence that starts at text[i] (RFC 3629), or 0 when the
// bytes there are not one (an ASCII byte is a sequence of length 1).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) noexcept {
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (i >= text.size()) return 0;
    const unsigned lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at(1) < lo || at(1) > hi) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(k) < 0x80 || at(k) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string OneLineText(std::string_view text, BreakEscapes breaks) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // prefix and two hexadecimal digits: \xHH or \u00HH.
    const auto escape = [&](const char* prefix, unsigned value) {
        out += prefix;
        out += kDigits[(value >> 4) & 0xF];
        out += kDigits[value & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceAt(text, i);
        if (breaks == BreakEscapes::Named && (b == '\n' || b == '\r' || b == '\t')) {
            out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : "\\t";
        } else if (length == 0 || b < 0x20 || b == 0x7F) {
            escape("\\x", b);
        } else if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            escape("\\u00", static_cast<unsigned char>(text[i + 1]));  // a C1 control
        } else {
            out.append(text, i, length);
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace dw
