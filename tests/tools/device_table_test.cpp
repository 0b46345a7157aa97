// dwmon's table: columns line up, long cells are cut to the width (unless wide), and no record
// text can put control characters on the terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_table.h"

namespace {

UsbInfo Record(const char* product, const char* instanceId) {
    UsbInfo info{};
    info.type = UsbDevice;
    info.vendorId = 0x0781;
    info.productId = 0x5581;
    info.bcdDevice = 0x0100;
    std::strcpy(info.manufacturer, "SanDisk");
    std::strcpy(info.product, product);
    std::strcpy(info.portPath, "2.3");
    std::strcpy(info.hubPath, "2");
    std::strcpy(info.instanceId, instanceId);
    return info;
}

const dwmon::TextDecoder kCp1252 = dwmon::DecoderForCodePage(1252);

TEST(RecordCells, ShowsTheFieldsInColumnOrderWithControlsReplaced) {
    const UsbInfo info = Record("Ultra\x1b[31m\x85", "USB\\VID_0781&PID_5581\\4C53");
    const auto cells = dwmon::RecordCells(info, kCp1252);
    ASSERT_EQ(cells.size(), dwmon::ColumnHeaders().size());
    EXPECT_EQ(cells[0], "usb");
    EXPECT_EQ(cells[1], "0781:5581");
    EXPECT_EQ(cells[2], "0100");
    EXPECT_EQ(cells[3], "SanDisk");
    EXPECT_EQ(cells[4], "Ultra?[31m\u2026");  // ESC replaced; 0x85 is the ellipsis in Windows-1252
    EXPECT_EQ(cells[5], "-");                 // empty serial number
    EXPECT_EQ(cells[6], "2.3");
    EXPECT_EQ(cells[7], "2");
    EXPECT_EQ(cells[8], "-");
    EXPECT_EQ(cells[9], "USB\\VID_0781&PID_5581\\4C53");
}

// A bidirectional override in a device's text would reverse the rest of the line on screen (and
// the columns after it): it is shown escaped, as are the other bidirectional controls.
TEST(RecordCells, ShowBidirectionalControlsEscaped) {
    const UsbInfo info = Record(
        "Cam\xE2\x80\xAE"
        "3pm.exe\xE2\x81\xA6"
        "x\xE2\x80\x8F"
        "y\xD8\x9C",
        "USB\\VID_0781&PID_5581\\\xE2\x80\xAD"
        "1");
    const auto cells = dwmon::RecordCells(info, dwmon::DecoderForCodePage(65001));
    EXPECT_EQ(cells[4], "Cam\\u202E3pm.exe\\u2066x\\u200Fy\\u061C");
    EXPECT_EQ(cells[9], "USB\\VID_0781&PID_5581\\\\u202D1");
    // Other text of the same scripts is shown as it is.
    const UsbInfo hebrew = Record("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "X");
    EXPECT_EQ(dwmon::RecordCells(hebrew, dwmon::DecoderForCodePage(65001))[4], "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
}

TEST(TableLayout, FitsEveryLineToTheWidthUnlessWideOrUnlimited) {
    const std::string longProduct(200, 'p');
    const std::string longId = "USB\\VID_0781&PID_5581\\" + std::string(150, 'I');
    const std::vector<std::vector<std::string>> rows = {
        dwmon::RecordCells(Record(longProduct.c_str(), longId.c_str()), kCp1252),
        dwmon::RecordCells(Record("Ultra", "USB\\X"), kCp1252),
    };
    struct Case {
        std::size_t width;
        bool wide;
        bool cut;  // whether long cells are cut (and every line fits)
    };
    const Case cases[] = {
        {66, false, true}, {80, false, true}, {120, false, true}, {80, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.wide ? " wide" : ""));
        const auto layout = dwmon::TableLayout::Fit(rows, c.width, c.wide);
        for (const auto& row : rows) {
            if (c.cut) {
                EXPECT_LE(dwmon::DisplayWidth(layout.Line(row)), c.width) << layout.Line(row);
            }
        }
        const std::string longLine = layout.Line(rows[0]);
        EXPECT_EQ(longLine.find(longProduct) == std::string::npos, c.cut) << longLine;
        EXPECT_EQ(longLine.find(longId) == std::string::npos, c.cut) << longLine;
        // Columns line up: in the header and in every row, cell c starts at the same offset and
        // holds the cell as cut to its column.
        std::vector<std::vector<std::string>> lines = rows;
        lines.push_back(dwmon::ColumnHeaders());
        for (const auto& cells : lines) {
            const std::u32string line = dwmon::DecodeUtf8(layout.Line(cells));
            std::size_t offset = 0;
            for (std::size_t col = 0; col < layout.Widths().size(); ++col) {
                const std::u32string cell =
                    dwmon::DecodeUtf8(c.cut ? dwmon::CutToWidth(cells[col], layout.Widths()[col]) : cells[col]);
                EXPECT_EQ(line.substr(offset, cell.size()), cell) << "column " << col;
                offset += (c.cut ? layout.Widths()[col] : std::max(layout.Widths()[col], cell.size())) + 2;
            }
        }
    }
}

TEST(TableLayout, LeavesShortTablesUncutWithoutTrailingSpaces) {
    const std::vector<std::vector<std::string>> rows = {dwmon::RecordCells(Record("Ultra", "USB\\X"), kCp1252)};
    const auto layout = dwmon::TableLayout::Fit(rows, 200, false);
    const std::string line = layout.Line(rows[0]);
    EXPECT_NE(line.find("Ultra"), std::string::npos);
    EXPECT_EQ(line.find("\u2026"), std::string::npos);
    EXPECT_NE(line.back(), ' ');  // no trailing padding
}

TEST(CutToWidth, CutsByCharactersAndMarksTheCut) {
    struct Case {
        std::string in;
        std::size_t width;
        std::string out;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "abcd\u2026"},
        {"abcdef", 1, "\u2026"},
        {"abcdef", 0, ""},
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},  // never splits a character
    };
    for (const Case& c : cases) EXPECT_EQ(dwmon::CutToWidth(c.in, c.width), c.out) << c.in << " " << c.width;
}

}  // namespace
