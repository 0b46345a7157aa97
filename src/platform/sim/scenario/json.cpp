// The JSON text of a scenario: read from a file with a bound, and parsed through the parser's
// event interface so that nesting, numbers and duplicate keys are checked as the document is
// built, with the JSON pointer of the element at fault.
#include "platform/sim/scenario/json.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sim/scenario/scenario.h"

namespace dw::sim {

namespace {

using nlohmann::json;

// Thrown inside the parser's callbacks; turned into a ScenarioError once parsing stops.
struct Misplaced {
    std::string pointer;
    std::string what;
};

struct NotJson {
    std::string what;
};

std::string TooLarge() {
    return "larger than 64 MiB (" + std::to_string(kMaxScenarioBytes) + " bytes), the most a scenario may hold";
}

// "[json.exception.parse_error.101] parse error at line 2, column 3: ..." without its tag.
std::string WithoutTag(const char* what) {
    std::string text = what;
    const std::size_t tag = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) text = text.substr(tag + 2);
    return text;
}

// True when the text of a number is an integer (no fraction, no exponent): the parser hands
// integers beyond 64 bits over as floating-point numbers.
bool IsIntegerText(const std::string& text) { return text.find_first_of(".eE") == std::string::npos; }

// Builds the document from the parser's events. Every container on the way down is a frame;
// the frames give the JSON pointer of the element being read.
class DocumentBuilder {
public:
    explicit DocumentBuilder(json& root) : root_(root) {}

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Scalar(value); }
    bool number_float(json::number_float_t value, const std::string& text) {
        if (IsIntegerText(text)) throw Misplaced{Pointer(), "number " + text + " is beyond the range of every field"};
        return Scalar(value);
    }
    bool string(std::string& value) { return Scalar(std::move(value)); }
    bool binary(json::binary_t& value) { return Scalar(json::binary(std::move(value))); }

    bool start_object(std::size_t) { return Open(json::object(), false); }
    bool start_array(std::size_t) { return Open(json::array(), true); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(std::string& name) {
        Frame& frame = frames_.back();
        frame.key = name;
        if (!frame.keys.insert(name).second) throw Misplaced{Pointer(), "duplicate key '" + name + "'"};
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const json::exception& e) {
        // 406: a number too large for a double, such as 1e400.
        if (e.id == 406) throw Misplaced{Pointer(), "number " + token + " is beyond the range of every field"};
        throw NotJson{WithoutTag(e.what())};
    }

    std::string Pointer() const {
        std::string pointer;
        for (const Frame& frame : frames_)
            pointer += "/" + (frame.array ? std::to_string(frame.index) : PointerToken(frame.key));
        return pointer;
    }

private:
    struct Frame {
        json* node = nullptr;
        bool array = false;
        std::size_t index = 0;       // array: the element being read
        std::string key;             // object: the member being read
        std::set<std::string> keys;  // object: the keys seen so far
    };

    // Puts a value where the parser is. The containers on the stack stay where they are: a
    // container only grows after the child it holds on the stack has been closed.
    json* Put(json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.array) {
            frame.node->push_back(std::move(value));
            return &frame.node->back();
        }
        json& slot = (*frame.node)[frame.key];
        slot = std::move(value);
        return &slot;
    }

    // A complete element was read: the next one of an array has the next index.
    void Done() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }

    bool Scalar(json value) {
        Put(std::move(value));
        Done();
        return true;
    }

    bool Open(json container, bool array) {
        if (frames_.size() >= kMaxScenarioNesting)
            throw Misplaced{Pointer(), "objects and arrays nest deeper than " + std::to_string(kMaxScenarioNesting) +
                                           " levels, the most a scenario may use"};
        Frame frame;
        frame.node = Put(std::move(container));
        frame.array = array;
        frames_.push_back(std::move(frame));
        return true;
    }

    bool Close() {
        frames_.pop_back();
        Done();
        return true;
    }

    json& root_;
    std::vector<Frame> frames_;
};

}  // namespace

json ParseScenarioJson(std::string_view text, const std::string& source) {
    if (text.size() > kMaxScenarioBytes) throw ScenarioError(source + ": " + TooLarge());
    json root;
    DocumentBuilder builder(root);
    try {
        json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Misplaced& m) {
        throw ScenarioError(source + ": " + (m.pointer.empty() ? std::string("(top level)") : m.pointer) + ": " +
                            m.what);
    } catch (const NotJson& n) {
        throw ScenarioError(source + ": not valid JSON: " + n.what);
    }
    return root;
}

std::string ReadScenarioText(const std::string& path) {
    // A directory opens as a stream on some systems and reads as nothing; say what it is.
    // Devices and pipes have no size: they are read with the same bound as files.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!error && std::filesystem::is_directory(status))
        throw ScenarioError(path + ": is a directory, not a scenario file");
    if (!error && std::filesystem::is_regular_file(status)) {
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error && size > kMaxScenarioBytes) throw ScenarioError(path + ": " + TooLarge());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError(path + ": cannot open the file");
    std::string text;
    std::vector<char> chunk(64 * 1024);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > kMaxScenarioBytes - text.size()) throw ScenarioError(path + ": " + TooLarge());
        text.append(chunk.data(), got);
    }
    if (in.bad()) throw ScenarioError(path + ": cannot read the file");
    return text;
}

std::string PointerToken(const std::string& key) {
    std::string out;
    for (const char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

}  // namespace dw::sim
