// dwmon's command line: what each form sets, and the one-line error of each bad use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devwatch.h"
#include "options.h"

namespace {

dwmon::ParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "dwmon");
    return dwmon::ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(ParseOptions, RejectsBadUseWithAOneLineMessage) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // the message must contain this
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--kind"}, "option --kind needs a value"},
        {{"--kind", "usb,printer"}, "bad --kind 'printer'"},
        {{"--kind", ""}, "bad --kind ''"},
        {{"--kind=usb,,hid"}, "bad --kind ''"},
        {{"--vid", "12345"}, "bad --vid '12345'"},
        {{"--vid", "0x"}, "bad --vid '0x'"},
        {{"--pid=xyz"}, "bad --pid 'xyz'"},
        {{"--pid", "-1"}, "bad --pid '-1'"},
        {{"--scenario"}, "option --scenario needs a value"},
        {{"--scenario="}, "option --scenario needs a file name"},
        {{"--json=yes"}, "option --json takes no value"},
        {{"--real=yes"}, "option --real takes no value"},
        // --real is this machine; the simulated machine's options do not go with it.
        {{"--real", "--sim"}, "--real watches this machine: it does not go with --sim, --scenario or --loop"},
        {{"--scenario", "desk.json", "--real"}, "does not go with --sim, --scenario or --loop"},
        {{"--real", "--loop"}, "does not go with --sim, --scenario or --loop"},
        // --record writes a file and exits: it shows nothing, and --redact needs it.
        {{"--record"}, "option --record needs a value"},
        {{"--record="}, "option --record needs a file name (- for standard output)"},
        {{"--redact"}, "--redact goes with --record FILE"},
        {{"--record", "m.json", "--json"}, "--record writes the machine to a file and exits"},
        {{"--record", "m.json", "--tree"}, "--record writes the machine to a file and exits"},
        {{"--kind=hid", "--record", "m.json"}, "--record writes the machine to a file and exits"},
        {{"--record", "m.json", "--sim", "--loop"}, "--record writes the machine to a file and exits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const dwmon::ParseResult r = Parse(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// A bad value is echoed in the message, but nothing of it may drive the terminal that shows the
// message or reorder the line: controls, bidirectional controls and bytes that are not UTF-8
// come out escaped.
TEST(ParseOptions, EchoesBadValuesEscaped) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // the message must contain this
    };
    const Case cases[] = {
        {{"--vid", "\x1B]0;owned\x07"}, "bad --vid '\\x1B]0;owned\\x07'"},
        {{"--kind", "usb,\x1B[2J\x1B[H"}, "bad --kind '\\x1B[2J\\x1B[H'"},
        {{"--pid=\xC2\x9B"
          "31m"},
         "bad --pid '\\u009B31m'"},
        {{"--kind=hid,\xE2\x80\xAE"
          "dih"},
         "bad --kind '\\u202Edih'"},
        {{"--log=\xFF\n"}, "bad --log level '\\xFF\\x0A'"},
        {{"--frob\x1B[31m"}, "unknown option '--frob\\x1B[31m'"},
        {{"stray\r"}, "unexpected argument 'stray\\x0D'"},
        {{"--vid", "\xC3\xA9t\xC3\xA9"}, "bad --vid '\xC3\xA9t\xC3\xA9'"},  // printable UTF-8 kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const dwmon::ParseResult r = Parse(c.args);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        for (const char ch : r.error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r.error;
    }
}

TEST(ParseOptions, ReadsFlagsFiltersAndValuesInBothForms) {
    const dwmon::ParseResult r = Parse({"--json", "--list", "--wide", "--loop", "--kind", "hid,com,hid", "--vid=046d",
                                        "--pid", "0xC31C", "--scenario", "my desk.json"});
    ASSERT_EQ(r.error, "");
    const dwmon::Options& o = r.options;
    EXPECT_TRUE(o.json && o.list && o.wide && o.loop);
    EXPECT_EQ(o.kinds, (std::vector<std::int32_t>{HidDevice, ComPort}));  // duplicates kept once
    EXPECT_EQ(o.vendorId, 0x046D);
    EXPECT_EQ(o.productId, 0xC31C);
    EXPECT_EQ(o.scenario, "my desk.json");

    const dwmon::ParseResult real = Parse({"--real", "--tree", "--kind=usb"});
    ASSERT_EQ(real.error, "");
    EXPECT_TRUE(real.options.real && real.options.tree && !real.options.sim);

    const dwmon::ParseResult record = Parse({"--scenario", "desk.json", "--record=-", "--redact", "--log"});
    ASSERT_EQ(record.error, "");
    EXPECT_EQ(record.options.record, "-");
    EXPECT_TRUE(record.options.redact);

    const dwmon::ParseResult none = Parse({});
    ASSERT_EQ(none.error, "");
    EXPECT_FALSE(none.options.json || none.options.list || none.options.help);
    EXPECT_TRUE(none.options.kinds.empty());
}

TEST(Passes, AppliesKindVendorAndProductFiltersTogether) {
    dwmon::Options o;
    o.kinds = {HidDevice, CaptureDevice};
    o.vendorId = 0x046D;
    struct Case {
        std::int32_t type;
        std::uint16_t vid, pid;
        bool shown;
    };
    const Case cases[] = {
        {HidDevice, 0x046D, 0x0001, true},
        {CaptureDevice, 0x046D, 0x0825, true},
        {UsbDevice, 0x046D, 0x0001, false},
        {HidDevice, 0x045E, 0x0001, false},
    };
    for (const Case& c : cases) EXPECT_EQ(dwmon::Passes(o, c.type, c.vid, c.pid), c.shown) << c.type << " " << c.vid;
    o.productId = 0x0825;
    EXPECT_FALSE(dwmon::Passes(o, HidDevice, 0x046D, 0x0001));
    EXPECT_TRUE(dwmon::Passes(o, CaptureDevice, 0x046D, 0x0825));
}

}  // namespace
