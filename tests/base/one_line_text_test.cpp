// One line of UTF-8 from any bytes: what is kept, what is escaped and how.
#include <gtest/gtest.h>

#include <string>

#include "base/one_line_text.h"

namespace {

// One input with its expected output in both modes. The two differ only where the input holds a
// line break or a tab: a newline becomes \x0A in hex and \n in named, while ESC stays \x1B in
// either.
struct TextCase {
    const char* what;
    std::string text;
    std::string hex;    // OneLineText with BreakEscapes::Hex
    std::string named;  // with BreakEscapes::Named
};

TEST(OneLineText, EscapesControlsAndEveryByteThatIsNotUtf8) {
    // Some literals are split after an escape such as \x9B because a C++ hex escape takes every
    // hex digit that follows, and the 2 of 2J would join it. The NUL row passes its length, 9,
    // since the text would otherwise end at the NUL.
    const TextCase cases[] = {
        {"plain text", "USB Receiver", "USB Receiver", "USB Receiver"},
        {"line breaks and tab", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d", "a\\nb\\rc\\td"},
        {"ESC, BEL, NUL and DEL", std::string("\x1B[31m\x07\0z\x7F", 9), "\\x1B[31m\\x07\\x00z\\x7F",
         "\\x1B[31m\\x07\\x00z\\x7F"},
        {"C1 controls: CSI, OSC, NEL",
         "\xC2\x9B"
         "2J \xC2\x9D"
         "0;x \xC2\x85",
         "\\u009B2J \\u009D0;x \\u0085", "\\u009B2J \\u009D0;x \\u0085"},
        {"single-byte code page text", "M\xFCller \x9B\x85\x80", "M\\xFCller \\x9B\\x85\\x80",
         "M\\xFCller \\x9B\\x85\\x80"},
        {"well-formed UTF-8 kept", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        {"overlong, surrogate, beyond U+10FFFF", "\xC0\x80|\xE0\x80\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xF5",
         "\\xC0\\x80|\\xE0\\x80\\x80|\\xED\\xA0\\x80|\\xF4\\x90\\x80\\x80|\\xF5",
         "\\xC0\\x80|\\xE0\\x80\\x80|\\xED\\xA0\\x80|\\xF4\\x90\\x80\\x80|\\xF5"},
        {"a sequence cut by the end", "ok \xE2\x82", "ok \\xE2\\x82", "ok \\xE2\\x82"},
        {"a lead byte before a control", "\xC2\n", "\\xC2\\x0A", "\\xC2\\n"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // With no second argument the hex form is expected, so this also pins the default.
        EXPECT_EQ(dw::OneLineText(c.text), c.hex);
        EXPECT_EQ(dw::OneLineText(c.text, dw::BreakEscapes::Named), c.named);
    }
}

}  // namespace
