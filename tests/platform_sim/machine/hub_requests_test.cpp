// The bytes the simulated controller and hubs answer for each hub request, against bytes
// written out by hand from the published layouts (packed, little-endian).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;
using Bytes = std::vector<BYTE>;

enum class Target { Controller, RootHub, Hub };

struct RequestCase {
    const char* name;
    Target target;
    DWORD code;
    Bytes input;
    DWORD outSize;
    Bytes expected;  // the whole answer; its size is the returned count
};

// Zero bytes to pad a hand-written answer.
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kHubDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0xE3,
                                    0x05, 0x10, 0x06, 0x60, 0x06, 0x00, 0x02, 0x00, 0x01};
const Bytes kCameraDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6D,
                                       0x04, 0x25, 0x08, 0x10, 0x00, 0x01, 0x02, 0x00, 0x01};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

const RequestCase kCases[] = {
    {"RootHubNameSixByteBufferGivesActualLengthAndFirstUnit",
     Target::Controller,
     IOCTL_USB_GET_ROOT_HUB_NAME,
     {},
     6,
     {0x0A, 0x00, 0x00, 0x00, 'R', 0x00}},
    {"RootHubNameWholeWithTerminator",
     Target::Controller,
     IOCTL_USB_GET_ROOT_HUB_NAME,
     {},
     64,
     {0x0A, 0x00, 0x00, 0x00, 'R', 0x00, 'H', 0x00, 0x00, 0x00}},
    {"NodeInformationOfFourPortHub", Target::Hub, IOCTL_USB_GET_NODE_INFORMATION, Zeros(76), 76,
     Cat({{0x00, 0x00, 0x00, 0x00,  // NodeType UsbHub
           0x09, 0x29, 0x04,        // bDescriptorLength, bDescriptorType, bNumberOfPorts
           0xA9, 0x00,              // wHubCharacteristics
           0x32, 0x64,              // bPowerOnToPowerGood, bHubControlCurrent
           0x00, 0xFF},             // DeviceRemovable, PortPwrCtrlMask
          Zeros(62),
          {0x00}})},  // HubIsBusPowered
    {"NodeInformationOfRootHub", Target::RootHub, IOCTL_USB_GET_NODE_INFORMATION, Zeros(76), 76,
     Cat({{0x00, 0x00, 0x00, 0x00, 0x09, 0x29, 0x04, 0x12, 0x00, 0x0A, 0x00, 0x00, 0xFF}, Zeros(62), {0x00}})},
    {"ConnectionInformationExOfDeviceWithOnePipe", Target::Hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
     Cat({{0x03, 0x00, 0x00, 0x00}, Zeros(361)}), 365,
     Cat({{0x03, 0x00, 0x00, 0x00},
          kCameraDeviceDescriptor,
          {0x01,                                                                  // CurrentConfigurationValue
           0x02,                                                                  // Speed: high
           0x00,                                                                  // DeviceIsHub
           0x02, 0x00,                                                            // DeviceAddress
           0x01, 0x00, 0x00, 0x00,                                                // NumberOfOpenPipes
           0x01, 0x00, 0x00, 0x00,                                                // ConnectionStatus: connected
           0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}})},  // one pipe
    {"ConnectionInformationOldFormHasLowSpeedFlag", Target::Hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION,
     Cat({{0x03, 0x00, 0x00, 0x00}, Zeros(361)}), 365,
     Cat({{0x03, 0x00, 0x00, 0x00}, kCameraDeviceDescriptor, {0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,
                                                              0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x05, 0x82,
                                                              0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}})},
    {"ConnectionInformationExOfHubSetsDeviceIsHub", Target::RootHub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
     Cat({{0x02, 0x00, 0x00, 0x00}, Zeros(361)}), 365,
     Cat({{0x02, 0x00, 0x00, 0x00}, kHubDeviceDescriptor, {0x01, 0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00,
                                                           0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81,
                                                           0x03, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00}})},
    {"ConnectionInformationExOfEmptyPort", Target::Hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
     Cat({{0x01, 0x00, 0x00, 0x00}, Zeros(361)}), 365, Cat({{0x01, 0x00, 0x00, 0x00}, Zeros(31)})},
    {"ConnectionInformationPipesCutToBuffer", Target::Hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
     Cat({{0x03, 0x00, 0x00, 0x00}, Zeros(36)}), 40,
     Cat({{0x03, 0x00, 0x00, 0x00},
          kCameraDeviceDescriptor,
          {0x01, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}})},
    {"ConnectionNameTenByteBufferGivesActualLength",
     Target::RootHub,
     IOCTL_USB_GET_NODE_CONNECTION_NAME,
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     10,
     {0x02, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 'H', 0x00}},
    {"ConnectionNameWhole",
     Target::RootHub,
     IOCTL_USB_GET_NODE_CONNECTION_NAME,
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     18,
     {0x02, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 'H', 0x00, 'U', 0x00, 'B', 0x00, '2', 0x00, 0x00, 0x00}},
    {"ConnectionNameOfPortWithoutHub",
     Target::Hub,
     IOCTL_USB_GET_NODE_CONNECTION_NAME,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     10,
     {0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"LanguageList",
     Target::Hub,
     IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00}, Zeros(255)}),
     267,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x06, 0x03, 0x07, 0x04, 0x09, 0x04}},
    {"ProductString",
     Target::Hub,
     IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00}, Zeros(255)}),
     267,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04,
      0xFF, 0x00, 0x08, 0x03, 'C',  0x00, 'a',  0x00, 'm',  0x00}},
    {"StringInSecondLanguage",
     Target::Hub,
     IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x07, 0x04, 0xFF, 0x00}, Zeros(255)}),
     267,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x07, 0x04,
      0xFF, 0x00, 0x08, 0x03, 'K',  0x00, 'a',  0x00, 'm',  0x00}},
    {"StringCutToWLength",
     Target::Hub,
     IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04, 0x04, 0x00}, Zeros(255)}),
     267,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04, 0x04, 0x00, 0x08, 0x03, 'C', 0x00}},
    {"StringCutToOutputBuffer",
     Target::Hub,
     IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00}, Zeros(255)}),
     15,
     {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00, 0x08, 0x03, 'C'}},
    {"DeviceDescriptor", Target::Hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, Zeros(255)}), 267,
     Cat({{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, kCameraDeviceDescriptor})},
};

class HubRequestTest : public ::testing::TestWithParam<RequestCase> {
protected:
    void SetUp() override {
        sim::Reset();
        sim::HostControllerSpec hcSpec;
        hcSpec.RootHubName("RH").Ports(4);
        hc_ = sim::AddHostController(hcSpec);
        hub_ = sim::AddHub(sim::Port(hc_.rootHub, 2), sim::Hub(4).Name("HUB2"));
        sim::AddDevice(sim::Port(hub_, 3), sim::UsbDevice(0x046D, 0x0825)
                                               .Ids(0x046D, 0x0825, 0x0010)
                                               .Languages({0x0407, 0x0409})
                                               .Strings("Maker", "Cam", "")
                                               .String(0x0407, 2, "Kam")
                                               .Pipe(sim::PipeSpec{0x82, 0x02, 512, 0, 0}));
    }
    void TearDown() override { sim::Reset(); }

    HANDLE Open(Target target) {
        if (target == Target::Controller) {
            const std::string path = sim::InterfacePathOf(hc_.controller, GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
            std::u16string wide(path.begin(), path.end());
            return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        const std::string name = "\\\\.\\" + sim::HubNameOf(target == Target::RootHub ? hc_.rootHub : hub_);
        return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    sim::ControllerRef hc_;
    sim::NodeId hub_ = sim::kNoNode;
};

TEST_P(HubRequestTest, AnswersPublishedBytes) {
    const RequestCase& c = GetParam();
    HANDLE h = Open(c.target);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // The caller's buffer serves both directions, as the hub requests are used.
    Bytes buffer(std::max<std::size_t>(c.outSize, c.input.size()), 0xCC);
    std::copy(c.input.begin(), c.input.end(), buffer.begin());
    DWORD returned = 0xFFFF;
    ASSERT_TRUE(DeviceIoControl(h, c.code, c.input.empty() ? nullptr : buffer.data(),
                                static_cast<DWORD>(c.input.size()), buffer.data(), c.outSize, &returned, nullptr))
        << GetLastError();
    ASSERT_EQ(returned, c.expected.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + returned), c.expected);
    EXPECT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Sim, HubRequestTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RequestCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
