// dwmon's record text: every byte value in every text field, in every code page, must give one
// line of valid JSON whose strings are the code page's characters, without reading past a field.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "record_text.h"

namespace {

using nlohmann::json;

// A record whose text fields hold every byte value 1..255, some without a terminator.
UsbInfo EveryByteRecord() {
    UsbInfo info{};
    info.type = HidDevice;
    info.vendorId = 0x046D;
    info.productId = 0xC31C;
    info.bcdDevice = 0x6400;
    for (int i = 0; i < 255; ++i) info.product[i] = static_cast<char>(i + 1);                  // 1..255, terminated
    for (int i = 0; i < 256; ++i) info.manufacturer[i] = static_cast<char>(0x80 + (i % 128));  // no terminator
    for (int i = 0; i < 256; ++i) info.serialNumber[i] = static_cast<char>(1 + (i % 31));  // C0 controls, no terminator
    std::memset(info.interfacePath, 'P', 511);  // the byte after the serial number: must not leak into it
    std::strcpy(info.portPath, "2.\"3\\");
    std::strcpy(info.hubPath, "\n\r\t\b\f");
    std::strcpy(info.comPortName, "COM\x7f");
    info.instanceId[0] = '\x81';
    info.instanceId[1] = '\x9d';
    return info;
}

std::string Bytes(const char* field, std::size_t size) { return std::string(dwmon::FieldText(field, size)); }

class JsonRecordInCodePage : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(JsonRecordInCodePage, EveryByteValueGivesOneLineOfValidJsonWithTheDecodedText) {
    const dwmon::TextDecoder decode = dwmon::DecoderForCodePage(GetParam());
    const UsbInfo info = EveryByteRecord();
    const std::string line = dwmon::JsonRecord("arrived", "2026-12-31T00:00:00.000Z", info, decode);

    // One line, and no raw control character anywhere in it.
    for (const char c : line) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in the line";

    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(line)) << line;
    EXPECT_EQ(parsed["event"], "arrived");
    EXPECT_EQ(parsed["type"], HidDevice);
    EXPECT_EQ(parsed["kind"], "hid");
    EXPECT_EQ(parsed["vendorId"], 0x046D);
    EXPECT_EQ(parsed["productId"], 0xC31C);
    EXPECT_EQ(parsed["bcdDevice"], 0x6400);

    struct Field {
        const char* name;
        const char* bytes;
        std::size_t size;
    };
    const Field fields[] = {
        {"product", info.product, sizeof info.product},
        {"manufacturer", info.manufacturer, sizeof info.manufacturer},
        {"serialNumber", info.serialNumber, sizeof info.serialNumber},
        {"interfacePath", info.interfacePath, sizeof info.interfacePath},
        {"portPath", info.portPath, sizeof info.portPath},
        {"hubPath", info.hubPath, sizeof info.hubPath},
        {"comPortName", info.comPortName, sizeof info.comPortName},
        {"instanceId", info.instanceId, sizeof info.instanceId},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(parsed[f.name].is_string());
        EXPECT_EQ(parsed[f.name].get<std::string>(), decode(Bytes(f.bytes, f.size)));
    }
    // The unterminated fields stop at their own end.
    EXPECT_EQ(parsed["serialNumber"].get<std::string>().find('P'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(CodePages, JsonRecordInCodePage, ::testing::Values(1252u, 28591u, 20127u, 65001u, 0u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                             return "cp" + std::to_string(p.param);
                         });

TEST(DecoderForCodePage, MapsEveryByteToValidUtf8TheWayEachPageDefinesIt) {
    struct Case {
        std::uint32_t codePage;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {1252, "A\x80\x81\x8d\x8f\x90\x9d\x9f\xa0\xe9\xff",
         "A\u20ac\u0081\u008d\u008f\u0090\u009d\u0178\u00a0\u00e9\u00ff"},
        {1252, "\x82\x85\x91\x92\x99", "\u201a\u2026\u2018\u2019\u2122"},
        {28591, "\x80\x9f\xe9", "\u0080\u009f\u00e9"},
        {20127, "a\x80z", "a\ufffdz"},
        {65001, "caf\xc3\xa9", "caf\u00e9"},
        {65001, "\xc3", "\ufffd"},                                // truncated sequence
        {65001, "\xc0\xaf", "\ufffd\ufffd"},                      // overlong
        {65001, "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},            // surrogate
        {65001, "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {65001, "\xf0\x9f\x98\x80", "\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(dwmon::DecoderForCodePage(c.codePage)(c.bytes), c.utf8);
    }
}

TEST(JsonString, EscapesWhatJsonRequiresAndWhatCouldHarmALine) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001F\""},
        {"\x7f", "\"\\u007F\""},
        {"\u0085", "\"\\u0085\""},  // C1 control (NEL) escaped
        {"\u2028\u2029", "\"\\u2028\\u2029\""},
        {"\u00e9\u20ac", "\"\u00e9\u20ac\""},  // printable text stays as it is
        {"\xff", "\"\ufffd\""},                // ill-formed UTF-8 cannot leak through
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dwmon::JsonString(c.in), c.out);
        EXPECT_TRUE(json::accept(c.out)) << c.out;
    }
}

TEST(FieldText, NeverReadsPastTheField) {
    char field[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(dwmon::FieldText(field), "abcd");
    field[2] = '\0';
    EXPECT_EQ(dwmon::FieldText(field), "ab");
    field[0] = '\0';
    EXPECT_EQ(dwmon::FieldText(field), "");
}

}  // namespace
