/*
 * Converts the bytes of device records and command-line arguments into UTF-8 for JSON lines,
 * terminal output and messages. JsonRecord takes each text field through FieldText, the caller's
 * decoder and JsonString in turn. CodePointAt decides what counts as well-formed UTF-8 for both
 * DecodeUtf8 and EchoedText, and AppendUtf8 is the matching encoder. The functions share no
 * changing state.
 */
#include "record_text.h"

#include <cstdio>
#include <cstring>

#include "devwatch_windows_1252.hpp"

namespace dwmon {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string DecodeSingleByte(std::string_view bytes, std::uint32_t codePage) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t cp = b;
        // Bytes below 0x80 are taken as ASCII for every page handled here. For 28591 the byte
        // value is already the code point, so 0xE9 becomes U+00E9 and is written as C3 A9.
        if (b >= 0x80) {
            if (codePage == 20127)
                cp = kReplacement;
            else if (codePage != 28591)
                cp = devwatch::windows_1252_char(b);
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string NormaliseUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Decoding and encoding again leaves well-formed text unchanged; each bad byte grows to the
    // three bytes of U+FFFD.
    for (const char32_t cp : DecodeUtf8(bytes)) AppendUtf8(out, cp);
    return out;
}

// The callers here pass only code points below 0x10000, so four digits are enough and JSON needs
// no surrogate pair.
void AppendEscape(std::string& out, char32_t cp) {
    char buffer[16];  // room for any 32-bit value: a backslash, a u and up to eight digits
    std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
    out += buffer;
}

// The code point of the well-formed UTF-8 sequence at utf8[i] and its length, or length 0 when
// the bytes there are not one.
std::size_t CodePointAt(std::string_view utf8, std::size_t i, char32_t* cp) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1Fu;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0Fu;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07u;
        minimum = 0x10000;
    }
    // Length is still 0 for a byte that cannot start a sequence: 80 to BF are continuation bytes,
    // C0 and C1 could only start overlong forms, and F5 and above would pass 0x10FFFF. The second
    // test catches a sequence cut off by the end of the text before the loop reads past it.
    if (length == 0 || i + length > utf8.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(utf8[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3Fu);
    }
    // Rejects overlong forms that the lead byte alone does not reveal: E0 80 AF gives 0x2F, below
    // the minimum of 0x800. Surrogates such as ED A0 80 (0xD800) are refused too.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return length;
}

// Characters that must not reach a terminal as they are: C0, DEL, C1, line and paragraph
// separators.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

}  // namespace

// The page number is captured by value, so the decoder can be kept after this call returns.
TextDecoder DecoderForCodePage(std::uint32_t codePage) {
    if (codePage == 65001) return [](std::string_view bytes) { return NormaliseUtf8(bytes); };
    return [codePage](std::string_view bytes) { return DecodeSingleByte(bytes, codePage); };
}

// The view points into the field itself, so the field must outlive it.
std::string_view FieldText(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, 0, size);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return std::string_view(field, length);
}

std::string KindName(std::int32_t type) {
    switch (type) {
        case UsbDevice: return "usb";
        case HidDevice: return "hid";
        case CaptureDevice: return "capture";
        case ComPort: return "com";
        default: return "type-" + std::to_string(type);
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Replaced before encoding, so that no argument can give ill-formed output. U+20AC, for
    // example, takes the three-byte branch and becomes E2 82 AC.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string DecodeUtf8(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = kReplacement;
        const std::size_t length = CodePointAt(utf8, i, &cp);
        out += length == 0 ? kReplacement : cp;
        // A bad byte advances by one, so the loop always ends and picks up again at the next good
        // character: E2 82 41 gives U+FFFD, U+FFFD and A.
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string JsonString(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char32_t cp : DecodeUtf8(utf8)) {
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
                    AppendEscape(out, cp);
                else
                    AppendUtf8(out, cp);
        }
    }
    out += '"';
    return out;
}

// Only the record's text fields pass through decode; event and time go straight to JsonString,
// which reads them as UTF-8.
std::string JsonRecord(std::string_view event, std::string_view time, const UsbInfo& info, const TextDecoder& decode) {
    std::string out = "{\"event\":" + JsonString(event);
    out += ",\"time\":" + JsonString(time);
    out += ",\"type\":" + std::to_string(info.type);
    out += ",\"kind\":" + JsonString(KindName(info.type));
    out += ",\"vendorId\":" + std::to_string(info.vendorId);
    out += ",\"productId\":" + std::to_string(info.productId);
    out += ",\"bcdDevice\":" + std::to_string(info.bcdDevice);
    // The name is written without escaping, so it must not hold a quote, a backslash or a control
    // character.
    auto text = [&](const char* name, std::string_view bytes) {
        out += ",\"";
        out += name;
        out += "\":" + JsonString(decode(bytes));
    };
    text("product", FieldText(info.product));
    text("manufacturer", FieldText(info.manufacturer));
    text("serialNumber", FieldText(info.serialNumber));
    text("interfacePath", FieldText(info.interfacePath));
    text("portPath", FieldText(info.portPath));
    text("hubPath", FieldText(info.hubPath));
    text("comPortName", FieldText(info.comPortName));
    text("instanceId", FieldText(info.instanceId));
    out += '}';
    return out;
}

std::string Hex4(unsigned value) {
    char buffer[8];
    // The mask keeps the result at four digits and within the buffer: 0x1046D gives 046D.
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFFu);
    return buffer;
}

bool IsBidiControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string PrintableText(const std::string& utf8) {
    std::string out;
    for (const char32_t cp : DecodeUtf8(utf8)) {
        // One '?' stands for one code point, not one byte: U+0085 takes two bytes and gives a
        // single '?'.
        if (IsControl(cp))
            out += '?';
        else if (IsBidiControl(cp))
            AppendEscape(out, cp);
        else
            AppendUtf8(out, cp);
    }
    return out;
}

// Walks the bytes itself instead of calling DecodeUtf8, which would turn a bad byte into U+FFFD
// and lose the value to be shown.
std::string EchoedText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = CodePointAt(text, i, &cp);
        char buffer[8];
        if (length == 0 || cp < 0x20 || cp == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
            out += buffer;
        } else if (IsControl(cp) || IsBidiControl(cp)) {
            AppendEscape(out, cp);
        } else {
            out.append(text, i, length);
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace dwmon
