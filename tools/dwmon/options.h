// The command line of dwmon: what to show, how, and on which (simulated) machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dwmon {

struct Options {
    bool help = false;
    bool version = false;
    bool list = false;     // print the present devices and exit
    bool tree = false;     // print the present devices as a tree by controller and port path and exit
    bool json = false;     // JSON Lines instead of the table and text events
    bool wide = false;     // never cut cells
    bool loop = false;     // simulator: run the timeline again and again
    bool sim = false;      // run on the simulated machine (the built-in desk without --scenario)
    bool real = false;     // watch this machine's own devices (what dwmon does without --sim)
    std::string scenario;  // simulator: scenario file; empty for the built-in desk
    // Write the machine (this Windows machine, or the simulated one) to this scenario file, "-"
    // for standard output, and exit; redact: its serial numbers replaced.
    std::string record;
    bool redact = false;
    // Kinds to show (UsbInfoType values); empty shows every kind.
    std::vector<std::int32_t> kinds;
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    // The library's diagnostic lines on standard error: empty for none, else a level
    // ("info" for a bare --log, or error, warn, info, debug).
    std::string log;
};

struct ParseResult {
    Options options;
    std::string error;  // empty on success; else a one-line message without the program name
};

// Parses argv[1..argc-1]. Options take their value as the next argument or after "=".
ParseResult ParseOptions(int argc, const char* const* argv);

// Parses a comma-separated list of kind names (usb, hid, com, capture). False on an unknown or
// empty name, with the offending name in *bad.
bool ParseKinds(const std::string& text, std::vector<std::int32_t>* kinds, std::string* bad);

// Parses a 16-bit identifier written in hexadecimal, with or without a 0x prefix.
std::optional<std::uint16_t> ParseHexId(const std::string& text);

// True when a record of this kind and these identifiers passes the filters.
bool Passes(const Options& options, std::int32_t type, std::uint16_t vendorId, std::uint16_t productId);

// The text of --help.
std::string UsageText(bool simulator);

}  // namespace dwmon
