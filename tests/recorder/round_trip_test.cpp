// A machine recorded, loaded, and recorded again: the second recording is the first one, and
// the library gives the same records and events on the loaded machine as on the recorded one,
// byte for byte. On every example scenario and on random worlds of the differential test, both
// with interface paths as current Windows reports them and all in lower case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "differential/random_worlds.h"
#include "recorder/recorder_test_support.h"
#include "windows/discovery/watched_classes.h"
#include "windows/recorder/machine_reader.h"

namespace {

namespace sim = dw::sim;
using recorder_test::Compare;
using recorder_test::Outcome;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records the machine as it stands, then rebuilds it from the recording: the library must
// report the same, every request the same answer, and a second recording must be the first. On
// the rebuilt machine, its devices unplugged and plugged back by their ids come and go with their
// records. Returns the recording.
std::string ExpectRoundTrip(const Outcome& original, const std::string& what) {
    const dw::recorder::Recording read = dw::recorder::ReadMachine();
    const std::string first = dw::recorder::WriteScenario(read).text;
    {
        const sim::ScenarioRun run = recorder_test::Load(first, what + " (recorded)");
        const std::string diff = Compare(original, recorder_test::StartOnMachine());
        EXPECT_TRUE(diff.empty()) << what << ":\n" << diff << "recording:\n" << first;
        const dw::recorder::Recording reread = dw::recorder::ReadMachine();
        EXPECT_EQ(recorder_test::Answers(read), recorder_test::Answers(reread)) << what;
        const std::string second = dw::recorder::WriteScenario(reread).text;
        EXPECT_EQ(first, second) << what;
        // DEVWATCH_RECORD_DUMP=<folder> keeps the two recordings (of the last case run) to compare.
        if (const char* dump = std::getenv("DEVWATCH_RECORD_DUMP"); dump != nullptr) {
            std::ofstream(std::filesystem::path(dump) / "first.json") << first;
            std::ofstream(std::filesystem::path(dump) / "second.json") << second;
        }
    }
    {
        sim::ScenarioRun run = recorder_test::Load(first, what + " (recorded)");
        EXPECT_EQ(recorder_test::UnplugAndPlugBackEach(run), "") << what;
    }
    sim::Reset();
    return first;
}

class ExampleRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, sim::InterfacePathForm>> {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_P(ExampleRoundTrip, RecordsAndEventsSurviveAndTheRecordingIsStable) {
    const auto& [path, form] = GetParam();
    const std::filesystem::path file(path);
    const std::string name = file.stem().string();
    Outcome original;
    {
        const sim::ScenarioRun run = recorder_test::Load(ReadFile(file), file.string(), form);
        dw::discovery::ForgetWhatReadsRemember();
        original = recorder_test::StartOnMachine();
        ASSERT_FALSE(original.events.empty()) << name;
        ExpectRoundTrip(original, name);
    }
}

// The example scenarios, and this suite's own: texts and properties of every form, a UTF-8
// machine, nodes below nodes.
std::vector<std::string> ScenarioFiles() {
    std::vector<std::string> files;
    for (const char* folder : {DW_EXAMPLE_SCENARIOS, DW_RECORDER_SCENARIOS})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".json") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExampleRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(ScenarioFiles()),
                                            ::testing::ValuesIn(sim::kInterfacePathForms)),
                         [](const auto& row) {
                             return std::filesystem::path(std::get<0>(row.param)).stem().string() + "_" +
                                    sim::InterfacePathFormName(std::get<1>(row.param));
                         });

// The recorded machines among the examples (recorded_*.json) are recordings as the recorder
// writes them: loaded and recorded again, each gives itself, but for its name and description.
TEST(RecordedExamples, RecordAsThemselves) {
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DW_EXAMPLE_SCENARIOS)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("recorded_", 0) != 0 || entry.path().extension() != ".json") continue;
        ++found;
        const std::string text = ReadFile(entry.path());
        const auto withoutWords = [](const std::string& json) {
            nlohmann::json document = nlohmann::json::parse(json);
            document.erase("name");
            document.erase("description");
            return document;
        };
        const sim::ScenarioRun run = recorder_test::Load(text, entry.path().string());
        EXPECT_EQ(withoutWords(recorder_test::Record()), withoutWords(text)) << name;
        sim::Reset();
    }
    EXPECT_GE(found, 1u);
}

// Random worlds: every oddity the differential test builds (strings missing or malformed, hubs
// rejecting requests, unreadable addresses, unopenable controllers, shuffled class orders).
class RandomWorldRoundTrip : public ::testing::TestWithParam<sim::InterfacePathForm> {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_P(RandomWorldRoundTrip, RecordsAndEventsSurviveAndTheRecordingIsStable) {
    const char* seedText = std::getenv("DEVWATCH_RECORD_SEED");
    const char* worldsText = std::getenv("DEVWATCH_RECORD_WORLDS");
    const std::uint32_t first = seedText ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 0)) : 1u;
    const std::uint32_t worlds = worldsText ? static_cast<std::uint32_t>(std::strtoul(worldsText, nullptr, 0)) : 150u;
    for (std::uint32_t seed = first; seed < first + worlds; ++seed) {
        sim::Reset();
        sim::SetInterfacePathForm(GetParam());
        differential::WorldBuilder world(seed);
        world.Build();
        dw::discovery::ForgetWhatReadsRemember();
        const Outcome original = recorder_test::StartOnMachine();
        ExpectRoundTrip(original, "world seed " + std::to_string(seed) +
                                      " (DEVWATCH_RECORD_SEED=" + std::to_string(seed) + " DEVWATCH_RECORD_WORLDS=1)");
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPathForms, RandomWorldRoundTrip, ::testing::ValuesIn(sim::kInterfacePathForms),
                         [](const auto& row) { return std::string(sim::InterfacePathFormName(row.param)); });

}  // namespace
