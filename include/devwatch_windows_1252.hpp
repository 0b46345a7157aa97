// The Windows-1252 code page (Windows Western), the ANSI code page of the simulated machine
// unless a scenario sets another: the character of every byte. Header-only C++17, with no
// dependency; devwatch.hpp decodes the records' text with it, and the simulator encodes with it.
#ifndef DEVWATCH_WINDOWS_1252_HPP
#define DEVWATCH_WINDOWS_1252_HPP

namespace devwatch {

// The characters of the bytes 0x80 to 0x9F. The five bytes the page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as Windows' own table does.
inline constexpr char16_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The character of one byte: ASCII and the bytes 0xA0 to 0xFF are their own code points (as in
// ISO 8859-1), the bytes 0x80 to 0x9F those of the table above.
constexpr char32_t windows_1252_char(unsigned char byte) noexcept {
    return byte >= 0x80 && byte < 0xA0 ? char32_t{windows_1252_high[byte - 0x80]} : char32_t{byte};
}

}  // namespace devwatch

#endif  // DEVWATCH_WINDOWS_1252_HPP
