// The forms the simulated machine gives identifiers, paths and properties, as real Windows
// machines show them (docs/simulator.md names the reports): instance identifiers in upper case
// beside paths that keep the reported case, the serial number read in US English, 32-bit
// instance hashes, hub numbers in location information, HID top-level collections, hubs with
// their hub interface only, and the interface-path form as a setting of the machine.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/scenario/scenario.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;

// The configuration manager numbers properties one above SetupDi, hence the + 1. Any failure of
// the call reads as "<absent>", not just a missing property.
std::string Location(sim::NodeId node) {
    char buffer[256] = {};
    // One byte less than the zeroed array, so the text ends in a NUL even if the call fills all
    // the room it is given.
    ULONG length = sizeof buffer - 1;
    if (CM_Get_DevNode_Registry_PropertyA(node, sim::SPDRP_LOCATION_INFORMATION + 1, nullptr, buffer, &length, 0) !=
        CR_SUCCESS)
        return "<absent>";
    return buffer;
}

// The instance part of an identifier: what follows its last backslash.
std::string InstanceOf(const std::string& id) { return id.substr(id.rfind('\\') + 1); }

// Gives each test a fresh machine with one host controller, and clears it afterwards so that
// neither devices nor settings reach the next test.
class SimWindowsForms : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        hc_ = sim::AddHostController();
    }
    void TearDown() override { sim::Reset(); }
    sim::ControllerRef hc_;
};

// A device's serial number is its instance, upper-cased in the identifier and kept as the
// device sends it in the reported path; a generated instance is upper case in the identifier
// and lower case in the reported path.
struct CaseRow {
    const char* name;
    const char* serial;  // empty: none
    // The form set before the device is added; it affects the expected path but not the expected
    // identifier.
    sim::InterfacePathForm form;
    const char* id;
    const char* path;
};

// The first two rows differ only in the form: the identifier stays 07FE860C while the rest of the
// path changes case. The third has capitals and small letters in one serial, so a path built from
// the upper-cased identifier, or lower-cased as a whole, would be caught.
const CaseRow kCaseRows[] = {
    {"LowerCaseSerialAsReported", "07fe860c", sim::InterfacePathForm::AsReported, "USB\\VID_04E8&PID_6860\\07FE860C",
     "\\\\?\\USB#VID_04E8&PID_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
    {"LowerCaseSerialLowerCase", "07fe860c", sim::InterfacePathForm::LowerCase, "USB\\VID_04E8&PID_6860\\07FE860C",
     "\\\\?\\usb#vid_04e8&pid_6860#07fe860c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
    {"MixedCaseSerialAsReported", "A50285bi", sim::InterfacePathForm::AsReported, "USB\\VID_04E8&PID_6860\\A50285BI",
     "\\\\?\\USB#VID_04E8&PID_6860#A50285bi#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
};

// Has no SetUp, because the test must choose the path form before it adds the first controller.
class InstanceCaseTest : public ::testing::TestWithParam<CaseRow> {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_P(InstanceCaseTest, IdentifierIsUpperCaseAndThePathAsTheFormHasIt) {
    const CaseRow& row = GetParam();
    // The order matters: Reset puts the form back to its default, so the form is set after it, and
    // a device's path takes the form in force when it is added, so the devices come last.
    sim::Reset();
    sim::SetInterfacePathForm(row.form);
    const sim::ControllerRef hc = sim::AddHostController();
    const sim::NodeId phone =
        sim::AddDevice(sim::Port(hc.rootHub, 4), sim::UsbDevice(0x04E8, 0x6860).Strings("", "", row.serial));
    EXPECT_EQ(sim::DeviceIdOf(phone), row.id);
    EXPECT_EQ(sim::InterfacePathOf(phone, GUID_DEVINTERFACE_USB_DEVICE), row.path);
}

INSTANTIATE_TEST_SUITE_P(Serials, InstanceCaseTest, ::testing::ValuesIn(kCaseRows),
                         [](const ::testing::TestParamInfo<CaseRow>& p) { return std::string(p.param.name); });

// The hash is not written out here. The test takes the instance from the identifier, lower-cases
// it and expects exactly that in the path, so it holds whatever hash is generated.
TEST_F(SimWindowsForms, GeneratedInstancesAreUpperCaseInTheIdentifierAndLowerCaseInTheReportedPath) {
    const sim::NodeId hub = sim::AddHub(sim::Port(hc_.rootHub, 1));
    const sim::NodeId dev = sim::AddDevice(sim::Port(hub, 2), sim::UsbDevice(0x1234, 0xABCD).Hid());
    const std::string id = sim::DeviceIdOf(dev);
    const std::string path = sim::InterfacePathOf(dev, GUID_DEVINTERFACE_USB_DEVICE);
    std::string lower = InstanceOf(id);
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // have.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(path, "\\\\?\\USB#VID_1234&PID_ABCD#" + lower + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // Guards the test itself: a hash of digits alone would look the same in both cases, and the
    // comparison above would prove nothing about case.
    EXPECT_NE(lower, InstanceOf(id)) << "the hash has letters in this world";
    // The HID child's instance: the device's prefix and the collection index.
    const sim::NodeId collection = sim::ChildrenOf(dev).at(0);
    // rfind with position 0 can match only at the start, so it serves as a prefix test. The
    // leading number is 7 here, against 6 for the instance of a device on an external hub.
    EXPECT_EQ(sim::DeviceIdOf(collection).rfind("HID\\VID_1234&PID_ABCD\\7&", 0), 0u) << sim::DeviceIdOf(collection);
    EXPECT_EQ(sim::DeviceIdOf(collection).substr(sim::DeviceIdOf(collection).size() - 7), "&0&0000");
}

// Windows reads the serial number in US English, and only from a device whose language list
// offers it; otherwise the instance is generated.
struct LanguageRow {
    const char* name;
    // The languages the device offers, in its order; this is separate from the strings it really
    // has, so the two can disagree.
    std::vector<WORD> languages;
    bool englishSerial;    // the serial string exists in 0x0409
    const char* instance;  // expected instance; nullptr: generated
};

// The second row shows that the position of English in the list does not matter. In the third the
// English string exists but is not offered, in the fourth it is offered but does not exist; both
// give a generated instance, never the German serial.
const LanguageRow kLanguageRows[] = {
    {"EnglishFirst", {0x0409, 0x0407}, true, "SN-EN"},
    {"EnglishSecond", {0x0407, 0x0409}, true, "SN-EN"},
    {"NoEnglishInTheList", {0x0407}, true, nullptr},
    {"NoEnglishString", {0x0407, 0x0409}, false, nullptr},
};

class SerialLanguageTest : public ::testing::TestWithParam<LanguageRow> {
protected:
    void TearDown() override { sim::Reset(); }
};

TEST_P(SerialLanguageTest, SerialNumberIsReadInUsEnglish) {
    const LanguageRow& row = GetParam();
    sim::Reset();
    const sim::ControllerRef hc = sim::AddHostController();
    // The serial number has string index 3, and its German text is there in every row. A reader
    // that took the first language, or fell back to another one, would therefore yield SN-DE and
    // be noticed.
    sim::UsbDeviceSpec desc =
        sim::UsbDevice(0x0403, 0x6001).Languages(row.languages).Indexes(0, 0, 3).String(0x0407, 3, "SN-DE");
    if (row.englishSerial) desc.String(0x0409, 3, "SN-EN");
    const std::string instance = InstanceOf(sim::DeviceIdOf(sim::AddDevice(sim::Port(hc.rootHub, 2), desc)));
    if (row.instance != nullptr) {
        EXPECT_EQ(instance, row.instance);
    } else {
        // A generated instance ends with the port number, and the device sits on port 2. SN-DE
        // would fail this check as well.
        EXPECT_EQ(instance.substr(instance.size() - 2), "&2") << instance;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SerialLanguageTest, ::testing::ValuesIn(kLanguageRows),
                         [](const ::testing::TestParamInfo<LanguageRow>& p) { return std::string(p.param.name); });

TEST_F(SimWindowsForms, GeneratedHashesHaveUpToEightHexDigitsWithoutLeadingZeros) {
    // Many hubs, each a parent whose prefix its devices share.
    std::set<std::size_t> lengths;
    // Four hubs with seven ports each give 28 identifiers. Devices on one hub share its hash, so
    // there are at most four different hashes among them.
    for (BYTE port = 1; port <= 4; ++port) {
        const sim::NodeId hub = sim::AddHub(sim::Port(hc_.rootHub, port), sim::Hub(7));
        for (BYTE p = 1; p <= 7; ++p) {
            const std::string id = sim::DeviceIdOf(sim::AddHub(sim::Port(hub, p), sim::Hub(1)));
            const std::string instance = InstanceOf(id);  // "6&<hash>&0&<port>"
            // Skips the one-digit number and its '&', then reads up to the next '&'. For
            // 6&1A2B3C4D&0&5 that separator is at index 10, which gives 10 - 2 = 8 digits.
            const std::string hash = instance.substr(2, instance.find('&', 2) - 2);
            EXPECT_NE(hash[0], '0') << id;
            for (char c : hash) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << id;
            lengths.insert(hash.size());
        }
    }
    // The set is ordered, so its last element is the greatest length. Requiring exactly 8 rules
    // out longer hashes and also a narrower one that never reaches eight digits.
    EXPECT_EQ(*lengths.rbegin(), 8u) << "hashes use 32 bits";
}

TEST_F(SimWindowsForms, LocationInformationNamesTheHubNumber) {
    // Root hub 1; a hub on it is hub 2, one on that hub 3; a second controller's root hub 4.
    const sim::NodeId first = sim::AddHub(sim::Port(hc_.rootHub, 3));
    const sim::NodeId second = sim::AddHub(sim::Port(first, 2));
    // Hub numbers are given in the order hubs are added, root hubs included, so moving this line
    // above the hubs would change the numbers expected below.
    const sim::ControllerRef other = sim::AddHostController();
    const sim::NodeId a = sim::AddDevice(sim::Port(hc_.rootHub, 1), sim::UsbDevice(1, 1));
    const sim::NodeId b = sim::AddDevice(sim::Port(first, 4), sim::UsbDevice(1, 2));
    const sim::NodeId c = sim::AddDevice(sim::Port(second, 1), sim::UsbDevice(1, 3));
    const sim::NodeId d = sim::AddDevice(sim::Port(other.rootHub, 2), sim::UsbDevice(1, 4));
    // A location names the port a node sits on and the number of the hub that has this port, not
    // the node's own number: the first hub is hub 2 but reads Hub_#0001.
    EXPECT_EQ(Location(first), "Port_#0003.Hub_#0001");
    EXPECT_EQ(Location(a), "Port_#0001.Hub_#0001");
    EXPECT_EQ(Location(b), "Port_#0004.Hub_#0002");
    EXPECT_EQ(Location(c), "Port_#0001.Hub_#0003");
    EXPECT_EQ(Location(d), "Port_#0002.Hub_#0004");
    // A number freed by a hub that went is the next hub's.
    sim::Unplug(second);
    // Takes the lowest free number, 3, although 4 is still in use; counting on would have given 5.
    const sim::NodeId again = sim::AddHub(sim::Port(first, 1));
    EXPECT_EQ(Location(sim::AddDevice(sim::Port(again, 1), sim::UsbDevice(1, 5))), "Port_#0001.Hub_#0003");
}

// The first of a node's location paths, "<absent>" when it has none, "<not a list>" when the
// property is not a multi-string.
std::string LocationPath(sim::NodeId node) {
    char buffer[512] = {};
    // Keeps two zero bytes beyond the room offered, enough to end both the last string and the
    // list.
    ULONG length = sizeof buffer - 2;
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_PATHS, &type, buffer, &length, 0) != CR_SUCCESS)
        return "<absent>";
    if (type != REG_MULTI_SZ) return "<not a list>";
    // The conversion to a string stops at the first NUL, which is what picks the first path out of
    // the list.
    return buffer;
}

TEST_F(SimWindowsForms, LocationPathsFollowTheTreeFromTheControllersPciPlace) {
    const sim::NodeId hub = sim::AddHub(sim::Port(hc_.rootHub, 3));
    const sim::NodeId composite =
        sim::AddDevice(sim::Port(hub, 2), sim::UsbDevice(0x046D, 0x0825).CaptureFunction(0).HidFunction(2));
    const sim::ControllerRef second = sim::AddHostController();
    sim::HostControllerSpec placed;
    placed.Location("PCIROOT(0)#PCI(0801)#PCI(0000)");
    const sim::ControllerRef third = sim::AddHostController(placed);
    const sim::NodeId onThird = sim::AddDevice(sim::Port(third.rootHub, 4), sim::UsbDevice(1, 2));
    sim::UsbDeviceSpec overridden = sim::UsbDevice(0x05E3, 0x0610);
    // Two paths are given so that the test shows which of them is used for the nodes below.
    overridden.Property(sim::SPDRP_LOCATION_PATHS, sim::PropertyValue::MultiString({"ELSEWHERE", "SECOND"}));
    const sim::NodeId moved = sim::AddHub(sim::Port(second.rootHub, 1), sim::Hub(4).Device(overridden));
    const sim::NodeId belowMoved = sim::AddDevice(sim::Port(moved, 3), sim::UsbDevice(1, 3));

    // Each step down the tree adds one element to the parent's path: USBROOT for the root hub, USB
    // with the port for a device, USBMI with the interface number for a function.
    EXPECT_EQ(LocationPath(hc_.controller), "PCIROOT(0)#PCI(1400)");
    EXPECT_EQ(LocationPath(hc_.rootHub), "PCIROOT(0)#PCI(1400)#USBROOT(0)");
    EXPECT_EQ(LocationPath(hub), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)");
    EXPECT_EQ(LocationPath(composite), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)");
    const std::vector<sim::NodeId> functions = sim::ChildrenOf(composite);
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(LocationPath(functions[0]), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)#USBMI(0)");
    EXPECT_EQ(LocationPath(functions[1]), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)#USBMI(2)");
    // Nodes below a function (a HID collection) have none.
    ASSERT_EQ(sim::ChildrenOf(functions[1]).size(), 1u);
    EXPECT_EQ(LocationPath(sim::ChildrenOf(functions[1])[0]), "<absent>");
    // Each controller has a PCI place of its own unless given one.
    EXPECT_EQ(LocationPath(second.rootHub), "PCIROOT(0)#PCI(1500)#USBROOT(0)");
    EXPECT_EQ(LocationPath(onThird), "PCIROOT(0)#PCI(0801)#PCI(0000)#USBROOT(0)#USB(4)");
    // A node whose paths are given passes its first one down.
    EXPECT_EQ(LocationPath(moved), "ELSEWHERE");
    EXPECT_EQ(LocationPath(belowMoved), "ELSEWHERE#USB(3)");
}

TEST_F(SimWindowsForms, ScenariosPlaceControllersAndGiveDevicesSpeedsByTheirUsbVersion) {
    // The raw string needs the delimiter json because the text contains a parenthesis followed by
    // a quote, which would end a plain one. Doubled backslashes are JSON escapes, so the
    // identifier is USB\OLD\1.
    const char* const text = R"json({
      "controllers": [ { "id": "a" }, { "id": "b", "location": "PCIROOT(1)#PCI(0D00)" } ],
      "devices": [
        { "id": "old", "port": "a:1", "deviceId": "USB\\OLD\\1", "descriptor": { "bcdUSB": "0x0110" } },
        { "id": "new", "port": "b:2", "deviceId": "USB\\NEW\\1" },
        { "id": "slow", "port": "b:4", "deviceId": "USB\\SLOW\\1", "speed": "low" },
        { "id": "moved", "port": "b:3", "deviceId": "USB\\MOVED\\1",
          "properties": { "locationPaths": ["SOMEWHERE"] } } ] })json";
    const sim::ScenarioRun run(sim::ParseScenario(text, "places.json"));
    // The first controller gets PCI(1400), the place the fixture's own controller had, so the run
    // starts from an emptied machine and does not add to the present one.
    EXPECT_EQ(LocationPath(sim::FindNode("USB\\OLD\\1")), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)");
    EXPECT_EQ(LocationPath(sim::FindNode("USB\\NEW\\1")), "PCIROOT(1)#PCI(0D00)#USBROOT(0)#USB(2)");
    EXPECT_EQ(LocationPath(sim::FindNode("USB\\MOVED\\1")), "SOMEWHERE");
    // Without a speed of its own a device connects at full speed before USB 2.0, else at high speed.
    const sim::Scenario& s = run.Definition();
    // Only "old" states a version, 0x0110, which is below 2.0 and gives full speed; "new" falls
    // back to high speed, and "slow" keeps the speed it names.
    EXPECT_EQ(s.devices[s.DeviceIndex("old")].Device().ConnectionSpeed(), sim::UsbSpeed::Full);
    EXPECT_EQ(s.devices[s.DeviceIndex("new")].Device().ConnectionSpeed(), sim::UsbSpeed::High);
    EXPECT_EQ(s.devices[s.DeviceIndex("slow")].Device().ConnectionSpeed(), sim::UsbSpeed::Low);
    // An empty location is an error when parsed; it does not count as leaving the field out.
    const char* const empty = R"json({ "controllers": [ { "id": "a", "location": "" } ] })json";
    EXPECT_THROW(sim::ParseScenario(empty, "empty.json"), sim::ScenarioError);
}

TEST_F(SimWindowsForms, HidInterfacesWithSeveralTopLevelCollectionsHaveOneNodeEach) {
    const sim::NodeId keyboard =
        sim::AddDevice(sim::Port(hc_.rootHub, 1), sim::UsbDevice(0x1C4F, 0x0002).HidFunction(0).HidFunction(1, 3));
    const sim::NodeId mi1 = sim::ChildrenOf(keyboard).at(1);
    const std::vector<sim::NodeId> collections = sim::ChildrenOf(mi1);
    ASSERT_EQ(collections.size(), 3u);
    // Drops the four digits of the collection index, leaving the part that all siblings must
    // share.
    const std::string prefix =
        InstanceOf(sim::DeviceIdOf(collections[0])).substr(0, InstanceOf(sim::DeviceIdOf(collections[0])).size() - 4);
    // Two countings run side by side: the COL number starts at 1, the index in the instance at 0,
    // so the first collection has COL01 and 0000. The identifier writes COL, the path Col. The
    // texts built here hold for up to nine collections.
    for (std::size_t i = 0; i < collections.size(); ++i) {
        const std::string id = sim::DeviceIdOf(collections[i]);
        const std::string col = "&COL0" + std::to_string(i + 1);
        EXPECT_EQ(id.rfind("HID\\VID_1C4F&PID_0002&MI_01" + col + "\\", 0), 0u) << id;
        EXPECT_EQ(InstanceOf(id), prefix + "000" + std::to_string(i)) << "one prefix, the collection index";
        const auto interfaces = sim::InterfacesOf(collections[i], GUID_DEVINTERFACE_HID);
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_NE(interfaces[0].path.find("&MI_01&Col0" + std::to_string(i + 1) + "#"), std::string::npos)
            << interfaces[0].path;
    }
    // A single collection keeps the plain form.
    const sim::NodeId mi0 = sim::ChildrenOf(keyboard).at(0);
    // The backslash directly after MI_00 shows that no COL part is present.
    EXPECT_EQ(sim::DeviceIdOf(sim::ChildrenOf(mi0).at(0)).rfind("HID\\VID_1C4F&PID_0002&MI_00\\", 0), 0u);
    // No collections at all is refused while the device is being described, before it reaches the
    // machine.
    EXPECT_THROW(sim::UsbDevice(1, 1).Hid(0), std::invalid_argument);
}

TEST_F(SimWindowsForms, HubsExposeTheirHubInterfaceOnlyAndAreNamedByIt) {
    const sim::NodeId hub = sim::AddHub(sim::Port(hc_.rootHub, 2), sim::Hub(4));
    const auto interfaces = sim::InterfacesOf(hub);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].classGuid, sim::kUsbHubInterface);
    EXPECT_EQ("\\\\?\\" + sim::HubNameOf(hub), interfaces[0].path) << "the name is the hub's symbolic link";
    EXPECT_EQ("\\\\?\\" + sim::HubNameOf(hc_.rootHub), sim::InterfacePathOf(hc_.rootHub, sim::kUsbHubInterface));
    // A test can still give a hub the USB-device interface.
    sim::HubSpec withDevice = sim::Hub(2);
    // Shows that the single interface above is a default and not a limit: with this flag the hub
    // has two.
    withDevice.device.usbDeviceInterface = true;
    EXPECT_EQ(sim::InterfacesOf(sim::AddHub(sim::Port(hc_.rootHub, 3), withDevice)).size(), 2u);
}

// The setting works on devices added after it. The first device's path is read when the form has
// already changed, and is still expected in lower case.
TEST_F(SimWindowsForms, TheFormIsASettingOfTheMachineThatResetRestores) {
    EXPECT_EQ(sim::CurrentInterfacePathForm(), sim::kDefaultInterfacePathForm);
    sim::SetInterfacePathForm(sim::InterfacePathForm::LowerCase);
    const sim::NodeId lower = sim::AddDevice(sim::Port(hc_.rootHub, 1), sim::UsbDevice(0x046D, 0xC077));
    sim::SetInterfacePathForm(sim::InterfacePathForm::AsReported);
    const sim::NodeId reported = sim::AddDevice(sim::Port(hc_.rootHub, 2), sim::UsbDevice(0x046D, 0xC077));
    EXPECT_EQ(sim::InterfacePathOf(lower, GUID_DEVINTERFACE_USB_DEVICE).rfind("\\\\?\\usb#vid_046d&pid_c077#", 0), 0u);
    EXPECT_EQ(sim::InterfacePathOf(reported, GUID_DEVINTERFACE_USB_DEVICE).rfind("\\\\?\\USB#VID_046D&PID_C077#", 0),
              0u);
    // Moves the setting away from AsReported, the form the other tests see by default, so that the
    // reset has something to restore and the next check is not true beforehand.
    sim::SetInterfacePathForm(sim::InterfacePathForm::LowerCase);
    sim::Reset();
    EXPECT_EQ(sim::CurrentInterfacePathForm(), sim::kDefaultInterfacePathForm);
    // Turns each form into its name and back, so a form added without a matching name fails here.
    // An unknown name gives an empty optional.
    for (sim::InterfacePathForm form : sim::kInterfacePathForms)
        EXPECT_EQ(sim::InterfacePathFormNamed(sim::InterfacePathFormName(form)), form);
    EXPECT_FALSE(sim::InterfacePathFormNamed("upper").has_value());
}

// The scenario fields of the form, the collections shorthand and the prefixes.
TEST(SimScenarioForms, FieldsReachTheMachine) {
    // The prefixes are written in lower case on purpose: the identifiers looked up below must have
    // them in upper case. No device states a vendor or product, hence VID_0000 and PID_0000.
    const sim::Scenario s = sim::ParseScenario(R"({
        "interfacePaths": "lowerCase",
        "controllers": [{ "id": "xhci", "rootHubParentIdPrefix": "6&23b05760&0" }],
        "devices": [
          { "id": "kbd", "port": "xhci:1", "function": "hid", "collections": 2, "parentIdPrefix": "9&119e0d87&0" },
          { "id": "cam", "port": "xhci:2", "functions": [
              { "kind": "hid", "interface": 1, "collections": 3, "instanceId": "8&ABCDEF01&0&0001" }] }
        ]})",
                                               "forms.json");
    EXPECT_EQ(s.interfacePaths, sim::InterfacePathForm::LowerCase);
    // Parsing only fills the description; it is the run that sets the form and builds the devices,
    // so the machine is checked after this line.
    sim::ScenarioRun run(s);
    EXPECT_EQ(sim::CurrentInterfacePathForm(), sim::InterfacePathForm::LowerCase);
    // An identifier is the prefix followed by the port: 6&23b05760&0 and port 1 give
    // 6&23B05760&0&1. The second collection below has index 0001 in the same way, while a
    // function's instanceId is used whole.
    EXPECT_NE(sim::FindNode("USB\\VID_0000&PID_0000\\6&23B05760&0&1"), sim::kNoNode) << sim::DumpTree();
    EXPECT_NE(sim::FindNode("HID\\VID_0000&PID_0000&COL02\\9&119E0D87&0&0001"), sim::kNoNode) << sim::DumpTree();
    EXPECT_NE(sim::FindNode("USB\\VID_0000&PID_0000&MI_01\\8&ABCDEF01&0&0001"), sim::kNoNode) << sim::DumpTree();
    sim::Reset();

    // Three texts, as adjacent literals without a comma join into one: an unknown form name,
    // collections on a function that is not HID, and a collection count of 0. Each must be refused
    // by the parser, before any machine is built.
    const char* bad[] = {
        R"({"interfacePaths": "upper"})",
        R"({"controllers": [{"id": "x"}],)"
        R"( "devices": [{"id": "d", "port": "x:1", "function": "serial", "comName": "COM3", "collections": 2}]})",
        R"({"controllers": [{"id": "x"}],)"
        R"( "devices": [{"id": "d", "port": "x:1", "function": "hid", "collections": 0}]})",
    };
    for (const char* text : bad) EXPECT_THROW(sim::ParseScenario(text, "bad.json"), sim::ScenarioError) << text;
}

}  // namespace
