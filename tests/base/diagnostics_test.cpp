// The diagnostic channel on its own: which DEVWATCH_LOG values turn it on, what a line looks
// like, and that nothing is built or written while it is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/diagnostics.h"

namespace {

using dw::LogLevel;

struct LevelCase {
    const char* value;
    LogLevel level;
};

class ParseLogLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ParseLogLevelTest, MapsTheEnvironmentValue) {
    EXPECT_EQ(dw::ParseLogLevel(GetParam().value), GetParam().level) << (GetParam().value ? GetParam().value : "null");
}

INSTANTIATE_TEST_SUITE_P(Values, ParseLogLevelTest,
                         ::testing::Values(LevelCase{nullptr, LogLevel::Off}, LevelCase{"", LogLevel::Off},
                                           LevelCase{"0", LogLevel::Off}, LevelCase{"OFF", LogLevel::Off},
                                           LevelCase{"1", LogLevel::Info}, LevelCase{"on", LogLevel::Info},
                                           LevelCase{"Info", LogLevel::Info}, LevelCase{"yes", LogLevel::Info},
                                           LevelCase{"error", LogLevel::Error}, LevelCase{"warn", LogLevel::Warn},
                                           LevelCase{"WARNING", LogLevel::Warn}, LevelCase{"debug", LogLevel::Debug}));

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dw::CaptureLogLinesForTesting([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        dw::CaptureLogLinesForTesting({});
        dw::SetDiagnosticLevelForTesting(LogLevel::Off);
    }
    std::vector<std::string> lines_;
};

// A part that counts how often it was written into a line.
struct Counted {
    int* writes;
};
std::ostream& operator<<(std::ostream& out, const Counted& counted) {
    ++*counted.writes;
    return out << "counted";
}

TEST_F(DiagnosticsTest, OffWritesAndBuildsNothing) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Off);
    int writes = 0;
    DW_LOG(Error, "test", "never ", Counted{&writes});
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(writes, 0);
}

TEST_F(DiagnosticsTest, WritesTheLinesOfItsLevelAndBelow) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Warn);
    DW_LOG(Error, "discovery", "an error");
    DW_LOG(Warn, "discovery", "a warning ", 7, " ", dw::Hex{0x220448});
    DW_LOG(Info, "discovery", "not at warn");
    DW_LOG(Debug, "discovery", "nor this");
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "devwatch error discovery: an error");
    EXPECT_EQ(lines_[1], "devwatch warn discovery: a warning 7 0x220448");
}

TEST_F(DiagnosticsTest, ControlCharactersStayOnOneLine) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Info);
    DW_LOG(Info, "watcher", "path \\\\?\\usb\nnext\x7f");
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "devwatch info watcher: path \\\\?\\usb\\x0Anext\\x7F");
}

// A device's strings reach the lines: neither C1 controls nor the raw bytes of a single-byte
// code page may reach a terminal as they are.
TEST_F(DiagnosticsTest, DeviceTextCannotDriveTheTerminal) {
    dw::SetDiagnosticLevelForTesting(LogLevel::Info);
    DW_LOG(Info, "discovery", "product '",
           "Cam\xC2\x9B"
           "2J\xC2\x9D"
           "0;t\x07\xC2\x85",
           "'");
    DW_LOG(Info, "discovery", "product '",
           "Cam\x9B"
           "2J\x9D\xE9",
           "'");  // code page 1252
    DW_LOG(Info, "discovery", "product 'Caf\xC3\xA9'");
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0], "devwatch info discovery: product 'Cam\\u009B2J\\u009D0;t\\x07\\u0085'");
    EXPECT_EQ(lines_[1], "devwatch info discovery: product 'Cam\\x9B2J\\x9D\\xE9'");
    EXPECT_EQ(lines_[2], "devwatch info discovery: product 'Caf\xC3\xA9'");
}

}  // namespace
