// The simulated device tree: Windows-like identifiers and paths, tree, address and hub
// position in agreement, notifications on plug and unplug, device order, set snapshots, and
// two enumerations at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/interface_change.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;

// The world of the library's own examples: a hub on root port 2, a composite camera with HID
// and capture functions on its port 3, a USB serial device on root port 4, an ACPI COM1.
struct World {
    sim::ControllerRef hc;
    // Node identifiers double as device instances: the tests pass them straight to the CM_ calls
    // and compare them with DevInst.
    sim::NodeId hub, camera, serial, acpi;
};

// The world on the machine as it is, the serial device's serial number given.
World Populate(const std::string& serialNumber) {
    // Nothing is reset here, so a caller can put machine settings in place between its own Reset
    // and this call, as the path form test does. Port 1 of the root hub and port 1 of the hub stay
    // free, because later tests plug devices there.
    World w{};
    w.hc = sim::AddHostController();
    w.hub = sim::AddHub(sim::Port(w.hc.rootHub, 2), sim::Hub(4));
    // The numbers given to the functions come back in the identifiers, 0 as MI_00 and 2 as MI_02.
    // The order of the two calls matters too: the form test takes child 0 as the HID function and
    // child 1 as the capture function.
    w.camera = sim::AddDevice(sim::Port(w.hub, 3), sim::UsbDevice(0x046D, 0x0825)
                                                       .InstanceId("6&1A2B3C4D&0&3")
                                                       .Strings("Logitech", "Webcam", "")
                                                       .HidFunction(0)
                                                       .CaptureFunction(2));
    w.serial = sim::AddDevice(sim::Port(w.hc.rootHub, 4),
                              sim::UsbDevice(0x2341, 0x0043).Strings("Arduino", "Uno", serialNumber).Serial("COM7"));
    // Added after the serial device, and the device order test relies on it: it expects the COM
    // port set to list serial first and this node second.
    w.acpi = sim::AddNode(sim::AcpiSerialPort(1));
    return w;
}

// Starts from an empty machine, so calling it again gives one world and not two on top of each
// other.
World Build() {
    sim::Reset();
    return Populate("75633313");
}

// Zero bytes are kept, so the result is as long as the buffer; SetupProperty cuts it at the first
// zero.
std::string Narrow(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A property as SetupDi returns it, read through a class set of the node's interface.
std::string SetupProperty(sim::NodeId node, const GUID& cls, DWORD code) {
    // The set holds present nodes with an interface of this class. A node outside it is never
    // matched below and gives "<absent>", the same answer as a node that lacks the property.
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    std::string out = "<absent>";
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        if (d.DevInst != node) continue;
        // One byte more than the call is told about: at most 1023 of the 1024 bytes can be
        // written, so the last stays zero and ends the string.
        std::vector<BYTE> buffer(1024, 0);
        if (SetupDiGetDeviceRegistryPropertyA(set, &d, code, nullptr, buffer.data(), 1023, nullptr))
            out = Narrow(buffer).c_str();
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// Reads the whole list in one call. A failed read gives an empty list, just as a node without
// compatible identifiers does.
std::vector<std::string> CompatibleIds(sim::NodeId node) {
    char buffer[512] = {};
    ULONG length = sizeof buffer;
    std::vector<std::string> out;
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_COMPATIBLEIDS, nullptr, buffer, &length, 0) != CR_SUCCESS)
        return out;
    // The property is a run of zero-terminated strings closed by an empty one. With "A", 0, "BC",
    // 0, 0 the pointer goes from 0 to 2 to 5, finds a zero there and stops after two strings.
    for (const char* p = buffer; *p != 0; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
}

// Gives each test its own freshly built world. Tests that must change a setting before the nodes
// exist cannot use it, which is why the path form test has a fixture of its own.
class SimWorld : public ::testing::Test {
protected:
    void SetUp() override { w_ = Build(); }
    void TearDown() override {
        // A listener may hold references to locals of the test body, which are gone by now, so it
        // is removed before the machine is touched again.
        sim::SetInterfaceChangeListener(nullptr);
        sim::Reset();
    }
    World w_;
};

// The identifiers, SetupDi paths and notification paths of one world in each interface-path
// form. A given instance ("6&1A2B3C4D&0&3") is reported as given; a serial number keeps its
// case in the reported path; the notification carries the part before the GUID in upper case.
struct FormRow {
    // Set on the machine before the nodes are added. It changes the reported paths below but not
    // the notification paths, which the test therefore spells out once for both rows.
    sim::InterfacePathForm form;
    const char* cameraPath;
    const char* serialPath;
    const char* acpiPath;
};

// A path is the device identifier with its backslashes turned into '#', between the "\\?\" prefix
// and the interface class GUID. The rows differ only in the case of the part before the GUID,
// which is lower case in both.
const FormRow kFormRows[] = {
    {sim::InterfacePathForm::AsReported,
     "\\\\?\\USB#VID_046D&PID_0825#6&1A2B3C4D&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     "\\\\?\\USB#VID_2341&PID_0043#75633313ab#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
     "\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"},
    {sim::InterfacePathForm::LowerCase,
     "\\\\?\\usb#vid_046d&pid_0825#6&1a2b3c4d&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
     "\\\\?\\usb#vid_2341&pid_0043#75633313ab#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
     "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"},
};

// Has no SetUp that builds a world, because the form comes from the row and must be set first.
class SimWorldForm : public ::testing::TestWithParam<FormRow> {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_P(SimWorldForm, IdentifiersAndPathsHaveWindowsFormAndCase) {
    const FormRow& row = GetParam();
    // The order counts: reset, then the form, then the nodes, so that the whole world is built
    // under the form being tested.
    sim::Reset();
    sim::SetInterfacePathForm(row.form);
    // A serial number with lower-case letters, which the instance identifier keeps as it is.
    const World w = Populate("75633313ab");

    // Children come in the order the functions were declared. The HID interface sits one level
    // further down, on the collection below the HID function, while the capture interface is on
    // the function itself.
    const sim::NodeId hidFunction = sim::ChildrenOf(w.camera).at(0);
    const sim::NodeId hidCollection = sim::ChildrenOf(hidFunction).at(0);
    const sim::NodeId captureFunction = sim::ChildrenOf(w.camera).at(1);
    // A null id means that only the presence of the interface is checked in the loop; the two
    // function rows use this, and their identifiers are compared by prefix afterwards.
    struct Expect {
        sim::NodeId node;
        GUID cls;
        const char* id;
        const char* path;
        const char* notification;
    };
    // The serial number 75633313ab shows the three spellings: the device identifier and the
    // notification path are expected with 75633313AB, the reported path with 75633313ab.
    const Expect expected[] = {
        {w.camera, GUID_DEVINTERFACE_USB_DEVICE, "USB\\VID_046D&PID_0825\\6&1A2B3C4D&0&3", row.cameraPath,
         "\\\\?\\USB#VID_046D&PID_0825#6&1A2B3C4D&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
        {w.serial, GUID_DEVINTERFACE_COMPORT, "USB\\VID_2341&PID_0043\\75633313AB", row.serialPath,
         "\\\\?\\USB#VID_2341&PID_0043#75633313AB#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"},
        {w.acpi, GUID_DEVINTERFACE_COMPORT, "ACPI\\PNP0501\\1", row.acpiPath,
         "\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"},
        {captureFunction, KSCATEGORY_CAPTURE, nullptr, nullptr, nullptr},
        {hidCollection, GUID_DEVINTERFACE_HID, nullptr, nullptr, nullptr},
    };
    for (const auto& e : expected) {
        const auto found = sim::InterfacesOf(e.node, e.cls);
        // Must stop the test, not just record a failure, since found[0] is read below.
        ASSERT_FALSE(found.empty()) << sim::DeviceIdOf(e.node);
        if (e.id == nullptr) continue;
        EXPECT_EQ(sim::DeviceIdOf(e.node), e.id);
        EXPECT_EQ(found[0].path, e.path);
        EXPECT_EQ(found[0].notificationPath, e.notification);
    }
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The instance part after the prefix is left unchecked.
    EXPECT_EQ(sim::DeviceIdOf(captureFunction).rfind("USB\\VID_046D&PID_0825&MI_02\\", 0), 0u);
    EXPECT_EQ(sim::DeviceIdOf(hidCollection).rfind("HID\\VID_046D&PID_0825&MI_00\\", 0), 0u);
    // The last 7 characters are the backslash and the six letters of "global": a capture path
    // carries this reference string after its GUID.
    EXPECT_EQ(sim::InterfacesOf(captureFunction, KSCATEGORY_CAPTURE)[0].path.substr(
                  sim::InterfacesOf(captureFunction, KSCATEGORY_CAPTURE)[0].path.size() - 7),
              "\\global");
    EXPECT_EQ(SetupProperty(w.serial, GUID_DEVINTERFACE_COMPORT, SPDRP_FRIENDLYNAME), "USB Serial Device (COM7)");
    EXPECT_EQ(SetupProperty(w.acpi, GUID_DEVINTERFACE_COMPORT, SPDRP_FRIENDLYNAME), "Communications Port (COM1)");
    // The friendly name was read through the same class above, so the node is known to be in the
    // set and "<absent>" here means that the property itself is missing.
    EXPECT_EQ(SetupProperty(w.serial, GUID_DEVINTERFACE_COMPORT, SPDRP_DEVTYPE), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(BothForms, SimWorldForm, ::testing::ValuesIn(kFormRows),
                         [](const ::testing::TestParamInfo<FormRow>& row) {
                             // The test framework wants unique names of letters, digits and
                             // underscores here, so the form's name has to keep to that.
                             return std::string(sim::InterfacePathFormName(row.param.form));
                         });

TEST_F(SimWorld, TreeAddressAndHubPositionAgree) {
    // Every node on a port: its parent is that hub, its address is the port number, and the
    // hub's connection request on that port reports the node's vendor.
    std::vector<sim::NodeId> pending{sim::RootNode()};
    int onPorts = 0;
    // Walks the tree from the root with the vector as a stack. Visiting order does not matter,
    // because each node checks its own children and its own port.
    while (!pending.empty()) {
        const sim::NodeId node = pending.back();
        pending.pop_back();
        for (sim::NodeId c : sim::ChildrenOf(node)) {
            DEVINST parent = 0;
            ASSERT_EQ(CM_Get_Parent(&parent, c, 0), CR_SUCCESS);
            EXPECT_EQ(parent, node);
            pending.push_back(c);
        }
        const auto port = sim::PortOf(node);
        // Nodes that hang on no port, such as the root, the ACPI port and the functions of the
        // camera, take part only in the parent check above.
        if (!port) continue;
        ++onPorts;
        EXPECT_EQ(sim::ParentOf(node), port->hub);
        ULONG address = 0;
        ULONG length = sizeof address;
        ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_ADDRESS, nullptr, &address, &length, 0), CR_SUCCESS);
        EXPECT_EQ(address, port->port);
        const std::string name = "\\\\.\\" + sim::HubNameOf(port->hub);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        BYTE info[365] = {};
        // One buffer serves as input and output: the port number goes in at the front and the
        // answer is written over it.
        info[0] = static_cast<BYTE>(port->port);
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info, sizeof info, info,
                                    sizeof info, &returned, nullptr));
        CloseHandle(h);
        const std::string id = sim::DeviceIdOf(node);
        char vid[5];
        // The vendor arrives low byte first, so the two bytes are printed in reverse: 6D 04
        // becomes "046D". Four digits and the terminator fill the 5 characters.
        std::snprintf(vid, sizeof vid, "%02X%02X", info[13], info[12]);
        // "USB\VID_" is 8 characters long, so the vendor's four digits start at index 8.
        EXPECT_EQ(id.substr(8, 4), vid) << id;
    }
    // The hub, the camera and the serial device. Without this count the loop would also pass if no
    // node reported a port.
    EXPECT_EQ(onPorts, 3);
    // The composite device marks its functions; hubs never do.
    const auto composite = CompatibleIds(w_.camera);
    EXPECT_NE(std::find(composite.begin(), composite.end(), "USB\\COMPOSITE"), composite.end());
    const auto hub = CompatibleIds(w_.hub);
    EXPECT_EQ(std::find(hub.begin(), hub.end(), "USB\\COMPOSITE"), hub.end());
    DEVINST parent = 0;
    // The root is the one node the walk never sees as a child; asking for its parent has to fail.
    EXPECT_NE(CM_Get_Parent(&parent, sim::RootNode(), 0), CR_SUCCESS);
}

TEST_F(SimWorld, PlugAndUnplugNotifyEachInterfaceWithNoLockHeld) {
    struct Seen {
        bool arrival;
        std::string path;
        bool listed;  // a fresh set of the class lists an interface with this path
    };
    std::vector<Seen> seen;
    // Runs inside Plug and Unplug: the test reads the results right after those calls return,
    // without waiting.
    sim::SetInterfaceChangeListener([&](const sim::InterfaceChange& change) {
        // Calls into the machine: they would fail at once if the machine's lock were held.
        HDEVINFO set =
            SetupDiGetClassDevsW(&change.interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        const std::string path(change.path.begin(), change.path.end());
        bool listed = false;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &change.interfaceClass, i, &iface); ++i) {
            std::vector<char> buffer(512, 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
            // The size of the structure's fixed part, as SetupDi demands, not of the buffer; the
            // 512 bytes are passed separately in the call.
            detail->cbSize = kInterfaceDetailFixedSize;
            if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, 512, nullptr, nullptr)) {
                std::string p = detail->DevicePath;
                // Reported and notified paths may differ in case, so both are raised to upper case
                // before comparing. The cast keeps toupper defined for characters that are
                // negative as char.
                for (auto& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                std::string q = path;
                for (auto& ch : q) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                listed = listed || p == q;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        seen.push_back(Seen{change.arrival, path, listed});
    });

    // The device's own interface is announced first, and "77" is the last part of its path before
    // the GUID. The two functions add one interface each, which makes three.
    const sim::NodeId plugged = sim::Plug(
        sim::Port(w_.hub, 1), sim::UsbDevice(0x1234, 0x5678).InstanceId("77").SerialFunction(0, "COM9").HidFunction(1));
    ASSERT_EQ(seen.size(), 3u);  // USB device, COM port, HID collection
    // At arrival the interface is already listed when the listener runs; at removal, further down,
    // it is already gone. Code that enumerates from inside a notification depends on both.
    for (const auto& s : seen) {
        EXPECT_TRUE(s.arrival);
        EXPECT_TRUE(s.listed) << s.path;
    }
    EXPECT_EQ(seen[0].path, "\\\\?\\USB#VID_1234&PID_5678#77#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

    seen.clear();
    sim::Unplug(plugged);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) {
        EXPECT_FALSE(s.arrival);
        EXPECT_FALSE(s.listed) << s.path;
    }
    EXPECT_FALSE(sim::NodeExists(plugged));

    // Building silently tells nobody; unplugging a hub takes its devices along.
    seen.clear();
    // Port 1 is free again after the unplug above. This device has no functions, so it brings a
    // single interface into the count below.
    sim::AddDevice(sim::Port(w_.hub, 1), sim::UsbDevice(0x1234, 0x5678));
    EXPECT_TRUE(seen.empty());
    sim::Unplug(w_.hub);
    // The camera accounts for three of the five: its own interface, the HID collection and the
    // capture function.
    EXPECT_EQ(seen.size(), 1u + 1u + 1u + 1u + 1u);  // hub, new device, camera, HID collection, capture
    EXPECT_FALSE(sim::NodeExists(w_.camera));
}

TEST_F(SimWorld, DeviceOrderIsTheTestsAndSetsAreSnapshots) {
    // Opens a new set at each call, so it shows the machine as it is at that moment.
    auto listed = [] {
        std::vector<DEVINST> out;
        HDEVINFO set =
            SetupDiGetClassDevsA(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) out.push_back(d.DevInst);
        SetupDiDestroyDeviceInfoList(set);
        return out;
    };
    EXPECT_EQ(listed(), (std::vector<DEVINST>{w_.serial, w_.acpi}));
    // Naming one node is enough: it moves to the front and the node left out follows it.
    sim::SetDeviceOrder({w_.acpi});
    EXPECT_EQ(listed(), (std::vector<DEVINST>{w_.acpi, w_.serial}));
    // The node is marked absent, not unplugged; it drops out because the set asks for present
    // devices.
    sim::SetPresent(w_.acpi, false);
    EXPECT_EQ(listed(), (std::vector<DEVINST>{w_.serial}));

    // Taken while the serial device is still there. With the ACPI port absent it is the only
    // entry, so index 0 below must be that device.
    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    sim::Unplug(w_.serial);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // The set still yields the entry and its instance identifier after the unplug. Properties and
    // the parent are looked up in the live tree, so those two fail, each with its own "no such
    // device" code.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &d));
    char id[200];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &d, id, sizeof id, nullptr));
    BYTE buffer[64];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_CLASS, nullptr, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, d.DevInst, 0), CR_NO_SUCH_DEVNODE);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimWorld, TwoEnumerationsRunAtOnceWhileDevicesComeAndGo) {
    std::atomic<bool> stop{false};
    // Returns its verdict instead of asserting, so the checks are made on the test's own thread
    // once both runs have ended.
    auto enumerate = [&stop] {
        int rounds = 0;
        bool consistent = true;
        // Goes on until told to stop and for at least 50 rounds. If stop is set after 10 rounds,
        // 40 more follow, so a thread that starts late still does its share.
        while (!stop.load() || rounds < 50) {
            HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
            SP_DEVINFO_DATA d{};
            d.cbSize = sizeof d;
            DWORD n = 0;
            for (; SetupDiEnumDeviceInfo(set, n, &d); ++n) {
                char id[200];
                DEVINST parent = 0;
                // The results are ignored on purpose: the device may be unplugged between the
                // enumeration and these calls, so either outcome is valid.
                SetupDiGetDeviceInstanceIdA(set, &d, id, sizeof id, nullptr);
                CM_Get_Parent(&parent, d.DevInst, 0);
            }
            // A set is taken whole, so a plug or unplug under way may show the extra device or
            // not, but never some other count. The hub is not in this class.
            consistent = consistent && (n == 2 || n == 3);  // camera, serial (+ the plugged one)
            SetupDiDestroyDeviceInfoList(set);
            ++rounds;
        }
        return consistent;
    };
    // The launch policy is needed: a deferred task would not run beside the loop below, and
    // wait_for would never report it ready.
    auto a = std::async(std::launch::async, enumerate);
    auto b = std::async(std::launch::async, enumerate);
    for (int i = 0; i < 50; ++i) sim::Unplug(sim::Plug(sim::Port(w_.hc.rootHub, 1), sim::UsbDevice(0x1111, 0x2222)));
    // Has to come before the waits, since neither thread ends without it.
    stop.store(true);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // Checked after both results are in, when no thread can still hold a set open. A missing
    // destroy call in either loop would show here.
    EXPECT_EQ(sim::OpenSetCount(), 0u);
}

}  // namespace
