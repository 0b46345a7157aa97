// The simulator's C interface: bad scenario files are refused with a message naming the file,
// the JSON location and the fault, and leave the machine exactly as it was; plugs, unplugs,
// the timeline, rewinding and the error buffer behave as documented.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_sim.h"
#include "platform/device_setup.h"
#include "platform/sim/scenario/c_interface.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"

namespace {

const std::string kBadDir = DWMON_TEST_SOURCE_DIR "/bad_scenarios/";
const std::string kExamples = DWMON_EXAMPLES_DIR "/scenarios/";

struct BadCase {
    std::string file;
    std::string message;
    std::string path;                                         // a path to load instead of the file
    std::vector<std::pair<std::string, std::size_t>> pieces;  // the text of a file written for the test
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.file; }

std::vector<BadCase> BadCases() {
    std::ifstream in(kBadDir + "cases.json");
    const nlohmann::json table = nlohmann::json::parse(in);
    std::vector<BadCase> cases;
    for (const auto& c : table.at("cases")) {
        BadCase one{c.at("file"), c.at("message"), c.value("path", std::string()), {}};
        for (const auto& piece : c.value("generate", nlohmann::json::array()))
            one.pieces.emplace_back(piece.at(0).get<std::string>(), piece.at(1).get<std::size_t>());
        cases.push_back(std::move(one));
    }
    return cases;
}

// Where the case's file is: its path, a file written from its pieces, or the file of the folder.
std::string BadCasePath(const BadCase& c) {
    if (!c.path.empty()) return c.path;
    if (c.pieces.empty()) return kBadDir + c.file;
    const std::string path = ::testing::TempDir() + c.file;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [piece, times] : c.pieces)
        for (std::size_t i = 0; i < times; ++i) out << piece;
    return path;
}

// The machine as a set of lines (node handles left out: a replugged device gets a new one).
std::vector<std::string> Tree() {
    std::istringstream in(std::regex_replace(dw::sim::DumpTree(), std::regex("\\[[0-9]+\\]"), "[]"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Loaded {
    std::vector<std::string> tree;
    std::int32_t position;
    std::int32_t length;
    std::uint32_t codePage;
};

Loaded Snapshot() { return {Tree(), DWSIM_TimelinePosition(), DWSIM_TimelineLength(), DWSIM_AnsiCodePage()}; }

void ExpectSame(const Loaded& a, const Loaded& b) {
    EXPECT_EQ(a.tree, b.tree);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.codePage, b.codePage);
}

class SimInterface : public ::testing::Test {
protected:
    void TearDown() override { DWSIM_Reset(); }

    // Loads a scenario that must be good, and runs its first step (so a position is kept).
    void LoadGood(const std::string& name, int steps = 0) {
        char error[512];
        ASSERT_EQ(DWSIM_LoadScenarioFile((kExamples + name).c_str(), error, sizeof error), DWSIM_OK) << error;
        EXPECT_STREQ(error, "");
        for (int i = 0; i < steps; ++i) ASSERT_EQ(DWSIM_Step(error, sizeof error), 1) << error;
    }
};

class BadScenario : public SimInterface, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadScenario, IsRefusedWithItsMessageAndNothingApplied) {
    LoadGood("serial_ports.json", 1);  // the adapter is plugged by the first step
    const Loaded before = Snapshot();
    ASSERT_EQ(before.position, 1);

    const std::string path = BadCasePath(GetParam());
    struct Cleanup {
        std::string written;
        ~Cleanup() {
            if (!written.empty()) std::filesystem::remove(written);
        }
    } cleanup{GetParam().pieces.empty() ? std::string() : path};
    char error[2048];
    EXPECT_EQ(DWSIM_LoadScenarioFile(path.c_str(), error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(std::string(error), path + ": " + GetParam().message);
    ExpectSame(Snapshot(), before);

    // The same text given directly is named by the name given with it (a directory or a device
    // has no text of its own).
    if (!std::filesystem::is_regular_file(path)) return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(DWSIM_LoadScenarioText(text.str().c_str(), "inline.json", error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(std::string(error), "inline.json: " + GetParam().message);
    ExpectSame(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Files, BadScenario, ::testing::ValuesIn(BadCases()), [](const auto& param) {
    std::string name = param.param.file.substr(0, param.param.file.find('.'));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

TEST_F(SimInterface, UnreadableFileIsRefusedByName) {
    LoadGood("desk.json");
    const Loaded before = Snapshot();
    char error[512];
    const std::string path = kBadDir + "no such file.json";
    EXPECT_EQ(DWSIM_LoadScenarioFile(path.c_str(), error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(std::string(error), path + ": cannot open the file");
    EXPECT_EQ(DWSIM_LoadScenarioText(nullptr, "x.json", error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(std::string(error), "x.json: no scenario text");
    ExpectSame(Snapshot(), before);
}

TEST_F(SimInterface, EveryExampleScenarioLoads) {
    for (const char* name : {"desk.json", "dock.json", "serial_ports.json", "faults.json"}) {
        SCOPED_TRACE(name);
        LoadGood(name);
        EXPECT_GT(DWSIM_TimelineLength(), 0);
        EXPECT_EQ(DWSIM_TimelinePosition(), 0);
    }
}

TEST_F(SimInterface, TheDocumentedCompleteExampleLoadsAndRuns) {
    std::ifstream in(DWMON_DOCS_DIR "/scenarios.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const std::size_t start = doc.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = doc.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    const std::string example = doc.substr(start + 8, end - start - 8);
    char error[1024];
    ASSERT_EQ(DWSIM_LoadScenarioText(example.c_str(), "scenarios.md", error, sizeof error), DWSIM_OK) << error;
    // Its waits are short enough to run it whole.
    EXPECT_EQ(DWSIM_RunTimeline(error, sizeof error), DWSIM_TimelineLength()) << error;
}

TEST_F(SimInterface, RefusedPlugsAndUnplugsChangeNothing) {
    LoadGood("desk.json");
    const Loaded before = Snapshot();
    struct Case {
        bool plug;
        const char* device;
        const char* port;
        const char* message;
    };
    const Case cases[] = {
        {true, "printer", nullptr, "unknown device id 'printer'"},
        {true, "keyboard", nullptr, "cannot plug 'keyboard': device 'keyboard' is already plugged (at hub:1)"},
        {true, "stick", "hub:9", "cannot plug 'stick': port 9 is beyond the 4 ports of hub 'hub'"},
        {true, "stick", "hub:1", "cannot plug 'stick': port hub:1 is already taken by 'keyboard'"},
        {true, "stick", "mouse:1", "cannot plug 'stick': 'mouse' is not a hub"},
        {true, "stick", "hub-1", "bad port \"hub-1\""},
        {true, "com1", nullptr, "cannot plug 'com1': device 'com1' is already plugged"},
        {false, "stick", nullptr, "cannot unplug 'stick': device 'stick' is not plugged"},
        {false, "nothing", nullptr, "unknown device id 'nothing'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        char error[512];
        const std::int32_t result =
            c.plug ? DWSIM_Plug(c.device, c.port, error, sizeof error) : DWSIM_Unplug(c.device, error, sizeof error);
        EXPECT_EQ(result, DWSIM_FAILED);
        EXPECT_NE(std::string(error).find(c.message), std::string::npos) << error;
        ExpectSame(Snapshot(), before);
    }
    // A device outside the USB tree takes no port.
    LoadGood("serial_ports.json");
    const Loaded nodes = Snapshot();
    char error[512];
    EXPECT_EQ(DWSIM_Plug("com4", "ehci:1", error, sizeof error), DWSIM_FAILED);
    EXPECT_NE(std::string(error).find("device 'com4' is outside the USB tree and takes no port"), std::string::npos)
        << error;
    ExpectSame(Snapshot(), nodes);
}

TEST_F(SimInterface, PlugAndUnplugByIdMoveDevicesAndHubsTakeTheirDevicesAlong) {
    LoadGood("desk.json");
    char error[512];
    const std::size_t start = dw::sim::InterfacesOf(dw::sim::RootNode()).size();

    ASSERT_EQ(DWSIM_Plug("stick", "hub:4", error, sizeof error), DWSIM_OK) << error;
    EXPECT_NE(dw::sim::FindNode("USB\\VID_0781&PID_5581\\4C530001230517117482"), dw::sim::kNoNode);
    ASSERT_EQ(DWSIM_Unplug("hub", error, sizeof error), DWSIM_OK) << error;
    EXPECT_EQ(dw::sim::FindNode("USB\\VID_0781&PID_5581\\4C530001230517117482"), dw::sim::kNoNode);
    // The ports of a hub that is away take nothing new; a device on it can be taken off it.
    EXPECT_EQ(DWSIM_Plug("serial", "hub:3", error, sizeof error), DWSIM_FAILED);
    EXPECT_NE(std::string(error).find("already plugged"), std::string::npos) << error;
    DWSIM_Unplug("serial", error, sizeof error);
    EXPECT_EQ(DWSIM_Plug("serial", "hub:3", error, sizeof error), DWSIM_FAILED);
    EXPECT_NE(std::string(error).find("hub 'hub' is not plugged"), std::string::npos) << error;
    const std::vector<std::string> away = Tree();
    ASSERT_EQ(DWSIM_Unplug("keyboard", error, sizeof error), DWSIM_OK) << error;
    EXPECT_EQ(Tree(), away);
    ASSERT_EQ(DWSIM_Plug("hub", nullptr, error, sizeof error), DWSIM_OK) << error;
    // The hub came back with mouse and stick, not with the keyboard taken off it.
    EXPECT_NE(dw::sim::FindNode("USB\\VID_0781&PID_5581\\4C530001230517117482"), dw::sim::kNoNode);
    EXPECT_EQ(dw::sim::FindNode("USB\\VID_046D&PID_C31C\\6&8E43B8F1&0&1"), dw::sim::kNoNode);
    EXPECT_NE(dw::sim::FindNode("USB\\VID_046D&PID_C077\\6&8E43B8F1&0&2"), dw::sim::kNoNode);
    // Keyboard (USB + HID) and serial adapter (USB + COM) gone, stick (USB) added.
    EXPECT_EQ(dw::sim::InterfacesOf(dw::sim::RootNode()).size(), start - 4 + 1);
}

TEST_F(SimInterface, RewindReturnsEveryDeviceToItsPlaceAtLoad) {
    LoadGood("dock.json");
    const std::vector<std::string> atLoad = Tree();
    char error[512];
    // Run every step (its waits are short), with a move of its own on top.
    ASSERT_EQ(DWSIM_RunTimeline(error, sizeof error), DWSIM_TimelineLength()) << error;
    ASSERT_EQ(DWSIM_Unplug("keyboard", error, sizeof error), DWSIM_OK) << error;
    ASSERT_EQ(DWSIM_Plug("keyboard", "dock-inner:7", error, sizeof error), DWSIM_OK) << error;
    EXPECT_NE(Tree(), atLoad);

    ASSERT_EQ(DWSIM_RewindTimeline(error, sizeof error), DWSIM_OK) << error;
    EXPECT_EQ(Tree(), atLoad);
    EXPECT_EQ(DWSIM_TimelinePosition(), 0);
    // And the timeline runs again from the start.
    EXPECT_EQ(DWSIM_RunTimeline(error, sizeof error), DWSIM_TimelineLength()) << error;
    EXPECT_EQ(DWSIM_Step(error, sizeof error), 0);
}

TEST_F(SimInterface, StopTimelineEndsAWaitInProgress) {
    char error[512];
    ASSERT_EQ(
        DWSIM_LoadScenarioText(R"({"timeline": [{"wait": 3600000}, {"wait": 0}]})", "long.json", error, sizeof error),
        DWSIM_OK)
        << error;
    auto step = std::async(std::launch::async, [] { return DWSIM_RunTimeline(nullptr, 0); });
    // A stop only ends a wait that has begun: repeat it until the run returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (step.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        DWSIM_StopTimeline();
    ASSERT_EQ(step.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(step.get(), 1);  // the stopped wait counts; the run ends after it
    EXPECT_EQ(DWSIM_TimelinePosition(), 1);
}

TEST_F(SimInterface, ErrorBufferIsCutToFitAndNeverOverrun) {
    const std::string message = "tiny.json: (top level): expected a scenario (an object), got an array";
    struct Case {
        std::int32_t size;
        std::string expected;
    };
    const Case cases[] = {{1, ""}, {11, message.substr(0, 10)}, {512, message}};
    for (const Case& c : cases) {
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, '#');
        EXPECT_EQ(DWSIM_LoadScenarioText("[]", "tiny.json", buffer.data(), c.size), DWSIM_FAILED);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
    }
    // No buffer at all is fine, and a cut never splits a UTF-8 character.
    EXPECT_EQ(DWSIM_LoadScenarioText("[]", "tiny.json", nullptr, 100), DWSIM_FAILED);
    char small[9];
    EXPECT_EQ(DWSIM_LoadScenarioText("[]", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", small, sizeof small), DWSIM_FAILED);
    EXPECT_STREQ(small, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    char smaller[8];
    EXPECT_EQ(DWSIM_LoadScenarioText("[]", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", smaller, sizeof smaller), DWSIM_FAILED);
    EXPECT_STREQ(smaller, "\xc3\xa9\xc3\xa9\xc3\xa9");
}

// The library watches, and its watcher is slow: every listing of an interface class costs it
// 300 ms, while the machine would give up on a window after 50 ms.
class SlowWatcher : public SimInterface {
protected:
    void SetUp() override {
        LoadGood("desk.json");
        DW_Init();
        dw::sim::SetDeviceChangeTimeout(std::chrono::milliseconds(50));
        for (dw::sim::Op op : {dw::sim::Op::SetupDiGetClassDevsA, dw::sim::Op::SetupDiGetClassDevsW})
            dw::sim::SetOpCost(op, std::chrono::milliseconds(300));
    }
    void TearDown() override {
        dw::sim::ClearCosts();
        DW_Uninit();
        dw::sim::SetDeviceChangeTimeout(dw::sim::kDefaultDeviceChangeTimeout);
        dw::sim::SetWatcherWait(dw::sim::kDefaultWatcherWait);
        SimInterface::TearDown();
    }

    static bool Listed(const std::string& instanceId) {
        std::vector<UsbInfo> infos(64);
        std::int32_t total = 0;
        const std::int32_t copied = DW_UsbInfoList(infos.data(), static_cast<std::int32_t>(infos.size()), &total);
        for (std::int32_t i = 0; i < copied; ++i)
            if (instanceId == infos[static_cast<std::size_t>(i)].instanceId) return true;
        return false;
    }
};

const char kStick[] = "USB\\VID_0781&PID_5581\\4C530001230517117482";

TEST_F(SlowWatcher, PlugsAndUnplugsReturnOnceTheWatcherHasHandledThem) {
    char error[512];
    ASSERT_EQ(DWSIM_Plug("stick", "hub:4", error, sizeof error), DWSIM_OK) << error;
    EXPECT_TRUE(Listed(kStick)) << "the library knows of the stick when the plug returns";
    ASSERT_EQ(DWSIM_Unplug("stick", error, sizeof error), DWSIM_OK) << error;
    EXPECT_FALSE(Listed(kStick)) << "the library knows the stick is gone when the unplug returns";
}

TEST_F(SlowWatcher, APlugTheWatcherDoesNotHandleInTimeFailsSayingSo) {
    dw::sim::SetWatcherWait(std::chrono::milliseconds(50));
    char error[512];
    EXPECT_EQ(DWSIM_Plug("stick", "hub:4", error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(std::string(error),
              "plugging 'stick': the library's watcher did not handle 1 of 1 device-change messages within 50 ms; "
              "the change is made, but the library may have missed it");
    EXPECT_NE(dw::sim::FindNode(kStick), dw::sim::kNoNode) << "the stick is plugged all the same";
}

TEST_F(SimInterface, MessagesAreOneLineOfValidUtf8) {
    // Bytes that are not UTF-8 and controls (C0 and C1) are escaped; other characters stay.
    struct Case {
        const char* source;
        const char* shown;
    };
    const Case cases[] = {
        {"caf\xc3\xa9.json", "caf\xc3\xa9.json"},
        {"bad\xff\xfe.json", "bad\\xFF\\xFE.json"},
        {"cut\xe2\x82.json", "cut\\xE2\\x82.json"},
        {"overlong\xc0\xaf.json", "overlong\\xC0\\xAF.json"},
        {"surrogate\xed\xa0\x80.json", "surrogate\\xED\\xA0\\x80.json"},
        {"csi\xc2\x9b"
         "2J.json",
         "csi\\u009B2J.json"},
        {"line\nbreak\x1b.json", "line\\nbreak\\x1B.json"},
    };
    for (const Case& c : cases) {
        char error[512];
        EXPECT_EQ(DWSIM_LoadScenarioText("[]", c.source, error, sizeof error), DWSIM_FAILED);
        EXPECT_EQ(std::string(error),
                  std::string(c.shown) + ": (top level): expected a scenario (an object), got an array");
    }
}

// What a start and an arrival cost, by kind of call, as the host sees it; each kind is the
// machine's own count of its calls.
TEST_F(SimInterface, CountsThePlatformCallsOfAStartAndAnArrivalByKind) {
    namespace sim = dw::sim;
    const auto counts = [] {
        std::vector<std::uint64_t> k;
        for (std::int32_t kind = DWSIM_CALLS_ALL; kind <= DWSIM_CALLS_OPENS; ++kind) k.push_back(DWSIM_CallCount(kind));
        return k;
    };
    const std::vector<std::uint64_t> none(6, 0);
    LoadGood("desk.json");
    EXPECT_EQ(counts(), none) << "a load starts the counts at 0";

    DW_Init();
    const std::vector<std::uint64_t> start = counts();
    std::uint64_t setup = 0, configManager = 0;
    for (const auto& [name, count] : sim::CallCounts()) {
        if (name.rfind("SetupDi", 0) == 0) setup += count;
        if (name.rfind("CM_", 0) == 0) configManager += count;
    }
    const std::uint64_t strings = sim::IoctlCount(dw::platform::IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION);
    EXPECT_EQ(start[DWSIM_CALLS_ALL], sim::TotalCalls());
    EXPECT_EQ(start[DWSIM_CALLS_SETUP], setup);
    EXPECT_EQ(start[DWSIM_CALLS_CONFIG_MANAGER], configManager);
    EXPECT_EQ(start[DWSIM_CALLS_HUB_REQUESTS], sim::CallCount(sim::Op::DeviceIoControl) - strings);
    EXPECT_EQ(start[DWSIM_CALLS_STRING_REQUESTS], strings);
    EXPECT_EQ(start[DWSIM_CALLS_OPENS], sim::CallCount(sim::Op::CreateFileW) + sim::CallCount(sim::Op::CreateFileA));
    std::uint64_t kinds = 0;
    for (std::int32_t kind = DWSIM_CALLS_SETUP; kind <= DWSIM_CALLS_OPENS; ++kind) {
        EXPECT_GT(start[static_cast<std::size_t>(kind)], 0u) << "kind " << kind;
        kinds += start[static_cast<std::size_t>(kind)];
    }
    EXPECT_GE(start[DWSIM_CALLS_ALL], kinds);

    DWSIM_ResetCallCounts();
    EXPECT_EQ(counts(), none);
    char error[512];
    ASSERT_EQ(DWSIM_Plug("stick", "hub:4", error, sizeof error), DWSIM_OK) << error;
    DW_Uninit();  // the watcher has handled the arrival: its calls are all counted
    const std::vector<std::uint64_t> arrival = counts();
    EXPECT_GT(arrival[DWSIM_CALLS_SETUP], 0u);
    EXPECT_GT(arrival[DWSIM_CALLS_STRING_REQUESTS], 0u) << "the arrival reads the stick's strings";
    EXPECT_LT(arrival[DWSIM_CALLS_ALL], start[DWSIM_CALLS_ALL]) << "one arrival costs less than the start";

    for (const std::int32_t unknown : {-1, 6, 1000}) EXPECT_EQ(DWSIM_CallCount(unknown), 0u) << unknown;
    LoadGood("desk.json");
    EXPECT_EQ(counts(), none) << "a load starts them again";
}

TEST_F(SimInterface, WithoutAScenarioTheTimelineIsEmptyAndPlugsFail) {
    DWSIM_Reset();
    char error[512];
    EXPECT_EQ(DWSIM_Step(error, sizeof error), 0);
    EXPECT_EQ(DWSIM_RunTimeline(error, sizeof error), 0);
    EXPECT_EQ(DWSIM_TimelineLength(), 0);
    EXPECT_EQ(DWSIM_Plug("stick", nullptr, error, sizeof error), DWSIM_FAILED);
    EXPECT_STREQ(error, "no scenario is loaded");
    EXPECT_EQ(DWSIM_RewindTimeline(error, sizeof error), DWSIM_FAILED);
    EXPECT_EQ(DWSIM_AnsiCodePage(), 1252u);
}

}  // namespace
