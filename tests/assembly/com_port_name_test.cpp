// The COM port name taken from the last pair of parentheses of a friendly name.
#include <gtest/gtest.h>

#include <string>

#include "windows/assembly/device_record.h"
#include "assembly_test_support.h"

namespace {

struct ComNameCase {
    const char* name;
    std::string friendlyName;
    const char* expected;
};

class ExtractComPortNameTest : public ::testing::TestWithParam<ComNameCase> {};

TEST_P(ExtractComPortNameTest, TakesTextOfLastParentheses) {
    const ComNameCase& c = GetParam();
    EXPECT_EQ(dw::ExtractComPortName(c.friendlyName), c.expected) << "friendly name: " << c.friendlyName;
}

std::string WithEmbeddedNul(const char* before, const char* after) {
    std::string s(before);
    s.push_back('\0');
    s += after;
    return s;
}

const ComNameCase kComNameCases[] = {
    {"EndsInPair", "USB Serial Port (COM3)", "COM3"},
    {"PairOnly", "(COM3)", "COM3"},
    {"TextAfterPair", "Modem (COM12) on bus", "COM12"},
    {"NoParentheses", "USB Serial Port", ""},
    {"OpeningOnly", "USB Serial Port (COM3", ""},
    {"ClosingOnly", "USB Serial Port COM3)", ""},
    {"EmptyPair", "USB Serial Port ()", ""},
    {"EmptyText", "", ""},
    // The last closing parenthesis before the last opening one: the rest of the text after
    // the opening one, never anything past the end.
    {"ClosingBeforeLastOpening", "Port (x) (COM7", "COM7"},
    {"OpeningIsLastCharacter", "Port (x) (", ""},
    {"ReversedPair", "Port )COM5(", ""},
    {"ReversedPairWithTail", "Port )(COM5", "COM5"},
    {"SeveralPairsLastWins", "Bridge (USB) (Serial) (COM9)", "COM9"},
    {"AdjacentPairs", "(a)(b)", "b"},
    {"NestedPairs", "Port ((COM4))", "COM4)"},
    {"StopsAtEmbeddedNul", WithEmbeddedNul("Port (COM3)", "(COM8)"), "COM3"},
};

INSTANTIATE_TEST_SUITE_P(FriendlyNames, ExtractComPortNameTest, ::testing::ValuesIn(kComNameCases),
                         dw_test::CaseName<ComNameCase>);

}  // namespace
