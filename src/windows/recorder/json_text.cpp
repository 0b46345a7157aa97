#include "windows/recorder/json_text.h"

#include <cstdio>

namespace dw::recorder {
namespace {

// Lines up to this wide keep an object or array on one line.
constexpr std::size_t kLineWidth = 110;

void Quote(std::string& out, const std::string& text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // The C1 controls (U+0080 to U+009F) written out, so that they show.
        if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(text[++i]));
            out += escape;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", u);
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

Json Json::Bool(bool value) {
    Json j;
    j.kind_ = Kind::Bool;
    j.boolean_ = value;
    return j;
}

Json Json::Integer(std::int64_t value) {
    Json j;
    j.kind_ = Kind::Integer;
    j.integer_ = value;
    return j;
}

Json Json::Hex(std::uint64_t value, int digits) {
    Json j;
    j.kind_ = Kind::String;
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    j.text_ = text;
    return j;
}

Json Json::String(std::string utf8) {
    Json j;
    j.kind_ = Kind::String;
    j.text_ = std::move(utf8);
    return j;
}

Json Json::Array() {
    Json j;
    j.kind_ = Kind::Array;
    return j;
}

Json Json::Object() {
    Json j;
    j.kind_ = Kind::Object;
    return j;
}

Json& Json::Push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

Json& Json::Set(const std::string& key, Json value) {
    for (auto& member : members_)
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    members_.emplace_back(key, std::move(value));
    return *this;
}

bool Json::Flat() const {
    if (kind_ != Kind::Array) return false;
    for (const Json& item : items_)
        if (item.kind_ == Kind::Array || item.kind_ == Kind::Object) return false;
    return true;
}

std::string Json::Compact() const {
    std::string out;
    switch (kind_) {
        case Kind::Null: return "null";
        case Kind::Bool: return boolean_ ? "true" : "false";
        case Kind::Integer: return std::to_string(integer_);
        case Kind::String: Quote(out, text_); return out;
        case Kind::Array:
            out = "[";
            for (std::size_t i = 0; i < items_.size(); ++i) out += (i ? ", " : "") + items_[i].Compact();
            return out + "]";
        case Kind::Object:
            out = "{";
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (i) out += ", ";
                Quote(out, members_[i].first);
                out += ": " + members_[i].second.Compact();
            }
            return out + "}";
    }
    return out;
}

void Json::PrintTo(std::string& out, std::size_t indent) const {
    const std::string compact = Compact();
    const std::size_t lineStart = out.rfind('\n');
    const std::size_t column = out.size() - (lineStart == std::string::npos ? 0 : lineStart + 1);
    if (Flat() || (kind_ != Kind::Array && kind_ != Kind::Object) || Empty() || column + compact.size() <= kLineWidth) {
        out += compact;
        return;
    }
    const std::string inner(indent + 2, ' ');
    out += kind_ == Kind::Array ? "[\n" : "{\n";
    const std::size_t count = kind_ == Kind::Array ? items_.size() : members_.size();
    for (std::size_t i = 0; i < count; ++i) {
        out += inner;
        if (kind_ == Kind::Array) {
            items_[i].PrintTo(out, indent + 2);
        } else {
            Quote(out, members_[i].first);
            out += ": ";
            members_[i].second.PrintTo(out, indent + 2);
        }
        out += i + 1 < count ? ",\n" : "\n";
    }
    out += std::string(indent, ' ') + (kind_ == Kind::Array ? "]" : "}");
}

std::string Json::Print() const {
    std::string out;
    PrintTo(out, 0);
    return out + "\n";
}

}  // namespace dw::recorder
