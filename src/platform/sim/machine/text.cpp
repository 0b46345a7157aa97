// Text helpers of the simulated machine.
#include "platform/sim/machine/text.h"

#include <cstdio>

#include "platform/sim/machine/code_page.h"

namespace dw::sim::detail {

std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1Fu;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0Fu;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07u;
        } else {
            len = 0;  // stray continuation byte
        }
        if (len == 0 || i + len > n) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3Fu);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(u'\uFFFD');
        }
    }
    return out;
}

void AppendUtf8(std::string& out, const char16_t* src, std::size_t n, std::size_t& i, bool& invalid) {
    char32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(src[i + 1]) - 0xDC00);
        ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
        invalid = true;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    bool invalid = false;
    for (std::size_t i = 0; i < text.size(); ++i) AppendUtf8(out, text.data(), text.size(), i, invalid);
    return out;
}

namespace {
char16_t UpperUnit(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
char16_t LowerUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

std::u16string AsciiUpper(std::u16string text) {
    for (auto& c : text) c = UpperUnit(c);
    return text;
}

std::u16string AsciiLower(std::u16string text) {
    for (auto& c : text) c = LowerUnit(c);
    return text;
}

bool EqualsIgnoreAsciiCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    return true;
}

bool StartsWithIgnoreAsciiCase(const std::u16string& text, const std::u16string& prefix) {
    if (text.size() < prefix.size()) return false;
    return EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string GuidText(const platform::GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  static_cast<unsigned>(g.Data4[0]), static_cast<unsigned>(g.Data4[1]),
                  static_cast<unsigned>(g.Data4[2]), static_cast<unsigned>(g.Data4[3]),
                  static_cast<unsigned>(g.Data4[4]), static_cast<unsigned>(g.Data4[5]),
                  static_cast<unsigned>(g.Data4[6]), static_cast<unsigned>(g.Data4[7]));
    return buf;
}

std::optional<platform::GUID> ParseGuid(const std::u16string& text) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() < 38 || text[0] != u'{' || text[37] != u'}') return std::nullopt;
    auto hex = [&](std::size_t from, std::size_t count, std::uint64_t& value) {
        value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const char16_t c = text[i];
            unsigned d;
            if (c >= u'0' && c <= u'9')
                d = static_cast<unsigned>(c - u'0');
            else if (c >= u'a' && c <= u'f')
                d = static_cast<unsigned>(c - u'a' + 10);
            else if (c >= u'A' && c <= u'F')
                d = static_cast<unsigned>(c - u'A' + 10);
            else
                return false;
            value = value * 16 + d;
        }
        return true;
    };
    if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return std::nullopt;
    platform::GUID g{};
    std::uint64_t v = 0;
    if (!hex(1, 8, v)) return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!hex(10, 4, v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!hex(15, 4, v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    const std::size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(pos[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

std::string ToAnsi(const std::u16string& text) { return ConvertToAnsi(text); }

void PutU16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void PutU32(unsigned char* at, unsigned long value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

unsigned GetU16(const unsigned char* at) { return static_cast<unsigned>(at[0] | (at[1] << 8)); }

unsigned long GetU32(const unsigned char* at) {
    return static_cast<unsigned long>(at[0]) | (static_cast<unsigned long>(at[1]) << 8) |
           (static_cast<unsigned long>(at[2]) << 16) | (static_cast<unsigned long>(at[3]) << 24);
}

}  // namespace dw::sim::detail
