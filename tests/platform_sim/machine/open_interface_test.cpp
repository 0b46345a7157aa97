// One interface opened by its path on the simulated SetupDi, as Windows answers: an empty list
// from SetupDiCreateDeviceInfoList, SetupDiOpenDeviceInterfaceW by the path in any letter case
// (or by the path the notifications carry), the opened interface's detail, device record and
// properties through that list; an interface whose device has gone is inactive; an unknown path
// fails. And a class set restricted to one device by its instance identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The narrow detail of an interface of set, and its device record.
std::string DetailPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA* device = nullptr) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
    std::vector<unsigned char> buffer(required, 0);
    const DWORD fixed = kInterfaceDetailFixedSize;
    std::memcpy(buffer.data(), &fixed, sizeof fixed);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &iface,
                                          reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data()), required,
                                          nullptr, device))
        return "(no detail)";
    return std::string(reinterpret_cast<const char*>(buffer.data()) + 4);
}

class SimOpenInterface : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        const sim::ControllerRef hc = sim::AddHostController();
        camera =
            sim::AddDevice(sim::Port(hc.rootHub, 1),
                           sim::UsbDevice(0x046D, 0x0825).Strings("Logitech", "Webcam", "CAM1").Capture("Webcam C270"));
        path = sim::InterfacePathOf(camera, KSCATEGORY_CAPTURE);
        set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        SetupDiDestroyDeviceInfoList(set);
        EXPECT_EQ(sim::OpenSetCount(), 0u);
        sim::Reset();
    }

    BOOL Open(const std::string& name, SP_DEVICE_INTERFACE_DATA* iface) {
        const std::u16string wide = Wide(name);
        return SetupDiOpenDeviceInterfaceW(set, wide.c_str(), 0, iface);
    }

    sim::NodeId camera = sim::kNoNode;
    std::string path;
    HDEVINFO set = INVALID_HANDLE_VALUE;
};

TEST_F(SimOpenInterface, OpensTheInterfaceByItsPathInAnyCaseWithItsDeviceAndProperties) {
    const sim::InterfaceInfo info = sim::InterfacesOf(camera, KSCATEGORY_CAPTURE).at(0);
    for (const std::string& name : {path, Upper(path), info.notificationPath}) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        ASSERT_TRUE(Open(name, &iface)) << name;
        EXPECT_EQ(iface.Flags, SPINT_ACTIVE) << name;
        EXPECT_TRUE(iface.InterfaceClassGuid == KSCATEGORY_CAPTURE) << name;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        EXPECT_EQ(DetailPath(set, iface, &device), path) << "the detail gives the path as SetupDi keeps it";
        EXPECT_EQ(device.DevInst, camera);
        char friendly[256] = {};
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                      reinterpret_cast<BYTE*>(friendly), sizeof friendly - 1, nullptr));
        EXPECT_STREQ(friendly, "Webcam C270");
        char id[256] = {};
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id - 1, nullptr));
        EXPECT_EQ(id, sim::DeviceIdOf(camera));
    }
    // Opened three times, the device and its interface are in the list once.
    SP_DEVINFO_DATA second{};
    second.cbSize = sizeof second;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &second));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // No interface record is needed to open.
    EXPECT_TRUE(Open(path, nullptr));
}

TEST_F(SimOpenInterface, RefusesWhatIsNotThereAndKeepsAGoneDeviceInactive) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    EXPECT_FALSE(Open(path + "x", &iface));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVICE_INTERFACE);
    iface.cbSize = 28;
    EXPECT_FALSE(Open(path, &iface));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    iface.cbSize = sizeof iface;
    EXPECT_FALSE(SetupDiOpenDeviceInterfaceW(reinterpret_cast<HDEVINFO>(0x1234), Wide(path).c_str(), 0, &iface));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A device that is no longer present keeps its interface, inactive.
    sim::SetPresent(camera, false);
    ASSERT_TRUE(Open(path, &iface));
    EXPECT_EQ(iface.Flags, 0u);
    // One that was unplugged takes its interfaces along.
    sim::SetPresent(camera, true);
    sim::Unplug(camera);
    EXPECT_FALSE(Open(path, &iface));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVICE_INTERFACE);
}

TEST_F(SimOpenInterface, AListOfOneSetupClassTakesOnlyItsDevices) {
    const HDEVINFO hidOnly = SetupDiCreateDeviceInfoList(&sim::kSetupClassHid, nullptr);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    EXPECT_FALSE(SetupDiOpenDeviceInterfaceW(hidOnly, Wide(path).c_str(), 0, &iface));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    SetupDiDestroyDeviceInfoList(hidOnly);
    const HDEVINFO cameras = SetupDiCreateDeviceInfoList(&sim::kSetupClassCamera, nullptr);
    EXPECT_TRUE(SetupDiOpenDeviceInterfaceW(cameras, Wide(path).c_str(), 0, &iface));
    SetupDiDestroyDeviceInfoList(cameras);
}

TEST_F(SimOpenInterface, AClassSetOfOneDeviceByItsInstanceIdentifier) {
    // A second camera, whose set must not be the first one's.
    const sim::NodeId other =
        sim::AddDevice(sim::Port(sim::ParentOf(camera), 2),
                       sim::UsbDevice(0x046D, 0x0826).Strings("Logitech", "Other", "CAM2").Capture());
    const std::string id = sim::DeviceIdOf(other);
    const HDEVINFO own =
        SetupDiGetClassDevsA(&KSCATEGORY_CAPTURE, id.c_str(), nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(own, 0, &device));
    EXPECT_EQ(device.DevInst, other);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(own, 1, &device));
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(own, nullptr, &KSCATEGORY_CAPTURE, 0, &iface));
    EXPECT_EQ(DetailPath(own, iface), sim::InterfacePathOf(other, KSCATEGORY_CAPTURE));
    SetupDiDestroyDeviceInfoList(own);
    // An enumerator still takes all its devices.
    const HDEVINFO usb =
        SetupDiGetClassDevsA(&KSCATEGORY_CAPTURE, "USB", nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(SetupDiEnumDeviceInfo(usb, 1, &device));
    SetupDiDestroyDeviceInfoList(usb);
}

}  // namespace
