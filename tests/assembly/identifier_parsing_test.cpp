// Reading vendor and product identifiers out of interface paths, and their fall-back to the
// device descriptor when the path gives 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "assembly_test_support.h"
#include "platform/interface_classes.h"

namespace {

// path is a std::string so that a row can carry an embedded NUL. An expected 0 stands alike for a
// missing tag, for no readable digit and for digits that spell zero.
struct IdCase {
    const char* name;
    std::string path;
    const char* tag;
    std::uint16_t expected;
};

// The NUL is pushed on its own because both arguments end at their first NUL: "usb#vid_12" and
// "34" give 13 characters with the NUL at index 10.
std::string WithEmbeddedNul(const char* before, const char* after) {
    std::string s(before);
    s.push_back('\0');
    s += after;
    return s;
}

class ParseIdFromPathTest : public ::testing::TestWithParam<IdCase> {};

// The tag is matched in its exact letter case, one character after it is skipped unseen, and at
// most four more are read as hex. White space, a sign and a 0x prefix use up places among those
// four: "usb#vid_12345" gives 0x1234, while "vid_0x1f" has room for just two digits.
TEST_P(ParseIdFromPathTest, ReadsHexAfterTagAndOneMoreCharacter) {
    const IdCase& c = GetParam();
    EXPECT_EQ(dw::ParseIdFromPath(c.path, c.tag), c.expected) << "path: " << c.path;
}

// Reading ends at the first character that is no hex digit, so the four characters "12&p" give
// 0x12. A minus sign negates and the low 16 bits are kept: "vid_-abc" gives 0x10000 - 0xabc =
// 0xf544.
const IdCase kIdCases[] = {
    {"UsbVendor", "\\\\?\\usb#vid_046d&pid_c52b#5&2b3d4e&0&2#{a5dcbf10}", "vid", 0x046d},
    {"UsbProduct", "\\\\?\\usb#vid_046d&pid_c52b#5&2b3d4e&0&2#{a5dcbf10}", "pid", 0xc52b},
    {"UpperCaseVidDoesNotMatch", "\\\\?\\USB#VID_046D&PID_C52B#5&2B3D4E", "vid", 0},
    {"UpperCasePidDoesNotMatch", "\\\\?\\USB#VID_046D&PID_C52B#5&2B3D4E", "pid", 0},
    {"UpperCaseSkippedForLaterLowerCase", "VID_1234&vid_5678", "vid", 0x5678},
    {"FirstOccurrenceWins", "vid_1111#vid_2222", "vid", 0x1111},
    {"ZeroVendor", "usb#vid_0000&pid_1234", "vid", 0},
    {"NonZeroProductBesideZeroVendor", "usb#vid_0000&pid_1234", "pid", 0x1234},
    {"StopsAtAmpersand", "usb#vid_12&p", "vid", 0x12},
    {"ShortPidInsideAmpersandDoesNotMatch", "usb#vid_12&p", "pid", 0},
    {"EndsRightAfterTag", "usb#vid", "vid", 0},
    {"EndsRightAfterSkippedCharacter", "usb#vid_", "vid", 0},
    {"FewerThanFourCharactersLeft", "usb#vid_7", "vid", 0x7},
    {"AtMostFourCharacters", "usb#vid_12345", "vid", 0x1234},
    {"SkippedCharacterIsAnyCharacter", "usb#vidX1234", "vid", 0x1234},
    {"SkippedCharacterMayBeADigit", "usb#vid91234", "vid", 0x1234},
    {"UpperCaseHexDigits", "vid_ABCD", "vid", 0xabcd},
    {"LowerCaseHexDigits", "vid_beef", "vid", 0xbeef},
    {"AllOnes", "vid_ffff", "vid", 0xffff},
    {"NoDigitGivesZero", "vid_g123", "vid", 0},
    {"LeadingSpaceSkipped", "vid_ 12a", "vid", 0x12a},
    {"LeadingTabAndNewlineSkipped", "vid_\t\n7f", "vid", 0x7f},
    {"OnlyWhiteSpace", "vid_    ", "vid", 0},
    {"PlusSign", "vid_+1f", "vid", 0x1f},
    {"MinusSignKeepsLow16Bits", "vid_-1", "vid", 0xffff},
    {"MinusSignWithHexDigits", "vid_-abc", "vid", static_cast<std::uint16_t>(-0xabc)},
    {"LowerHexPrefix", "vid_0x1f", "vid", 0x1f},
    {"UpperHexPrefix", "vid_0X1F", "vid", 0x1f},
    {"SignThenPrefix", "vid_-0x5", "vid", static_cast<std::uint16_t>(-5)},
    {"PrefixWithoutDigits", "vid_0x", "vid", 0},
    {"PrefixCutByTheFourCharacterWindow", "vid_0x12", "vid", 0x12},
    {"SignWithoutDigits", "vid_-&", "vid", 0},
    {"EmptyPath", "", "vid", 0},
    {"StopsAtEmbeddedNul", WithEmbeddedNul("usb#", "vid_1234"), "vid", 0},
    {"DigitsCutByEmbeddedNul", WithEmbeddedNul("usb#vid_12", "34"), "vid", 0x12},
};

INSTANTIATE_TEST_SUITE_P(Paths, ParseIdFromPathTest, ::testing::ValuesIn(kIdCases), dw_test::CaseName<IdCase>);

// Long paths: only the first 255 characters are searched, and nothing near the end of that
// window is read past it. The path is filler with text placed at a position.
struct LongPathCase {
    const char* name;
    std::size_t length;
    // Index of the first character of text; at plus the length of text must not exceed length.
    std::size_t at;
    const char* text;
    std::uint16_t expected;
};

// The filler 'x' neither forms a tag nor counts as a hex digit. As many characters are replaced as
// text has, so the length stays c.length; a text that ran over the end would make the path longer.
std::string LongPath(const LongPathCase& c) {
    std::string path(c.length, 'x');
    path.replace(c.at, std::string(c.text).size(), c.text);
    return path;
}

class LongPathTest : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(LongPathTest, SearchesTheFirst255Characters) {
    const LongPathCase& c = GetParam();
    const std::string path = LongPath(c);
    // Catches a row whose text does not fit, which would otherwise test another length than its
    // name says.
    ASSERT_EQ(path.size(), c.length);
    EXPECT_EQ(dw::ParseIdFromPath(path, "vid"), c.expected);
}

// The window holds indexes 0 to 254. With "vid_abcd" at 248 the digits start at 252 and the last
// falls on 255, leaving 0xabc; at 247 all four fit. A tag at 253 has its last letter outside and
// is not found.
const LongPathCase kLongPathCases[] = {
    {"Length255DigitsEndTheWindow", 255, 247, "vid_abcd", 0xabcd},
    {"Length255TagEndsThePath", 255, 252, "vid", 0},
    {"Length255SkippedCharacterEndsThePath", 255, 251, "vid_", 0},
    {"Length256LastDigitOutsideWindow", 256, 248, "vid_abcd", 0xabc},
    {"Length256TagEndsTheWindow", 256, 252, "vid_", 0},
    {"Length256TagStraddlesTheWindow", 256, 253, "vid", 0},
    {"Length256TagAtStart", 256, 0, "vid_1234", 0x1234},
    {"Length4000TagAtStart", 4000, 0, "vid_046d", 0x046d},
    {"Length4000OneDigitInsideWindow", 4000, 250, "vid_12", 0x1},
    {"Length4000TagBeyondWindow", 4000, 3000, "vid_046d", 0},
    {"Length4000TagAtEnd", 4000, 3997, "vid", 0},
};

INSTANTIATE_TEST_SUITE_P(Paths, LongPathTest, ::testing::ValuesIn(kLongPathCases), dw_test::CaseName<LongPathCase>);

// What the record carries: the path's identifiers, each falling back to the descriptor on its
// own when the path gives 0.
struct FallBackCase {
    const char* name;
    const char* path;
    std::uint16_t descriptorVendor;
    std::uint16_t descriptorProduct;
    std::uint16_t expectedVendor;
    std::uint16_t expectedProduct;
};

class IdentifierFallBackTest : public dw_test::CleanStateTest<::testing::TestWithParam<FallBackCase>> {};

// The identifiers are checked in the posted record, so the whole way from listing to queue is run.
// The USB class is used because its arrivals are posted without needing a COM port name. The clean
// fixture matters: OnlyPendingEvent returns nothing if another event is waiting.
TEST_P(IdentifierFallBackTest, RecordCarriesPathOrDescriptorIdentifiers) {
    const FallBackCase& c = GetParam();
    dw::discovery::DeviceEntry entry = dw_test::MakeEntry(c.path, "a");
    // Replaces the fixed 0x1111 and 0x2222 of MakeEntry, so that rows can also have a descriptor
    // of zeros.
    entry.vendorId = c.descriptorVendor;
    entry.productId = c.descriptorProduct;

    dw::ReportListedDevice(entry, dw::platform::GUID_DEVINTERFACE_USB_DEVICE);

    const auto posted = dw_test::OnlyPendingEvent();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->info.vendorId, c.expectedVendor);
    EXPECT_EQ(posted->info.productId, c.expectedProduct);
}

// Descriptor values differ from those in the paths, so a result shows its source. "vid_0000"
// counts as no answer and yields to 0x1111, while the product beside it still comes from the path
// as 0xc52b. With zeros in both places the record carries 0.
const FallBackCase kFallBackCases[] = {
    {"PathWinsOverDescriptor", "\\\\?\\usb#vid_046d&pid_c52b#7", 0x1111, 0x2222, 0x046d, 0xc52b},
    {"UpperCasePathTakesDescriptor", "\\\\?\\USB#VID_046D&PID_C52B#7", 0x1111, 0x2222, 0x1111, 0x2222},
    {"UpperCasePathOutsideUsbTree", "\\\\?\\ACPI#PNP0501#1", 0, 0, 0, 0},
    {"ZeroVendorFallsBackAlone", "\\\\?\\usb#vid_0000&pid_c52b#7", 0x1111, 0x2222, 0x1111, 0xc52b},
    {"ZeroProductFallsBackAlone", "\\\\?\\usb#vid_046d&pid_0000#7", 0x1111, 0x2222, 0x046d, 0x2222},
    {"ShortVendorThenDescriptorProduct", "\\\\?\\usb#vid_12&p", 0x1111, 0x2222, 0x12, 0x2222},
    {"PathEndingAfterVid", "\\\\?\\usb#vid", 0x1111, 0x2222, 0x1111, 0x2222},
    {"ZeroEverywhere", "\\\\?\\usb#vid_0000&pid_0000#7", 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Paths, IdentifierFallBackTest, ::testing::ValuesIn(kFallBackCases),
                         dw_test::CaseName<FallBackCase>);

}  // namespace
