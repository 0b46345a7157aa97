// The interfaces a hub of a scenario file exposes: its hub interface, and the USB-device
// interface only when the file asks for it with "usbDeviceInterface": true.
#include <gtest/gtest.h>

#include <string>

#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/scenario/scenario.h"

namespace {

namespace sim = dw::sim;
namespace p = dw::platform;

struct HubRow {
    const char* name;
    // Starts with its own comma, because it is pasted right after the port inside the hub's
    // object; empty leaves the object unchanged.
    const char* field;  // the hub's usbDeviceInterface field, or empty
    bool usbDeviceInterface;
};

class ScenarioHubInterfaces : public ::testing::TestWithParam<HubRow> {
protected:
    // The rows share one simulated machine, so each clears it for the next.
    void TearDown() override { sim::Reset(); }
};

TEST_P(ScenarioHubInterfaces, FollowTheFile) {
    const HubRow& row = GetParam();
    // The first piece leaves the hub's object open, the row's field follows, and the next piece
    // closes it. The stick then goes on port 2 of that hub.
    const std::string text = std::string(R"({"controllers": [{"id": "xhci"}],
        "devices": [{"id": "hub", "kind": "hub", "port": "xhci:1")") +
                             row.field + R"(},
                    {"id": "stick", "port": "hub:2", "vendorId": "0x0781", "productId": "0x5581"}]})";
    const sim::ScenarioRun run(sim::ParseScenario(text, "hub.json"));
    // When the hub has the USB-device interface too, the list holds both and the stick comes last,
    // so back() finds it in every row where at(0) might give the hub.
    const sim::NodeId stick = sim::InterfacesOf(sim::RootNode(), p::GUID_DEVINTERFACE_USB_DEVICE).back().node;
    const sim::NodeId hub = sim::ParentOf(stick);
    // Confirms that the stick's parent really is a hub before its interfaces are judged.
    ASSERT_FALSE(sim::HubNameOf(hub).empty());
    EXPECT_FALSE(sim::InterfacePathOf(hub, sim::kUsbHubInterface).empty());
    // An empty path means the node has no such interface, so the comparison covers both the rows
    // that expect one and those that do not.
    EXPECT_EQ(!sim::InterfacePathOf(hub, p::GUID_DEVINTERFACE_USB_DEVICE).empty(), row.usbDeviceInterface);
    // The device below it is unaffected.
    EXPECT_FALSE(sim::InterfacePathOf(stick, p::GUID_DEVINTERFACE_USB_DEVICE).empty());
}

// Leaving the field out and giving false must have the same result; only true adds the interface.
INSTANTIATE_TEST_SUITE_P(Rows, ScenarioHubInterfaces,
                         ::testing::Values(HubRow{"ByDefaultTheHubInterfaceOnly", "", false},
                                           HubRow{"OptsIntoTheUsbDeviceInterface", R"(, "usbDeviceInterface": true)",
                                                  true},
                                           HubRow{"OptsOutExplicitly", R"(, "usbDeviceInterface": false)", false}),
                         [](const ::testing::TestParamInfo<HubRow>& row) { return std::string(row.param.name); });

}  // namespace
