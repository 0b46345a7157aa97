/*
 * Turns the command line into an Options value or a one-line error, and supplies the help text and
 * the record filter that go with it. ParseOptions walks the arguments from left to right, hands
 * kind lists to ParseKinds and identifiers to ParseHexId, and stops at the first argument it
 * cannot accept. Checks on combinations of options run after the whole line has been read. Passes
 * applies the resulting kinds and identifiers to a single record.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "devwatch.h"
#include "record_text.h"

namespace dwmon {

namespace {

struct NamedKind {
    const char* name;
    std::int32_t type;
};
// Names are matched exactly, so "USB" is refused. The --kind error message, UsageText and KindName
// spell them out again and have to change together with this table.
constexpr NamedKind kKindNames[] = {
    {"usb", UsbDevice},
    {"hid", HidDevice},
    {"com", ComPort},
    {"capture", CaptureDevice},
};

}  // namespace

// Collects the types in a local list and copies it to *kinds only after every name has matched, so
// a bad list leaves *kinds as it was. Success replaces the old contents: a second --kind overrides
// the first.
bool ParseKinds(const std::string& text, std::vector<std::int32_t>* kinds, std::string* bad) {
    std::vector<std::int32_t> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // An empty name is looked up like any other and matches nothing: "usb," gives "usb" and
        // then "", so a trailing comma or an empty list fails with an empty *bad.
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto* found = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                         [&](const NamedKind& k) { return name == k.name; });
        if (found == std::end(kKindNames)) {
            *bad = name;
            return false;
        }
        // A repeated name is kept once: "usb,hid,usb" gives two types, in order of first
        // appearance.
        if (std::find(result.begin(), result.end(), found->type) == result.end()) result.push_back(found->type);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *kinds = result;
    return true;
}

// Builds the value digit by digit: for "0x046d" the prefix is skipped and value runs 0, 4, 70,
// 1133, which is 0x046D. Empty text, a sign or a space gives nullopt.
std::optional<std::uint16_t> ParseHexId(const std::string& text) {
    std::size_t start = 0;
    // Needs more than two characters, so a bare "0x" keeps its x and fails the digit test below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    const std::size_t digits = text.size() - start;
    // Four digits at most keep value within 0xFFFF, so the final cast loses nothing. Leading zeros
    // count: "0046d" is refused.
    if (digits == 0 || digits > 4) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        // The cctype functions need an unsigned char value; a plain char may be negative from 0x80
        // up.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        const unsigned digit =
            std::isdigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

// An error returns at once with the options read so far still in the result, so a caller has to
// look at error first. --help and --version only set a flag, and a later bad argument still gives
// an error.
ParseResult ParseOptions(int argc, const char* const* argv) {
    ParseResult result;
    Options& o = result.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first "=" only, so --scenario=a=b gives the value "a=b". From here on
            // arg is the bare name that the comparisons and messages below rely on.
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // Takes the option's value: after "=", or the next argument.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                result.error = "option " + arg + " needs a value";
                return false;
            }
            // Moves the loop's own index, so the value is not read again as an option. It is taken
            // even if it starts with dashes.
            value = argv[++i];
            return true;
        };
        auto flag = [&](bool* target) -> bool {
            if (hasValue) {
                result.error = "option " + arg + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };

        if (arg == "--help" || arg == "-h") {
            if (!flag(&o.help)) return result;
        } else if (arg == "--version") {
            if (!flag(&o.version)) return result;
        } else if (arg == "--list") {
            if (!flag(&o.list)) return result;
        } else if (arg == "--tree") {
            if (!flag(&o.tree)) return result;
        } else if (arg == "--json") {
            if (!flag(&o.json)) return result;
        } else if (arg == "--log") {
            // A bare --log means info; --log=LEVEL picks the level (the value must follow "=",
            // so that "--log" before another option does not take it as its level).
            static const char* const kLevels[] = {"error", "warn", "info", "debug"};
            if (!hasValue) value = "info";
            bool known = false;
            for (const char* level : kLevels) known = known || value == level;
            if (!known) {
                result.error = "bad --log level '" + EchoedText(value) + "' (expected error, warn, info or debug)";
                return result;
            }
            o.log = value;
        } else if (arg == "--wide") {
            if (!flag(&o.wide)) return result;
        } else if (arg == "--loop") {
            if (!flag(&o.loop)) return result;
        } else if (arg == "--sim") {
            if (!flag(&o.sim)) return result;
        } else if (arg == "--real") {
            if (!flag(&o.real)) return result;
        } else if (arg == "--scenario") {
            if (!takeValue()) return result;
            // An empty string in Options means that no file was given, and the checks after the
            // loop depend on that.
            if (value.empty()) {
                result.error = "option --scenario needs a file name";
                return result;
            }
            o.scenario = value;
        } else if (arg == "--record") {
            if (!takeValue()) return result;
            if (value.empty()) {
                result.error = "option --record needs a file name (- for standard output)";
                return result;
            }
            o.record = value;
        } else if (arg == "--redact") {
            if (!flag(&o.redact)) return result;
        } else if (arg == "--kind") {
            if (!takeValue()) return result;
            std::string bad;
            if (!ParseKinds(value, &o.kinds, &bad)) {
                result.error =
                    "bad --kind '" + EchoedText(bad) + "' (expected a comma-separated list of usb, hid, com, capture)";
                return result;
            }
        } else if (arg == "--vid" || arg == "--pid") {
            if (!takeValue()) return result;
            const auto id = ParseHexId(value);
            if (!id) {
                result.error =
                    "bad " + arg + " '" + EchoedText(value) + "' (expected 1 to 4 hexadecimal digits, such as 046d)";
                return result;
            }
            (arg == "--vid" ? o.vendorId : o.productId) = *id;
        } else {
            // Echoes argv[i] and not arg, so that the part after "=" is shown too.
            result.error = (arg.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") +
                           EchoedText(argv[i]) + "' (see dwmon --help)";
            return result;
        }
    }
    // These checks wait until the end so that the order of the options does not matter. They form
    // one chain, so only the first conflict is reported. --record may go with --sim or --scenario,
    // which choose the machine to write.
    if (o.real && (o.sim || !o.scenario.empty() || o.loop))
        result.error = "--real watches this machine: it does not go with --sim, --scenario or --loop";
    else if (o.redact && o.record.empty())
        result.error = "--redact goes with --record FILE";
    else if (!o.record.empty() &&
             (o.list || o.tree || o.json || o.wide || o.loop || !o.kinds.empty() || o.vendorId || o.productId))
        result.error =
            "--record writes the machine to a file and exits: it does not go with --list, --tree, --json, "
            "--wide, --loop, --kind, --vid or --pid";
    return result;
}

// The filters are joined by AND, while the listed kinds are alternatives: with kinds usb and hid
// and vendor 0x046D, a HID record of that vendor passes and a COM port of the same vendor does
// not.
bool Passes(const Options& options, std::int32_t type, std::uint16_t vendorId, std::uint16_t productId) {
    if (!options.kinds.empty() && std::find(options.kinds.begin(), options.kinds.end(), type) == options.kinds.end())
        return false;
    // Tests whether an identifier was given, not whether it is zero: --vid 0 shows only records
    // with vendor identifier 0.
    if (options.vendorId && *options.vendorId != vendorId) return false;
    if (options.productId && *options.productId != productId) return false;
    return true;
}

std::string UsageText(bool simulator) {
    std::string text =
        "Usage: dwmon [options]\n"
        "Lists the present USB, HID, COM-port and capture devices as a table, then prints every\n"
        "arrival (+) and removal (-) as it happens, one line each, until Ctrl-C.\n"
        "\n"
        "Options:\n"
        "  --list             print the present devices and exit\n"
        "  --tree             print the present devices as a tree by host controller (Linux: bus)\n"
        "                     and port path (root port, hubs, ports), each USB device once with\n"
        "                     its classes, and exit\n"
        "                     (with --json: one nested JSON document)\n"
        "  --json             JSON Lines: one object per present device, then one per event\n"
        "  --wide             never cut long cells to the terminal's width\n"
        "  --kind LIST        show only these kinds: a comma-separated list of usb, hid, com, capture\n"
        "  --vid HEX          show only devices with this vendor identifier (such as 046d)\n"
        "  --pid HEX          show only devices with this product identifier\n"
        "  --log[=LEVEL]      the library's diagnostic lines on standard error (LEVEL error,\n"
        "                     warn, info (the default) or debug; docs/diagnostics.md)\n";
    // The flag changes the help text alone; ParseOptions does not take it into account.
    if (simulator) {
        text +=
            "  --sim              run on the simulated machine's built-in desk, whose timeline\n"
            "                     plugs and unplugs devices for a few seconds, instead of\n"
            "                     watching this machine\n"
            "  --scenario FILE    run on the simulated machine of this scenario file\n"
            "                     (default: the built-in desk, whose timeline plugs and unplugs\n"
            "                     devices for a few seconds; dwmon exits at its end)\n"
            "  --loop             run the timeline again and again until Ctrl-C\n";
    }
    text +=
        "  --record FILE      write the machine to a scenario file (- for standard output) and\n"
        "                     exit: this Windows machine, or the simulated one with --sim or\n"
        "                     --scenario; replayed with --scenario FILE (docs/recording.md)\n"
        "  --redact           with --record: replace serial numbers, the same one by the same\n"
        "                     stand-in of its length everywhere, so that the file can be sent\n"
        "  --real             watch this machine's own devices until Ctrl-C: what dwmon does\n"
        "                     by default\n"
        "  --help             print this text and exit\n"
        "  --version          print the version and exit\n"
        "\n"
        "Exit status: 0 on success, 1 when the library or a scenario step fails, 2 on bad use\n"
        "(unknown option, bad filter, unreadable or invalid scenario).\n";
    return text;
}

}  // namespace dwmon
