// Plugging and unplugging devices of the simulated machine at run time: every registered window
// hears one arrival per new interface once the nodes exist, and one removal per interface once
// they are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "test_thread.h"

namespace dw::sim::testing {
namespace {

constexpr const WCHAR* kClass = u"Test.PlugClass";

struct Heard {
    WPARAM event = 0;
    GUID interfaceClass{};
    std::string path;
    bool interfaceListed = false;  // the machine listed an interface with this path when it came
};

CheckedMutex g_heardLock;
std::vector<Heard> g_heard;

std::string NameOf(const std::vector<BYTE>& header) {
    std::string name;
    for (std::size_t at = 28; at + 1 < header.size(); at += 2) {
        auto unit = static_cast<char16_t>(header[at] | header[at + 1] << 8);
        if (unit == 0) break;
        name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return name;
}

// Looks at the machine from inside the procedure, while the plugging thread waits.
LRESULT WatchingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && lParam != 0) {
        std::vector<BYTE> header = HeaderBytes(lParam);
        Heard heard;
        heard.event = wParam;
        DEV_BROADCAST_DEVICEINTERFACE_W view{};
        std::memcpy(&view, header.data(), sizeof view);
        heard.interfaceClass = view.dbcc_classguid;
        heard.path = NameOf(header);
        for (const InterfaceInfo& info : InterfacesOf(RootNode()))
            heard.interfaceListed = heard.interfaceListed || info.notificationPath == heard.path;
        std::lock_guard<CheckedMutex> guard(g_heardLock);
        g_heard.push_back(heard);
    }
    return RecordingProc(window, message, wParam, lParam);
}

std::vector<Heard> TakeHeard() {
    std::lock_guard<CheckedMutex> guard(g_heardLock);
    std::vector<Heard> heard;
    heard.swap(g_heard);
    return heard;
}

struct PlugCase {
    const char* label;
    UsbDeviceSpec device;
    std::size_t interfaces;
};

class PlugFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        ResetWindowManager();
        Log().Clear();
        TakeHeard();
        controller_ = AddHostController();
        ASSERT_NE(RegisterTestClass(kClass, WatchingProc), 0);
    }
    void TearDown() override {
        ResetWindowManager();
        Reset();
    }

    static HDEVNOTIFY Register(HWND window) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    }

    ControllerRef controller_;
};

class PlugTest : public PlugFixture, public ::testing::WithParamInterface<PlugCase> {};

TEST_P(PlugTest, ArrivalsComeAfterTheNodesAndRemovalsAfterTheyAreGone) {
    const PlugCase& c = GetParam();
    WindowThread watcher(kClass);
    ASSERT_NE(Register(watcher.window()), nullptr);

    NodeId device = Plug(Port(controller_.rootHub, 1), c.device);
    std::vector<InterfaceInfo> interfaces = InterfacesOf(device);
    ASSERT_EQ(interfaces.size(), c.interfaces);

    std::vector<Heard> arrivals = TakeHeard();
    ASSERT_EQ(arrivals.size(), interfaces.size()) << "one arrival per interface";
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        EXPECT_EQ(arrivals[i].event, DBT_DEVICEARRIVAL);
        EXPECT_EQ(arrivals[i].path, interfaces[i].notificationPath) << "in creation order";
        EXPECT_EQ(arrivals[i].interfaceClass, interfaces[i].classGuid);
        EXPECT_TRUE(arrivals[i].interfaceListed) << arrivals[i].path << " arrived before its node existed";
    }

    Unplug(device);
    EXPECT_FALSE(NodeExists(device));
    std::vector<Heard> removals = TakeHeard();
    ASSERT_EQ(removals.size(), interfaces.size()) << "one removal per interface";
    for (const Heard& removal : removals) {
        EXPECT_EQ(removal.event, DBT_DEVICEREMOVECOMPLETE);
        EXPECT_FALSE(removal.interfaceListed) << removal.path << " removed while its node still existed";
    }
    std::vector<std::string> removedPaths;
    for (const Heard& removal : removals) removedPaths.push_back(removal.path);
    for (const InterfaceInfo& info : interfaces)
        EXPECT_NE(std::find(removedPaths.begin(), removedPaths.end(), info.notificationPath), removedPaths.end())
            << info.notificationPath << " went without a removal";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PlugTest,
    ::testing::Values(PlugCase{"plainUsb", UsbDevice(0x1234, 0x0001).Strings("Maker", "Thing", "SN1"), 1},
                      PlugCase{"hid", UsbDevice(0x046D, 0xC52B).Hid(), 2},
                      PlugCase{"serial", UsbDevice(0x2341, 0x0043).Serial("COM7"), 2},
                      PlugCase{"capture", UsbDevice(0x046D, 0x0825).Capture(), 2},
                      PlugCase{"compositeHidAndCapture", UsbDevice(0x046D, 0x0826).HidFunction(0).CaptureFunction(2),
                               3},
                      PlugCase{"hidWithoutUsbInterface", UsbDevice(0x0001, 0x0002).Hid().NoUsbDeviceInterface(), 1}),
    [](const ::testing::TestParamInfo<PlugCase>& p) { return std::string(p.param.label); });

TEST_F(PlugFixture, WorldBuildingAndRemovingSendNothing) {
    WindowThread watcher(kClass);
    ASSERT_NE(Register(watcher.window()), nullptr);
    NodeId device = AddDevice(Port(controller_.rootHub, 2), UsbDevice(0x1111, 0x2222).Hid());
    Remove(device);
    EXPECT_TRUE(TakeHeard().empty());
    EXPECT_EQ(GetWindowManagerStats().deviceChangeSent, 0u);
}

TEST_F(PlugFixture, AnUnregisteredWindowHearsNothing) {
    WindowThread watcher(kClass);
    HDEVNOTIFY registration = Register(watcher.window());
    ASSERT_NE(registration, nullptr);
    ASSERT_EQ(UnregisterDeviceNotification(registration), TRUE);
    Unplug(Plug(Port(controller_.rootHub, 3), UsbDevice(0x1111, 0x3333)));
    EXPECT_TRUE(TakeHeard().empty());
}

}  // namespace
}  // namespace dw::sim::testing
