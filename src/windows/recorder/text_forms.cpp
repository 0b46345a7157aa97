/*
 * Turns recorded narrow bytes and UTF-16 units into UTF-8, and bytes into UTF-16 units. The strict
 * and the lossy conversions share one template each, so both accept the same input and differ only
 * in giving up or writing U+FFFD. Narrow text is decoded byte by byte or, for UTF-8, checked and
 * copied a sequence at a time. No state is kept between calls.
 */
#include "windows/recorder/text_forms.h"

namespace dw::recorder {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five the page leaves unassigned read as the C1 control of
// the same value.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Callers pass no surrogate and nothing above U+10FFFF; neither is checked here. For example,
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at i (shortest form, no surrogates, at most
// U+10FFFF), or 0.
std::size_t Utf8SequenceAt(const std::vector<std::uint8_t>& b, std::size_t i) {
    const std::uint8_t lead = b[i];
    const auto continuation = [&](std::size_t k) { return i + k < b.size() && (b[i + k] & 0xC0) == 0x80; };
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && b[i + 1] < 0xA0) return 0;   // overlong
        if (lead == 0xED && b[i + 1] >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && b[i + 1] < 0x90) return 0;   // overlong
        if (lead == 0xF4 && b[i + 1] >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// With Lossy set no path returns nullopt, which NarrowToUtf8Lossy relies on when it dereferences
// the result.
template <bool Lossy>
std::optional<std::string> Narrow(const std::vector<std::uint8_t>& bytes, platform::UINT codePage) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t b = bytes[i];
        // Tested before the code page is looked at, since a zero byte would otherwise pass as
        // valid ASCII.
        if (b == 0) {
            if (!Lossy) return std::nullopt;
            AppendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        if (codePage == kCodePageUtf8) {
            const std::size_t n = Utf8SequenceAt(bytes, i);
            if (n == 0) {
                if (!Lossy) return std::nullopt;
                AppendUtf8(out, 0xFFFD);
                // Only one byte is skipped, so a good character after a broken sequence survives:
                // E2 82 41 gives two U+FFFD and then "A".
                ++i;
                continue;
            }
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
            continue;
        }
        // UTF-8 has been dealt with above, so this is a page without a table here: only its ASCII
        // bytes are taken.
        if (codePage != kCodePage1252 && b >= 0x80) {
            if (!Lossy) return std::nullopt;
            AppendUtf8(out, 0xFFFD);
        } else if (b >= 0x80 && b < 0xA0) {
            AppendUtf8(out, kHigh1252[b - 0x80]);
        } else {
            // ASCII, or 0xA0-0xFF of Windows-1252, where the byte equals the code point: E9 is
            // U+00E9, written C3 A9.
            AppendUtf8(out, b);
        }
        ++i;
    }
    return out;
}

template <bool Lossy>
std::optional<std::string> Wide(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == 0) {
            if (!Lossy) return std::nullopt;
            AppendUtf8(out, 0xFFFD);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low half is used up; without this step it would be read again as an unpaired
            // surrogate.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (!Lossy) return std::nullopt;
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> NarrowToUtf8(const std::vector<std::uint8_t>& bytes, platform::UINT codePage) {
    return Narrow<false>(bytes, codePage);
}

std::string NarrowToUtf8Lossy(const std::vector<std::uint8_t>& bytes, platform::UINT codePage) {
    return *Narrow<true>(bytes, codePage);
}

std::optional<std::string> Utf16ToUtf8(const std::u16string& text) { return Wide<false>(text); }

std::string Utf16ToUtf8Lossy(const std::u16string& text) { return *Wide<true>(text); }

std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t size) {
    std::u16string text;
    // Comparing i + 1 rather than size - 1 keeps an empty input from wrapping around.
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

std::u16string Utf16UpToZero(const std::uint8_t* bytes, std::size_t size) {
    std::u16string text = Utf16FromBytes(bytes, size);
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    return text;
}

std::u16string AsciiUpper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// Safe on UTF-8 text, as bytes of multi-byte characters are 0x80 or above and never fall within
// a-z.
std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace dw::recorder
