// Fuzzes the hub walk and the reading of string descriptors: every answer to every hub and
// controller request comes from the fuzz input, with any length, any bytes and any returned
// count, while the device tree and the handles stay those of a small simulated machine. The
// walk must neither crash nor read or write outside a buffer, and must close every handle and
// set it opened.
//
// Input: a sequence of answers, each a header byte (bit 0: the request fails; bit 1: leave this
// request to the machine) and a 16-bit little-endian length, followed by that many bytes.
// Once the input is used up, every further request fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/hub_walk.h"
#include "windows/discovery/port_path.h"
#include "platform/sim/machine/machine.h"

namespace {

namespace sim = dw::sim;

struct Script {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::optional<sim::IoctlAnswer> Next() {
        if (at + 3 > size) return sim::IoctlAnswer{false, dw::platform::ERROR_GEN_FAILURE, {}};
        const std::uint8_t header = data[at];
        std::size_t length = static_cast<std::size_t>(data[at + 1]) | (static_cast<std::size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) length = size - at;
        sim::IoctlAnswer answer;
        answer.bytes.assign(data + at, data + at + length);
        at += length;
        if ((header & 2) != 0) return std::nullopt;
        if ((header & 1) != 0) answer.success = false;
        return answer;
    }
};

// A controller whose root hub has a hub on port 2, with the device on that hub's port 3.
sim::NodeId BuildMachine() {
    sim::Reset();
    const sim::ControllerRef hc = sim::AddHostController();
    const sim::NodeId hub = sim::AddHub(sim::Port(hc.rootHub, 2), sim::Hub(4));
    return sim::AddDevice(sim::Port(hub, 3), sim::UsbDevice(0x046D, 0x0825).Strings("Maker", "Camera", "SN1").Hid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const sim::NodeId device = BuildMachine();

    Script script{data, size};
    sim::SetIoctlResponder([&script](const sim::IoctlRequest&) { return script.Next(); });
    dw::discovery::DeviceEntry entry;
    entry.portPath = dw::discovery::BuildPortPath(device);
    dw::discovery::ReadUsbDescriptors(entry, device);
    sim::SetIoctlResponder(nullptr);

    if (sim::OpenHandleCount() != 0 || sim::OpenSetCount() != 0) std::abort();
    return 0;
}
