// Texts made valid for the record, and the natural order of names inside a class.
#include <gtest/gtest.h>

#include <string>

#include "linux/portable/class_listing.h"
#include "linux/portable/record_text.h"

namespace dw::linux_test {
namespace {

TEST(LinuxRecordText, InvalidUtf8IsReplacedAndValidTextKept) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},                          // a sequence cut short
        {std::string("nul\0inside", 10), "nulinside"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_backend::ValidUtf8(c.in), c.out) << c.in;
    }
}

TEST(LinuxClassOrder, NamesOrderWithTheirNumbersComparedAsNumbers) {
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {
        {"1-2", "1-2.1"},     {"1-2.1", "1-10"},    {"1-10", "2-1"},        {"hidraw2", "hidraw10"},
        {"ttyACM0", "ttyS0"}, {"ttyS0", "ttyUSB0"}, {"video09", "video10"}, {"pcmC0D2c", "pcmC0D10c"},
    };
    for (const auto& c : ordered) {
        EXPECT_TRUE(linux_backend::NaturalLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(linux_backend::NaturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(linux_backend::NaturalLess("hidraw1", "hidraw1"));
}

}  // namespace
}  // namespace dw::linux_test
