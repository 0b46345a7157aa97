// Fuzzes the device-change message handler of the watcher's window: arbitrary headers, device
// types, events and interface paths go through MessageWindowProc on the simulated machine,
// whose small world (a hub with a keyboard, a composite camera, a serial adapter and a PCI COM
// port) lets arrivals find listed entries and removals find remembered ones.
//
// One input is a settings byte and a sequence of messages, handled in order, so that an arrival
// and its removal can meet in one input. The settings byte shapes the machine for the input:
//   bit 0  the ANSI code page is UTF-8 (65001) instead of 1252;
//   bit 1  every interface-detail query fails, so listed entries have no path (and an entry
//          without a path matches every arrival of its class);
//   bit 2  every class listing is refused, so no arrival finds an entry;
//   bit 3  every conversion to the code page fails, so every name converts to an empty path.
// Each message is
//   [control: 1 byte] [payload length: 2 bytes, little-endian] [payload]
// (the length is cut to what is left). The control byte:
//   bits 0-2  the event (wParam): arrival, completed removal, or one of the events the
//             handler must leave alone;
//   bit 3     the header as the fuzzer wrote it ("raw", see below) instead of a sized one;
//   bit 4     the name is an interface path of the world (the payload's first byte picks it,
//             the rest is appended to it as UTF-16 units), with the interface's class GUID;
//   bit 5     with bit 4: the path's letters change case;
//   bit 6     with bit 4: the appended units go in front of the path instead;
//   bit 7     a message other than WM_DEVICECHANGE.
//
// Headers. A sized header is what the system promises: dbch_size is the size of the buffer,
// at least the 12 bytes of the common header (32 for a device-interface header), and the name
// ends with a NUL inside it. A raw header is a buffer of exactly the dbch_size the payload's
// first four bytes give (cut to 4..4096), holding the payload's bytes: it may be shorter than
// the header its type promises and its name may have no terminator inside dbch_size. A sound
// handler reads nothing beyond dbch_size. Raw headers are sent as they are unless the environment
// variable DW_FUZZ_RAW_HEADERS is 0, which sends every raw message sized instead. Every
// buffer is allocated at exactly its size, so the address sanitizer reports any read past it.
//
// After each input the pipeline's lists and the known-device cache are emptied, so that every
// input starts from the same state and a crash replays from its input alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "windows/assembly/known_device_cache.h"
#include "devwatch.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/window/control.h"
#include "platform/window_manager.h"
#include "windows/watcher/window_procedure.h"
#include "windows/watcher/watcher.h"

namespace {

namespace sim = dw::sim;
namespace platform = dw::platform;

constexpr std::size_t kMaxMessages = 16;
constexpr std::size_t kCommonHeaderSize = 12;  // dbch_size, dbch_devicetype, dbch_reserved
constexpr std::size_t kNameOffset = 28;        // dbcc_name in a device-interface header
constexpr std::size_t kInterfaceHeaderSize = 32;
constexpr std::size_t kMaxRawSize = 4096;

const platform::WPARAM kEvents[8] = {
    platform::DBT_DEVICEARRIVAL,        platform::DBT_DEVICEREMOVECOMPLETE,    platform::DBT_DEVICEARRIVAL,
    platform::DBT_DEVICEREMOVECOMPLETE, platform::DBT_DEVICEQUERYREMOVE,       platform::DBT_DEVICEREMOVEPENDING,
    platform::DBT_DEVNODES_CHANGED,     platform::DBT_DEVICEQUERYREMOVEFAILED,
};

struct WorldInterface {
    platform::GUID classGuid;
    std::u16string path;  // as the notifications carry it
};

std::u16string Utf16Of(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Builds the world once; its interfaces are what the sequence of messages can name.
const std::vector<WorldInterface>& World() {
    static const std::vector<WorldInterface> interfaces = [] {
        sim::Reset();
        const sim::ControllerRef controller = sim::AddHostController();
        const sim::NodeId hub = sim::AddHub(sim::Port(controller.rootHub, 1), sim::Hub(4));
        sim::AddDevice(sim::Port(hub, 1), sim::UsbDevice(0x046D, 0xC31C).Strings("Logitech", "USB Keyboard", "").Hid());
        sim::AddDevice(sim::Port(hub, 2), sim::UsbDevice(0x046D, 0x0825)
                                              .Strings("Logitech", "HD Webcam C270", "8C3B2A10")
                                              .CaptureFunction(0)
                                              .HidFunction(3));
        sim::AddDevice(sim::Port(controller.rootHub, 2),
                       sim::UsbDevice(0x2341, 0x0043).Strings("Arduino LLC", "Arduino Uno", "7523").Serial("COM7"));
        sim::AddNode(sim::PciSerialPort(1));
        std::vector<WorldInterface> found;
        for (const sim::InterfaceInfo& info : sim::InterfacesOf(sim::RootNode()))
            found.push_back(WorldInterface{info.classGuid, Utf16Of(info.notificationPath)});
        return found;
    }();
    return interfaces;
}

bool RawHeadersEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("DW_FUZZ_RAW_HEADERS");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

char16_t FlipCase(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - u'a' + u'A');
    if (unit >= u'A' && unit <= u'Z') return static_cast<char16_t>(unit - u'A' + u'a');
    return unit;
}

// A device-interface header for a path of the world, shaped by the control bits.
std::vector<std::uint8_t> WorldHeader(std::uint8_t control, const std::uint8_t* payload, std::size_t size) {
    const std::vector<WorldInterface>& world = World();
    const WorldInterface& chosen = world[(size == 0 ? 0 : payload[0]) % world.size()];
    std::u16string path = chosen.path;
    if ((control & 0x20) != 0)
        for (char16_t& unit : path) unit = FlipCase(unit);
    std::u16string extra;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        extra.push_back(static_cast<char16_t>(payload[i] | (payload[i + 1] << 8)));
    path = (control & 0x40) != 0 ? extra + path : path + extra;
    return sim::MakeDeviceInterfaceHeader(chosen.classGuid, path);
}

// The payload as a header the system could send: dbch_size is the buffer size and the name
// ends inside it.
std::vector<std::uint8_t> SizedHeader(const std::uint8_t* payload, std::size_t size) {
    std::vector<std::uint8_t> bytes(payload, payload + size);
    if (bytes.size() < kCommonHeaderSize) bytes.resize(kCommonHeaderSize, 0);
    std::uint32_t type = 0;
    std::memcpy(&type, bytes.data() + 4, sizeof type);
    if (type == platform::DBT_DEVTYP_DEVICEINTERFACE) {
        if (bytes.size() < kInterfaceHeaderSize) bytes.resize(kInterfaceHeaderSize, 0);
        // The last whole UTF-16 unit of the name is its terminator.
        const std::size_t units = (bytes.size() - kNameOffset) / 2;
        const std::size_t last = kNameOffset + 2 * (units - 1);
        bytes[last] = 0;
        bytes[last + 1] = 0;
    }
    PutU32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// The payload in a buffer of exactly the dbch_size its first four bytes give.
std::vector<std::uint8_t> RawHeader(const std::uint8_t* payload, std::size_t size) {
    std::size_t declared = size >= 4 ? GetU32(payload) : size;
    if (declared < 4) declared = 4;
    if (declared > kMaxRawSize) declared = kMaxRawSize;
    std::vector<std::uint8_t> bytes(declared, 0);
    std::memcpy(bytes.data(), payload, size < declared ? size : declared);
    PutU32(bytes, 0, static_cast<std::uint32_t>(declared));
    return bytes;
}

void HandleOne(std::uint8_t control, const std::uint8_t* payload, std::size_t size) {
    const bool raw = (control & 0x08) != 0 && RawHeadersEnabled();
    std::vector<std::uint8_t> bytes;
    if ((control & 0x10) != 0) {
        bytes = WorldHeader(control, payload, size);
        if (raw) bytes = RawHeader(bytes.data(), bytes.size());
    } else {
        bytes = raw ? RawHeader(payload, size) : SizedHeader(payload, size);
    }

    // A heap block of exactly the header's size: a read past it is a sanitizer report.
    const std::unique_ptr<std::uint8_t[]> header(new std::uint8_t[bytes.size()]);
    std::memcpy(header.get(), bytes.data(), bytes.size());

    const platform::UINT message = (control & 0x80) != 0 ? platform::UINT{0x0000} : platform::WM_DEVICECHANGE;
    const platform::WPARAM event = kEvents[control & 0x07];
    static_cast<void>(dw::MessageWindowProc(
        nullptr, message, event, static_cast<platform::LPARAM>(reinterpret_cast<std::uintptr_t>(header.get()))));
    // The window only records; what the worker would read and report is read and reported here.
    dw::TheWatcher().Worker().ReportRecordedForTesting();
}

// Every record the handler posted is one of the four kinds with terminated text fields.
void CheckPostedRecords() {
    for (const UsbInfo& info : dw::PresentDevicesSnapshot()) {
        if (info.type < UsbDevice || info.type > ComPort) std::abort();
        if (std::memchr(info.interfacePath, 0, sizeof info.interfacePath) == nullptr) std::abort();
        if (std::memchr(info.instanceId, 0, sizeof info.instanceId) == nullptr) std::abort();
    }
}

// Shapes the machine as the settings byte asks; Restore undoes it.
void Apply(std::uint8_t settings) {
    if ((settings & 0x01) != 0) sim::SetAnsiCodePage(65001);
    if ((settings & 0x02) != 0) sim::FailInterfaceDetail();
    if ((settings & 0x04) != 0) {
        sim::FailOperation(sim::Op::SetupDiGetClassDevsA);
        sim::FailOperation(sim::Op::SetupDiGetClassDevsW);
    }
    if ((settings & 0x08) != 0) sim::FailOperation(sim::Op::WideCharToMultiByte);
}

void Restore() {
    sim::ClearFaults();
    sim::SetAnsiCodePage(1252);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_cast<void>(World());
    if (size == 0) return 0;
    Apply(data[0]);
    std::size_t at = 1;
    for (std::size_t n = 0; n < kMaxMessages && at < size; ++n) {
        const std::uint8_t control = data[at++];
        std::size_t length = 0;
        if (at < size) length = data[at++];
        if (at < size) length |= static_cast<std::size_t>(data[at++]) << 8;
        if (length > size - at) length = size - at;
        HandleOne(control, data + at, length);
        at += length;
    }
    Restore();
    CheckPostedRecords();
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    return 0;
}
