// UTF-16 bytes from device answers to narrow text: how much of the bytes is converted and
// what the code page makes of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "windows/discovery/text_conversion.h"
#include "discovery_test_support.h"
#include "platform/device_setup.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

struct WideCase {
    const char* name;
    std::vector<std::uint8_t> bytes;  // little-endian UTF-16, as a device sends it
    std::size_t length;               // bytes handed over
    std::optional<std::string> expected;
};

const WideCase kWideCases[] = {
    {"Whole", {'H', 0, 'u', 0, 'b', 0}, 6, "Hub"},
    {"OnlyTheGivenLength", {'H', 0, 'u', 0, 'b', 0}, 4, "Hu"},
    {"OddLastByteDropped", {'H', 0, 'u', 0, 'b', 0}, 5, "Hu"},
    {"ZeroUnitEndsText", {'A', 0, 0, 0, 'B', 0}, 6, "A"},
    {"NothingGivenIsEmptyText", {}, 0, ""},
    {"OneByteIsEmptyText", {'X'}, 1, ""},
    {"NonAsciiMapped", {0xE9, 0x00, 0xAC, 0x20}, 4, "\xE9\x80"},
    {"OutsideCodePageIsDefault", {0xA9, 0x03}, 2, "?"},
};

class WideToNarrowTest : public SimWorldTest<::testing::TestWithParam<WideCase>> {};

TEST_P(WideToNarrowTest, ConvertsTheGivenBytes) {
    const WideCase& row = GetParam();
    EXPECT_EQ(dw::discovery::WideToNarrow(row.bytes.data(), row.length), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, WideToNarrowTest, ::testing::ValuesIn(kWideCases), CaseName<WideCase>);

class WideToNarrowFailureTest : public SimWorldTest<> {};

// A size query or conversion the platform refuses gives nothing, not empty text.
TEST_F(WideToNarrowFailureTest, RefusedConversionGivesNothing) {
    const std::uint8_t hub[] = {'H', 0, 'u', 0, 'b', 0};
    for (int skip : {0, 1}) {
        sim::Fault fault;
        fault.ops = {sim::Op::WideCharToMultiByte};
        fault.skip = skip;
        fault.times = 1;
        const sim::FaultId id = sim::InjectFault(fault);
        EXPECT_EQ(dw::discovery::WideToNarrow(hub, sizeof hub), std::nullopt) << "failing call " << skip + 1;
        sim::ClearFault(id);
    }
}

}  // namespace
}  // namespace dw_test
