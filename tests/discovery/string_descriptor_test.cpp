// The strings read from a matched device: the language chosen from its list, which answers
// count as string descriptors, which fields a walk replaces, and the code-page conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "platform/device_setup.h"

namespace dw_test {
namespace {

using dw_test::operator<<;

using sim::NodeId;
using sim::Port;
using sim::WORD;

// The device on root port 1 of a lone controller.
NodeId AddOnRootPortOne(const sim::UsbDeviceSpec& desc) {
    return sim::AddDevice(Port(sim::AddHostController().rootHub, 1), desc);
}

sim::UsbDeviceSpec PlainDevice() { return sim::UsbDevice(0x1234, 0x5678).Strings("Maker", "Thing", "SN-1"); }

std::string LanguageTag(WORD language) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "lang-%04X", static_cast<unsigned>(language));
    return tag;
}

// ---------------------------------------------------------------------------------------------

struct LanguageCase {
    const char* name;
    std::vector<WORD> languages;
    WORD chosen;
};

const LanguageCase kLanguageCases[] = {
    {"UsEnglishTakenOverEarlierId", {0x0407, 0x0409}, 0x0409},
    {"LastEnglishWhenNoUsEnglish", {0x0809, 0x0C09}, 0x0C09},
    {"FirstIdWhenNoEnglish", {0x0407, 0x040C}, 0x0407},
    {"UsEnglishTakenAtOnceBeforeLaterEnglish", {0x0809, 0x0409, 0x0C09}, 0x0409},
    {"EnglishAfterOtherLanguage", {0x0407, 0x0809}, 0x0809},
    {"SingleNonEnglish", {0x0411}, 0x0411},
};

class LanguageChoiceTest : public SimWorldTest<::testing::TestWithParam<LanguageCase>> {};

// Every language of the list has its own product text; the text read shows the language.
TEST_P(LanguageChoiceTest, ReadsTheStringsInTheChosenLanguage) {
    sim::UsbDeviceSpec desc = PlainDevice().Languages(GetParam().languages);
    for (const WORD language : GetParam().languages) desc.String(language, 2, LanguageTag(language));
    const dw::discovery::DeviceEntry entry = WalkFor(AddOnRootPortOne(desc));
    EXPECT_EQ(entry.product, LanguageTag(GetParam().chosen));
    EXPECT_EQ(entry.manufacturer, "Maker");
}

INSTANTIATE_TEST_SUITE_P(Lists, LanguageChoiceTest, ::testing::ValuesIn(kLanguageCases), CaseName<LanguageCase>);

// ---------------------------------------------------------------------------------------------

// Language lists that yield no language: no string is read, and the fields keep what they
// held before the walk, while the identifiers still come from the device descriptor.
struct NoLanguageCase {
    const char* name;
    NodeId (*build)();
};

NodeId ListWithoutIds() { return AddOnRootPortOne(PlainDevice().RawString(0, 0, {0x02, 0x03})); }
NodeId ListStalled() { return AddOnRootPortOne(PlainDevice().Languages({})); }
NodeId ListWithEffect(sim::FaultEffect effect) {
    const NodeId device = AddOnRootPortOne(PlainDevice());
    sim::MalformStringDescriptor(device, 0, effect, WORD{0});
    return device;
}
NodeId ListOddLength() { return ListWithEffect(sim::FaultEffect::OddLength); }
NodeId ListWrongType() { return ListWithEffect(sim::FaultEffect::WrongType); }
NodeId ListLengthMismatch() { return ListWithEffect(sim::FaultEffect::LengthMismatch); }
NodeId ListRequestFails() { return ListWithEffect(sim::FaultEffect::Fail); }

const NoLanguageCase kNoLanguageCases[] = {
    {"ListOfLengthTwo", ListWithoutIds},        {"ListStalled", ListStalled},
    {"ListOfOddLength", ListOddLength},         {"ListOfWrongType", ListWrongType},
    {"ListLengthMismatch", ListLengthMismatch}, {"ListRequestFails", ListRequestFails},
};

class NoLanguageTest : public SimWorldTest<::testing::TestWithParam<NoLanguageCase>> {};

TEST_P(NoLanguageTest, ReadsNoStringAndKeepsTheFields) {
    const dw::discovery::DeviceEntry entry = WalkFor(GetParam().build(), EntryWithOldStrings());
    EXPECT_EQ(entry.vendorId, 0x1234);
    EXPECT_EQ(entry.productId, 0x5678);
    EXPECT_EQ(entry.manufacturer, "old manufacturer");
    EXPECT_EQ(entry.product, "old product");
    EXPECT_EQ(entry.serialNumber, "old serial");
}

INSTANTIATE_TEST_SUITE_P(Lists, NoLanguageTest, ::testing::ValuesIn(kNoLanguageCases), CaseName<NoLanguageCase>);

// ---------------------------------------------------------------------------------------------

// Answers to the product string's request: a malformed or failed one stores empty text in
// that field only; well-formed ones, including an empty string, are converted.
struct ProductAnswerCase {
    const char* name;
    NodeId (*build)();
    const char* product;
};

NodeId ProductWithEffect(sim::FaultEffect effect) {
    const NodeId device = AddOnRootPortOne(PlainDevice());
    sim::MalformStringDescriptor(device, 2, effect);
    return device;
}
NodeId ProductRaw(std::vector<std::uint8_t> bytes) {
    return AddOnRootPortOne(PlainDevice().RawString(0x0409, 2, std::move(bytes)));
}

const ProductAnswerCase kProductAnswerCases[] = {
    {"OddLength", [] { return ProductWithEffect(sim::FaultEffect::OddLength); }, ""},
    {"WrongType", [] { return ProductWithEffect(sim::FaultEffect::WrongType); }, ""},
    {"LengthDisagreesWithCount", [] { return ProductWithEffect(sim::FaultEffect::LengthMismatch); }, ""},
    {"RequestFails", [] { return ProductWithEffect(sim::FaultEffect::Fail); }, ""},
    {"StatedShorterThanSent",
     [] {
         return ProductRaw({0x04, 0x03, 'A', 0, 'B', 0});
     },
     ""},
    {"EmptyString",
     [] {
         return ProductRaw({0x02, 0x03});
     },
     ""},
    {"WellFormedRaw",
     [] {
         return ProductRaw({0x06, 0x03, 'O', 0, 'K', 0});
     },
     "OK"},
    {"ZeroUnitEndsText",
     [] {
         return ProductRaw({0x08, 0x03, 'O', 0, 0, 0, 'K', 0});
     },
     "O"},
};

class ProductAnswerTest : public SimWorldTest<::testing::TestWithParam<ProductAnswerCase>> {};

TEST_P(ProductAnswerTest, StoresTheConvertedTextOrEmpty) {
    const dw::discovery::DeviceEntry entry = WalkFor(GetParam().build(), EntryWithOldStrings());
    EXPECT_EQ(entry.product, GetParam().product);
    EXPECT_EQ(entry.manufacturer, "Maker");
    EXPECT_EQ(entry.serialNumber, "SN-1");
}

INSTANTIATE_TEST_SUITE_P(Answers, ProductAnswerTest, ::testing::ValuesIn(kProductAnswerCases),
                         CaseName<ProductAnswerCase>);

// ---------------------------------------------------------------------------------------------

// A string index of 0 leaves its field as it was; the others are read.
struct IndexCase {
    const char* name;
    std::uint8_t manufacturer, product, serialNumber;
    const char* expectedManufacturer;
    const char* expectedProduct;
    const char* expectedSerial;
};

const IndexCase kIndexCases[] = {
    {"AllRead", 1, 2, 3, "Maker", "Thing", "SN-1"},
    {"ProductIndexZero", 1, 0, 3, "Maker", "old product", "SN-1"},
    {"OnlySerial", 0, 0, 3, "old manufacturer", "old product", "SN-1"},
    {"NoneRead", 0, 0, 0, "old manufacturer", "old product", "old serial"},
    {"IndexesSwapped", 2, 1, 3, "Thing", "Maker", "SN-1"},
};

class StringIndexTest : public SimWorldTest<::testing::TestWithParam<IndexCase>> {};

TEST_P(StringIndexTest, ReadsOnlyNonZeroIndexes) {
    const IndexCase& row = GetParam();
    const NodeId device = AddOnRootPortOne(PlainDevice().Indexes(row.manufacturer, row.product, row.serialNumber));
    const dw::discovery::DeviceEntry entry = WalkFor(device, EntryWithOldStrings());
    EXPECT_EQ(entry.manufacturer, row.expectedManufacturer);
    EXPECT_EQ(entry.product, row.expectedProduct);
    EXPECT_EQ(entry.serialNumber, row.expectedSerial);
}

INSTANTIATE_TEST_SUITE_P(Indexes, StringIndexTest, ::testing::ValuesIn(kIndexCases), CaseName<IndexCase>);

// ---------------------------------------------------------------------------------------------

// The product string through the ANSI code page.
struct CodePageCase {
    const char* name;
    sim::UINT codePage;
    const char* productUtf8;
    const char* expected;
};

const CodePageCase kCodePageCases[] = {
    {"AsciiUnchanged", 1252, "Thing", "Thing"},
    {"LatinLetterMapped", 1252, "Caf\xC3\xA9", "Caf\xE9"},
    {"EuroSignMapped", 1252,
     "\xE2\x82\xAC"
     "5",
     "\x80"
     "5"},
    {"GreekLetterBecomesDefault", 1252, "\xCE\xA9mega", "?mega"},
    // No best fit: A with macron must not turn into a plain A.
    {"NoBestFit", 1252,
     "\xC4\x80"
     "B",
     "?B"},
    // The UTF-8 code page maps everything exactly and refuses the no-best-fit request; the
    // text is still converted.
    {"Utf8CodePage", 65001, "\xCE\xA9mega", "\xCE\xA9mega"},
};

class CodePageTest : public SimWorldTest<::testing::TestWithParam<CodePageCase>> {};

TEST_P(CodePageTest, ConvertsTheStringToTheAnsiCodePage) {
    sim::SetAnsiCodePage(GetParam().codePage);
    const NodeId device = AddOnRootPortOne(sim::UsbDevice(0x1234, 0x5678).Strings("Maker", GetParam().productUtf8, ""));
    const dw::discovery::DeviceEntry entry = WalkFor(device);
    EXPECT_EQ(entry.vendorId, 0x1234);
    EXPECT_EQ(entry.product, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageTest, ::testing::ValuesIn(kCodePageCases), CaseName<CodePageCase>);

}  // namespace
}  // namespace dw_test
