#include "linux/portable/record_text.h"

namespace dw::linux_backend {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0U) == 0x80U; }

// The length of the valid sequence that starts at text[at], or 0 when none does.
std::size_t ValidSequenceLength(const std::string& text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned long value = 0;
    if (lead < 0x80U) return 1;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(next)) return 0;
        value = (value << 6) | (next & 0x3FU);
    }
    if (length == 3 && (value < 0x800UL || (value >= 0xD800UL && value <= 0xDFFFUL))) return 0;
    if (length == 4 && (value < 0x10000UL || value > 0x10FFFFUL)) return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\0') {
            ++at;
            continue;
        }
        const std::size_t length = ValidSequenceLength(text, at);
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace dw::linux_backend
