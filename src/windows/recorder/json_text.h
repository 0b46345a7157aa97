// A JSON value built in order and printed for people: an object or array on one line when it
// fits in 110 columns where it stands, else one member a line, indented; arrays of numbers and
// strings always on one line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dw::recorder {

class Json {
public:
    enum class Kind { Null, Bool, Integer, String, Array, Object };

    Json() = default;  // null
    static Json Bool(bool value);
    static Json Integer(std::int64_t value);
    // A number written as hexadecimal text with at least digits digits, as scenario files take
    // identifiers: "0x046D".
    static Json Hex(std::uint64_t value, int digits);
    static Json String(std::string utf8);
    static Json Array();
    static Json Object();

    // Appends to an array; sets a member of an object (members keep the order they were set in).
    Json& Push(Json value);
    Json& Set(const std::string& key, Json value);
    bool Empty() const { return items_.empty() && members_.empty(); }
    Kind kind() const { return kind_; }

    // The whole document, ending in a line break.
    std::string Print() const;

private:
    void PrintTo(std::string& out, std::size_t indent) const;
    std::string Compact() const;
    bool Flat() const;  // an array of scalars

    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    std::string text_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace dw::recorder
