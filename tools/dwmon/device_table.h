// The aligned table of devices and the one-line text form of an event, with cells cut to fit
// the terminal's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "devwatch.h"
#include "record_text.h"

namespace dwmon {

// The cells of one record, in column order: kind, VID:PID, bcdDevice, manufacturer, product,
// serial, port path, hub path, COM name, instance ID. Text is UTF-8 with control characters
// shown as '?', so that no record can drive the terminal; an empty field is "-".
std::vector<std::string> RecordCells(const UsbInfo& info, const TextDecoder& decode);

// The column headers, in the order of RecordCells.
const std::vector<std::string>& ColumnHeaders();

class TableLayout {
public:
    // Widths for these rows: each column as wide as its widest cell or header (at least a
    // typical width, so that later event lines line up), then, when the line is wider than
    // maxWidth (0: no limit), the widest columns narrowed one character at a time down to a
    // floor. With wide set nothing is narrowed and cells are never cut.
    static TableLayout Fit(const std::vector<std::vector<std::string>>& rows, std::size_t maxWidth, bool wide);

    // One line of the table: cells padded to their column, cut with "…" when longer (unless
    // wide), two spaces between columns, no trailing spaces.
    std::string Line(const std::vector<std::string>& cells) const;

    const std::vector<std::size_t>& Widths() const { return widths_; }

private:
    std::vector<std::size_t> widths_;
    bool wide_ = false;
};

// Number of code points of UTF-8 text (the width of a cell in columns).
std::size_t DisplayWidth(const std::string& utf8);

// Cuts UTF-8 text to width columns, ending it in "…" when something was cut.
std::string CutToWidth(const std::string& utf8, std::size_t width);

}  // namespace dwmon
