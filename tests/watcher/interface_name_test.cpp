// The interface path of a device-change header as narrow text: its UTF-16 units up to the first
// NUL, converted with the ANSI code page; a failed conversion gives an empty path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "windows/watcher/window_procedure.h"
#include "watcher_test_support.h"

namespace {

using dw::platform::UINT;

// units is a std::u16string and not a pointer, so that a row can carry a NUL inside the name.
struct NameRow {
    const char* name;
    UINT codePage;
    std::u16string units;
    std::string expected;
};

const NameRow kNameRows[] = {
    {"Ascii", 1252, u"\\\\?\\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     "\\\\?\\USB#VID_046D&PID_C52B#5&1A2B3C4D&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
    {"LatinLetterIn1252", 1252, u"\\\\?\\HID#Caf\u00e9", "\\\\?\\HID#Caf\xE9"},
    {"LatinLetterInUtf8", 65001, u"\\\\?\\HID#Caf\u00e9", "\\\\?\\HID#Caf\xC3\xA9"},
    {"UnmappableBecomesTheDefaultCharacter", 1252, u"\\\\?\\HID#\u4e2d", "\\\\?\\HID#?"},
    {"EmptyName", 1252, u"", ""},
    {"StopsAtTheFirstNul", 1252, std::u16string(u"abc\0def", 7), "abc"},
};

// The code page a row sets belongs to the simulator, not to the test, so it is reset on both sides
// to keep rows independent.
class InterfaceNameTest : public ::testing::TestWithParam<NameRow> {
protected:
    void SetUp() override { dw::sim::Reset(); }
    void TearDown() override { dw::sim::Reset(); }
};

TEST_P(InterfaceNameTest, ConvertsWithTheAnsiCodePage) {
    const NameRow& row = GetParam();
    dw::sim::SetAnsiCodePage(row.codePage);
    const std::vector<dw::platform::BYTE> header =
        dw::sim::MakeDeviceInterfaceHeader(dw::platform::GUID_DEVINTERFACE_HID, row.units);
    EXPECT_EQ(dw::InterfaceNameOf(header.data()), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Names, InterfaceNameTest, ::testing::ValuesIn(kNameRows), watcher_test::RowName());

// The name ends where the header's size says, also when no terminator comes before it.
TEST(InterfaceNameBounds, ReadsNoUnitBeyondTheHeadersSize) {
    dw::sim::Reset();
    // The buffer keeps all six units throughout; only the size field changes, so a shorter result
    // can only come from honouring it.
    std::vector<dw::platform::BYTE> header =
        dw::sim::MakeDeviceInterfaceHeader(dw::platform::GUID_DEVINTERFACE_HID, u"abcdef");
    struct Row {
        dw::platform::DWORD size;
        const char* expected;
    };
    // The name starts at byte 28, after three 4-byte fields and the 16-byte class GUID. 28 + 6
    // leaves three units, "abc"; 28 + 7 leaves half a unit more, which is dropped; 28 leaves none.
    // 12 ends before the name begins, where an unsigned 12 - 28 would wrap to a huge length.
    for (const Row& row : {Row{28 + 6, "abc"}, Row{28 + 7, "abc"}, Row{28, ""}, Row{12, ""}}) {
        // dbch_size is the header's first field, hence the copy to offset 0.
        std::memcpy(header.data(), &row.size, sizeof row.size);
        EXPECT_EQ(dw::InterfaceNameOf(header.data()), row.expected) << "dbch_size " << row.size;
    }
    dw::sim::Reset();
}

struct ConversionFaultRow {
    const char* name;
    int skip;  // conversions let through before the failing one
};

class InterfaceNameFaultTest : public ::testing::TestWithParam<ConversionFaultRow> {
protected:
    void SetUp() override { dw::sim::Reset(); }
    void TearDown() override { dw::sim::Reset(); }
};

// The conversion takes two calls, one for the size and one for the text. skip 0 fails the first,
// skip 1 the second, and either must yield an empty string, not a partial one.
TEST_P(InterfaceNameFaultTest, AFailedConversionGivesAnEmptyPath) {
    const std::vector<dw::platform::BYTE> header =
        dw::sim::MakeDeviceInterfaceHeader(dw::platform::GUID_DEVINTERFACE_HID, u"\\\\?\\HID#VID_046D&PID_C31C");
    dw::sim::Fault fault;
    fault.ops = {dw::sim::Op::WideCharToMultiByte};
    fault.skip = GetParam().skip;
    fault.times = 1;
    const dw::sim::FaultId id = dw::sim::InjectFault(fault);

    EXPECT_EQ(dw::InterfaceNameOf(header.data()), "");
    // Shows that the armed call was really reached.
    EXPECT_EQ(dw::sim::FaultHits(id), 1u);
}

INSTANTIATE_TEST_SUITE_P(Conversions, InterfaceNameFaultTest,
                         ::testing::Values(ConversionFaultRow{"SizeQuery", 0}, ConversionFaultRow{"Conversion", 1}),
                         watcher_test::RowName());

}  // namespace
