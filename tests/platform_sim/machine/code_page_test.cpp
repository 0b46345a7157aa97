// WideCharToMultiByte on the simulated machine: the Windows-1252 table, the default character,
// best fit only when allowed, the size query, and the flags a code page rejects.
#include <gtest/gtest.h>

#include <string>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;

// A row of the conversion table. An empty expected marks a row that must fail; it cannot be
// confused with a successful one, because a converted text has at least its terminator byte. In
// failing rows usedDefault is not looked at, and in succeeding rows error is not.
struct ConversionCase {
    const char* name;
    UINT ansiPage;  // the machine's ANSI code page
    UINT codePage;  // as passed
    DWORD flags;
    std::u16string text;  // converted with its terminator (length -1)
    const char* defaultChar;
    std::string expected;  // bytes including the terminator; empty: the call fails
    DWORD error;           // last error when it fails
    bool usedDefault;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

using std::string_literals::operator""s;

// The s suffix on the expected bytes matters: it keeps the written \0 as part of the string,
// whereas a plain literal would stop before it and make the expected size one too small. The row
// "x#y\0"s is therefore 4 bytes, matching three characters and the terminator.
const ConversionCase kCases[] = {
    {"AsciiAndLatin1", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS, u"Caf\u00e9 \u00ff", nullptr, "Caf\xe9 \xff\0"s, 0, false},
    {"HighRangeOf1252", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS,
     u"\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d\u2018\u2019\u201c\u201d\u2022"
     u"\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178",
     nullptr,
     "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9e\x9f\0"s,
     0, false},
    {"UndefinedBytesRoundTripAsC1Controls", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u0081\u008d\u008f\u0090\u009d",
     nullptr, "\x81\x8d\x8f\x90\x9d\0"s, 0, false},
    {"OtherC1ControlsHaveNoMapping", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS, u"a\u0080\u0085b", nullptr, "a??b\0"s, 0,
     true},
    {"NoBestFitGivesDefaultChar", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u0100\u0141\u4e2d", nullptr, "???\0"s, 0,
     true},
    {"BestFitWhenAllowed", 1252, CP_ACP, 0, u"\u0100\u0141\u4e2d", nullptr, "AL?\0"s, 0, true},
    {"CallersDefaultChar", 1252, CP_ACP, WC_NO_BEST_FIT_CHARS, u"x\u4e2dy", "#", "x#y\0"s, 0, true},
    {"SurrogatePairIsTwoUnits", 1252, 1252, WC_NO_BEST_FIT_CHARS, u"\U0001F600", nullptr, "??\0"s, 0, true},
    {"Utf8AnsiPageRejectsNoBestFit", 65001, CP_ACP, WC_NO_BEST_FIT_CHARS, u"abc", nullptr, "", ERROR_INVALID_FLAGS,
     false},
    {"Utf8WithoutFlags", 65001, CP_ACP, 0, u"\u00e9\u20ac", nullptr, "\xc3\xa9\xe2\x82\xac\0"s, 0, false},
    {"UnknownFlagOn1252", 1252, CP_ACP, 0x0001, u"abc", nullptr, "", ERROR_INVALID_FLAGS, false},
    {"UnsupportedCodePage", 1252, 932, 0, u"abc", nullptr, "", ERROR_INVALID_PARAMETER, false},
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {
protected:
    // The ANSI code page is state of the simulated machine, so a row that sets 65001 would
    // otherwise carry it into the next test.
    void TearDown() override { sim::Reset(); }
};

TEST_P(ConversionTest, SizeQueryThenConvert) {
    const ConversionCase& c = GetParam();
    sim::SetAnsiCodePage(c.ansiPage);
    // 7 is neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the comparison
    // at the end.
    BOOL used = 7;
    // WideCharToMultiByte does not accept a used-default pointer for UTF-8, and CP_ACP means UTF-8
    // when the machine's ANSI page is 65001. Those rows pass null, and the check of the flag is
    // skipped for them.
    BOOL* usedArg = c.ansiPage == 65001 && c.codePage == CP_ACP ? nullptr : &used;
    const int size = WideCharToMultiByte(c.codePage, c.flags, c.text.c_str(), -1, nullptr, 0, c.defaultChar, usedArg);
    if (c.expected.empty()) {
        EXPECT_EQ(size, 0);
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    // Asserted, not just expected, since the buffer and the second call are built from this size.
    ASSERT_EQ(size, static_cast<int>(c.expected.size()));
    // The filler byte makes a position the conversion did not write show up when out is compared.
    std::string out(static_cast<std::size_t>(size), '\x55');
    // Set back so that the value checked below comes from the conversion and not from the size
    // query.
    used = 7;
    ASSERT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.text.c_str(), -1, &out[0], size, c.defaultChar, usedArg),
              size);
    EXPECT_EQ(out, c.expected);
    if (usedArg != nullptr) {
        EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, ConversionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& param) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in the table and made of letters and digits.
                             return std::string(param.param.name);
                         });

TEST(SimCodePage, ShortBufferFailsAndExplicitLengthHasNoTerminator) {
    sim::Reset();
    const std::u16string text = u"abcd";
    char out[8] = {};
    // With length -1 the terminator counts: "abcd" needs 5 bytes, one more than the 4 offered.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), 2, out, 8, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(out, 2), "ab");
    // A source length of 0 is an error in itself and does not mean an empty text.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), 0, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The narrow SetupDi and configuration-manager calls convert as WideCharToMultiByte does with no
// flags: Latin letters outside the page fall back to their base letter (best fit); a character
// with no mapping at all becomes '?'.
TEST(SimCodePage, NarrowCallsConvertWithBestFit) {
    sim::Reset();
    const sim::ControllerRef hc = sim::AddHostController();
    // The name is given in UTF-8. The literal is split before the d because a hex escape takes
    // every hex digit that follows it, and \xB3d would be read as one escape.
    const sim::NodeId node = sim::AddDevice(sim::Port(hc.rootHub, 1), sim::UsbDevice(0x1234, 0x0001)
                                                                          .FriendlyName("\xC5\x81\xC3\xB3"
                                                                                        "d\xC5\xBA \xE2\x88\x9E"));
    const std::string expected =
        "L\xF3"
        "dz ?";  // Ł ó d ź ∞ in Windows-1252

    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    // SetupDi calls check cbSize, so it has to be filled in before the structure is passed.
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    BYTE buffer[64] = {};
    DWORD required = 0;
    ASSERT_TRUE(
        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr, buffer, sizeof buffer, &required));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), expected) << "SetupDiGetDeviceRegistryPropertyA";
    SetupDiDestroyDeviceInfoList(set);

    char text[64] = {};  // CM_DRP_ codes are the SPDRP_ codes plus one
    // In and out: the buffer's size in bytes goes in, and the call stores the length of the data.
    ULONG length = sizeof text;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(node, SPDRP_FRIENDLYNAME + 1, nullptr, text, &length, 0), CR_SUCCESS);
    EXPECT_EQ(std::string(text), expected) << "CM_Get_DevNode_Registry_PropertyA";
}

TEST(SimCodePage, ResetRestores1252AndOtherPagesAreRefused) {
    sim::SetAnsiCodePage(65001);
    sim::Reset();
    EXPECT_EQ(sim::AnsiCodePage(), 1252u);
    // A page other than the supported ones is refused by exception, so a test cannot go on with a
    // table that does not exist.
    EXPECT_THROW(sim::SetAnsiCodePage(437), std::invalid_argument);
}

}  // namespace
