// The example machines rebuilt from public reports of real Windows machines: the records the
// library gives for them are the ones the reports show (identifiers, interface paths, strings,
// port paths), and the simulated machine answers as the report's machine did (location
// information, driver keys, further interfaces). docs/simulator.md names the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devwatch.h"
#include "devwatch_sim.h"
#include "platform/device_setup.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;
using dw::platform::DWORD;

const std::string kExamples = DWMON_EXAMPLES_DIR "/scenarios/";

// What one record of the report shows.
struct ReportRecord {
    std::int32_t type;
    std::uint16_t vendorId;
    std::uint16_t productId;
    const char* manufacturer;
    const char* product;
    const char* serialNumber;
    const char* interfacePath;
    const char* instanceId;
    const char* portPath;
    const char* hubPath;
};

// What a node of the report's machine shows besides the records: its location information
// and driver key, and the interface paths it exposes.
struct ReportNode {
    const char* deviceId;
    const char* location;  // nullptr: not shown in the report
    const char* driver;
    std::vector<std::string> paths;
};

struct ReportMachine {
    const char* name;
    const char* file;
    std::vector<ReportRecord> records;  // in the order DW_Init reports them
    std::vector<ReportNode> nodes;
};

const ReportMachine kMachines[] = {
    {"SamsungPhone",
     "samsung_phone.json",
     {{UsbDevice, 0x04E8, 0x6860, "", "", "07fe860c",
       "\\\\?\\USB#VID_04E8&PID_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       "USB\\VID_04E8&PID_6860\\07FE860C", "4", ""}},
     {{"USB\\VID_04E8&PID_6860\\07FE860C",
       "Port_#0004.Hub_#0001",
       "{36fc9e60-c465-11cf-8056-444553540000}\\0025",
       {"\\\\?\\USB#VID_04E8&PID_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        "\\\\?\\USB#VID_04E8&PID_6860#07fe860c#{c9c19988-aeba-4731-aad6-db79968703c6}"}}}},
    {"SonixCamera",
     "sonix_camera.json",
     {{UsbDevice, 0x0C45, 0x6340, "Sonix Technology Co., Ltd.", "USB 2.0 Camera", "",
       "\\\\?\\USB#VID_0C45&PID_6340#6&23b05760&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
       "USB\\VID_0C45&PID_6340\\6&23B05760&0&1", "1", ""},
      {CaptureDevice, 0x0C45, 0x6340, "Sonix Technology Co., Ltd.", "USB 2.0 Camera", "",
       "\\\\?\\USB#VID_0C45&PID_6340&MI_00#7&271f85bf&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
       "USB\\VID_0C45&PID_6340&MI_00\\7&271F85BF&0&0000", "1", ""},
      {CaptureDevice, 0x0C45, 0x6340, "Sonix Technology Co., Ltd.", "USB 2.0 Camera", "",
       "\\\\?\\USB#VID_0C45&PID_6340&MI_02#7&271f85bf&0&0002#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
       "USB\\VID_0C45&PID_6340&MI_02\\7&271F85BF&0&0002", "1", ""}},
     {{"USB\\VID_0C45&PID_6340\\6&23B05760&0&1",
       "Port_#0001.Hub_#0001",
       "{36fc9e60-c465-11cf-8056-444553540000}\\0087",
       {"\\\\?\\USB#VID_0C45&PID_6340#6&23b05760&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}},
      {"USB\\VID_0C45&PID_6340&MI_00\\7&271F85BF&0&0000",
       nullptr,
       "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}\\0005",
       {"\\\\?\\USB#VID_0C45&PID_6340&MI_00#7&271f85bf&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"}},
      {"USB\\VID_0C45&PID_6340&MI_02\\7&271F85BF&0&0002",
       nullptr,
       "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0008",
       {"\\\\?\\USB#VID_0C45&PID_6340&MI_02#7&271f85bf&0&0002#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"}}}},
};

// Every notification, for the test to wait on.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UsbInfo> records;
};
Heard& Recording() {
    static Heard heard;
    return heard;
}
void Record(std::int32_t event, UsbInfo* info) {
    if (event != Arrived) return;
    std::lock_guard<std::mutex> lock(Recording().mutex);
    Recording().records.push_back(*info);
    Recording().changed.notify_all();
}

std::string NodeProperty(sim::NodeId node, DWORD spdrp) {
    char buffer[512] = {};
    dw::platform::ULONG length = sizeof buffer - 1;
    if (dw::platform::CM_Get_DevNode_Registry_PropertyA(node, spdrp + 1, nullptr, buffer, &length, 0) !=
        dw::platform::CR_SUCCESS)
        return "<absent>";
    return buffer;
}

class ReportMachineTest : public ::testing::TestWithParam<ReportMachine> {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(Recording().mutex);
        Recording().records.clear();
    }
    void TearDown() override {
        DW_Uninit();
        DW_UnregisterNotification(Record);
        DWSIM_Reset();
    }
};

TEST_P(ReportMachineTest, RecordsAreTheOnesTheReportShows) {
    const ReportMachine& machine = GetParam();
    char error[512];
    ASSERT_EQ(DWSIM_LoadScenarioFile((kExamples + machine.file).c_str(), error, sizeof error), DWSIM_OK) << error;

    for (const ReportNode& n : machine.nodes) {
        const sim::NodeId node = sim::FindNode(n.deviceId);
        ASSERT_NE(node, sim::kNoNode) << n.deviceId;
        EXPECT_EQ(sim::DeviceIdOf(node), n.deviceId) << "the identifier's case";
        if (n.location != nullptr) {
            EXPECT_EQ(NodeProperty(node, sim::SPDRP_LOCATION_INFORMATION), n.location) << n.deviceId;
        }
        EXPECT_EQ(NodeProperty(node, dw::platform::SPDRP_DRIVER), n.driver) << n.deviceId;
        std::vector<std::string> paths;
        for (const sim::InterfaceInfo& i : sim::InterfacesOf(node))
            if (i.node == node) paths.push_back(i.path);
        EXPECT_EQ(paths, n.paths) << n.deviceId;
    }

    DW_RegisterNotification(Record);
    DW_Init();
    std::unique_lock<std::mutex> lock(Recording().mutex);
    ASSERT_TRUE(Recording().changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return Recording().records.size() >= machine.records.size(); }));
    const std::vector<UsbInfo> got = Recording().records;
    lock.unlock();
    ASSERT_EQ(got.size(), machine.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const ReportRecord& want = machine.records[i];
        const UsbInfo& info = got[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + want.interfacePath);
        EXPECT_EQ(info.type, want.type);
        EXPECT_EQ(info.vendorId, want.vendorId);
        EXPECT_EQ(info.productId, want.productId);
        EXPECT_STREQ(info.manufacturer, want.manufacturer);
        EXPECT_STREQ(info.product, want.product);
        EXPECT_STREQ(info.serialNumber, want.serialNumber);
        EXPECT_STREQ(info.interfacePath, want.interfacePath);
        EXPECT_STREQ(info.instanceId, want.instanceId);
        EXPECT_STREQ(info.portPath, want.portPath);
        EXPECT_STREQ(info.hubPath, want.hubPath);
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportMachineTest, ::testing::ValuesIn(kMachines),
                         [](const ::testing::TestParamInfo<ReportMachine>& p) { return std::string(p.param.name); });

}  // namespace
