// The buffer-size rules of the simulated SetupDi, configuration-manager and hub calls: what a
// call answers for no buffer, a short buffer, an exact buffer and a wrong size field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/interface_classes.h"
#include "platform/sim/machine/machine.h"

namespace {

using namespace dw::platform;
namespace sim = dw::sim;

// What one call answered: success, the last error (or CONFIGRET), and the size it reported.
struct Outcome {
    // False with error 0xBAD when a helper finds wrong text, a damaged guard byte or a handle that
    // will not open. No row expects 0xBAD, so such an outcome fails the comparison even if the
    // call itself claimed success.
    bool ok;
    DWORD error;
    // The unit follows the call: characters for identifiers, bytes for the rest. A failing call
    // can still report a size, for instance the one it would have needed.
    DWORD size;
};

// All three fields must agree, so a row that fails with the right error but reports another size
// is still a failure. The stream operator below lets GoogleTest print both outcomes in full.
bool operator==(const Outcome& a, const Outcome& b) { return a.ok == b.ok && a.error == b.error && a.size == b.size; }
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{ok " << o.ok << ", error " << o.error << ", size " << o.size << "}";
}

// A COM port on root port 1 whose identifier and interface path are known in full.
constexpr const char* kDeviceId = "USB\\VID_2341&PID_0043\\SER1";
constexpr const char* kPath = "\\\\?\\USB#VID_2341&PID_0043#SER1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
// Length without the terminator: 4 for the leading \\?\, 22 for USB#VID_2341&PID_0043#, 5 for
// SER1# and 38 for the braced GUID make 69. It must change together with kPath, since the expected
// detail sizes are computed from it.
constexpr DWORD kPathLength = 69;

// What a row's call may work on. SetUp of SizeRuleTest fills it before each call, so a row can
// rely on an open set, a device record and an interface record that belong together.
struct World {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device{};
    SP_DEVICE_INTERFACE_DATA iface{};
    sim::NodeId node = sim::kNoNode;
    sim::ControllerRef hc;
};

struct SizeCase {
    const char* name;
    std::function<Outcome(World&)> call;
    Outcome expected;
};

// Must follow the SetupDi call directly, because GetLastError gives the error of the latest call
// that set one. On success the error is fixed at 0, so a stale value can't reach the comparison.
Outcome SetupDiOutcome(BOOL ok, DWORD size) { return Outcome{ok != FALSE, ok ? 0u : GetLastError(), size}; }

// Asks for the interface detail with any combination of buffer size and size field, so the two can
// be wrong independently. On success the path itself is compared too, not just the reported size.
Outcome DetailA(World& w, DWORD bufferSize, DWORD sizeField) {
    // Eight bytes more than the call is told about, so writing the size field below stays inside
    // the vector even for a tiny bufferSize.
    std::vector<unsigned char> buffer(bufferSize + 8, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    std::memcpy(buffer.data(), &sizeField, sizeof sizeField);
    DWORD required = 0;
    const BOOL ok = SetupDiGetDeviceInterfaceDetailA(w.set, &w.iface, detail, bufferSize, &required, nullptr);
    if (ok && std::strcmp(detail->DevicePath, kPath) != 0) return Outcome{false, 0xBAD, 0};
    return SetupDiOutcome(ok, required);
}

// Success requires that the byte after the stated size is still 0xEE. The property's text is not
// compared, only its size and the error.
Outcome PropertyA(World& w, DWORD code, DWORD size) {
    std::vector<BYTE> buffer(size + 1, 0xEE);
    DWORD required = 0;
    DWORD type = 0;
    // A size of 0 passes a null buffer, which turns the call into a pure size query; the vector
    // still holds its guard byte then.
    const BOOL ok = SetupDiGetDeviceRegistryPropertyA(w.set, &w.device, code, &type, size ? buffer.data() : nullptr,
                                                      size, &required);
    if (ok && buffer[size] != 0xEE) return Outcome{false, 0xBAD, 0};  // wrote past the size
    return SetupDiOutcome(ok, required);
}

// The 'x' fill makes a forgotten terminator visible: with size 27 the NUL belongs at index 26, and
// an 'x' left there makes strcmp report a difference.
Outcome InstanceId(World& w, DWORD size) {
    std::vector<char> buffer(size + 1, 'x');
    DWORD required = 0;
    const BOOL ok = SetupDiGetDeviceInstanceIdA(w.set, &w.device, buffer.data(), size, &required);
    if (ok && std::strcmp(buffer.data(), kDeviceId) != 0) return Outcome{false, 0xBAD, 0};
    return SetupDiOutcome(ok, required);
}

// The code is a CM_DRP value, which is one higher than the SPDRP value of the same property. The
// wide and narrow calls both take and report their length in bytes.
Outcome CmProperty(World& w, ULONG code, ULONG length, bool wide) {
    std::vector<BYTE> buffer(length + 1, 0xEE);
    ULONG len = length;
    const CONFIGRET cr =
        wide ? CM_Get_DevNode_Registry_PropertyW(w.device.DevInst, code, nullptr, buffer.data(), &len, 0)
             : CM_Get_DevNode_Registry_PropertyA(w.device.DevInst, code, nullptr, buffer.data(), &len, 0);
    // len goes in as the room offered and comes back as whatever the call left there, on failure
    // too. Offering 2 bytes for the address is expected to give 4, while an absent property is
    // expected to leave 64 as it was.
    return Outcome{cr == CR_SUCCESS, cr, len};
}

Outcome HubIo(World& w, DWORD code, std::vector<BYTE> in, DWORD outSize) {
    const std::string name = "\\\\.\\" + sim::HubNameOf(w.hc.rootHub);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Outcome{false, 0xBAD, 0};
    // One buffer serves as input and output, so it must be as large as the larger of the two. Four
    // input bytes with outSize 365 become 365 bytes, the added ones zero, and the input length
    // passed is then 365 as well.
    in.resize(std::max<std::size_t>(in.size(), outSize), 0);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, code, in.data(), static_cast<DWORD>(in.size()), in.data(), outSize, &returned, nullptr);
    // Read before CloseHandle, which may replace the last error.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    return Outcome{ok != FALSE, error, returned};
}

// CM_Get_Device_IDA into a buffer of `length` characters with a guard byte after it. The size
// reported is the characters that match the identifier, counting its NUL when one was written;
// a write past the buffer or characters that differ are reported as 0xBAD.
Outcome DeviceId(World& w, ULONG length, ULONG flags) {
    std::vector<char> buffer(length + 1, 'x');
    const CONFIGRET cr = CM_Get_Device_IDA(w.device.DevInst, buffer.data(), length, flags);
    // Checked before the result code, so a write past the buffer is reported even when the call
    // returns an error.
    if (buffer[length] != 'x') return Outcome{false, 0xBAD, 0};
    if (cr != CR_SUCCESS) return Outcome{false, cr, 0};
    const std::size_t idLength = std::strlen(kDeviceId);
    // Compares no more than the buffer holds, and leaves the terminator to the next step.
    if (std::memcmp(buffer.data(), kDeviceId, std::min<std::size_t>(idLength, length)) != 0)
        return Outcome{false, 0xBAD, 0};
    // The length test comes first because a shorter buffer has no element at idLength. With length
    // 26 the result is 26, unterminated; with length 27 and a NUL at index 26 it is 27.
    const bool terminated = length > idLength && buffer[idLength] == '\0';
    return Outcome{true, cr, static_cast<DWORD>(idLength + (terminated ? 1 : 0))};
}

// GoogleTest finds this overload by argument lookup and shows a row by its name; otherwise it
// would fall back to dumping the bytes of the structure.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// Unlike HubIo, this opens the host controller, through its interface path, and sends the request
// without any input buffer.
Outcome RootHubName(World& w, DWORD outSize) {
    const std::string path = sim::InterfacePathOf(w.hc.controller, GUID_DEVINTERFACE_USB_HOST_CONTROLLER);
    // Widening character by character is enough because the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Outcome{false, 0xBAD, 0};
    std::vector<BYTE> out(outSize + 1, 0);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(h, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, out.data(), outSize, &returned, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    return Outcome{ok != FALSE, error, returned};
}

// Each row is a name, a call and the complete expected outcome. Worked sizes: the narrow detail
// needs 4 + 69 + 1 = 74 bytes and the wide one 4 + 2 * 70 = 144; the narrow compatible identifiers
// take 33 + 25 + 13 + 1 = 72 bytes, the wide ones 144. Names become test names, so they must be
// unique and hold only letters and digits or underscores.
const SizeCase kCases[] = {
    // Interface detail: required size = 4 + characters with terminator.
    {"DetailWithoutBufferReportsRequiredSize",
     [](World& w) {
         DWORD required = 0;
         const BOOL ok = SetupDiGetDeviceInterfaceDetailA(w.set, &w.iface, nullptr, 0, &required, nullptr);
         return SetupDiOutcome(ok, required);
     },
     {false, ERROR_INSUFFICIENT_BUFFER, 4 + kPathLength + 1}},
    {"WideDetailWithoutBufferCountsTwoBytesAUnit",
     [](World& w) {
         DWORD required = 0;
         const BOOL ok = SetupDiGetDeviceInterfaceDetailW(w.set, &w.iface, nullptr, 0, &required, nullptr);
         return SetupDiOutcome(ok, required);
     },
     {false, ERROR_INSUFFICIENT_BUFFER, 4 + 2 * (kPathLength + 1)}},
    {"DetailWithSizeFieldEightFills",
     [](World& w) { return DetailA(w, 4 + kPathLength + 1, 8); },
     {true, 0, 4 + kPathLength + 1}},
    {"DetailWithSizeFieldOfThirtyTwoBitLayoutIsRejected",
     [](World& w) { return DetailA(w, 200, 5); },
     {false, ERROR_INVALID_USER_BUFFER, 0}},
    {"DetailWithSizeFieldOfWholeBufferIsRejected",
     [](World& w) { return DetailA(w, 200, 200); },
     {false, ERROR_INVALID_USER_BUFFER, 0}},
    {"DetailOneByteShort",
     [](World& w) { return DetailA(w, 4 + kPathLength, 8); },
     {false, ERROR_INSUFFICIENT_BUFFER, 4 + kPathLength + 1}},
    {"DetailNullBufferWithSize",
     [](World& w) {
         // A null buffer is a size query only together with size 0. With 100 claimed it is a
         // caller's error, and no required size is reported.
         DWORD required = 0;
         const BOOL ok = SetupDiGetDeviceInterfaceDetailA(w.set, &w.iface, nullptr, 100, &required, nullptr);
         return SetupDiOutcome(ok, required);
     },
     {false, ERROR_INVALID_USER_BUFFER, 0}},
    // Registry properties: sizes in bytes with the terminator.
    // "USB Serial Device (COM7)": 24 characters and the terminator.
    {"PropertyFitsExactly", [](World& w) { return PropertyA(w, SPDRP_FRIENDLYNAME, 25); }, {true, 0, 25}},
    {"PropertyOneByteShort",
     [](World& w) { return PropertyA(w, SPDRP_FRIENDLYNAME, 24); },
     {false, ERROR_INSUFFICIENT_BUFFER, 25}},
    {"PropertySizeQueryWithoutBuffer",
     [](World& w) { return PropertyA(w, SPDRP_FRIENDLYNAME, 0); },
     {false, ERROR_INSUFFICIENT_BUFFER, 25}},
    {"AbsentPropertyIsInvalidData",
     [](World& w) { return PropertyA(w, SPDRP_DEVTYPE, 1023); },
     {false, ERROR_INVALID_DATA, 0}},
    {"PropertyCodeOutOfRange",
     [](World& w) { return PropertyA(w, 0x25, 1023); },
     {false, ERROR_INVALID_REG_PROPERTY, 0}},
    {"PropertyOfWrongSizedRecord",
     [](World& w) {
         // Works on a copy, so that the record in the World keeps the size SetUp gave it.
         SP_DEVINFO_DATA d = w.device;
         d.cbSize = 28;
         BYTE buffer[64];
         // No required size is asked for here, hence the fixed 0.
         return SetupDiOutcome(SetupDiGetDeviceRegistryPropertyA(w.set, &d, SPDRP_CLASS, nullptr, buffer, 64, nullptr),
                               0);
     },
     {false, ERROR_INVALID_USER_BUFFER, 0}},
    // Instance identifier: size in characters with the terminator.
    {"InstanceIdFitsExactly", [](World& w) { return InstanceId(w, 27); }, {true, 0, 27}},
    {"InstanceIdWithoutRoomForTerminator",
     [](World& w) { return InstanceId(w, 26); },
     {false, ERROR_INSUFFICIENT_BUFFER, 27}},
    // Configuration manager.
    {"AddressIsFourBytes", [](World& w) { return CmProperty(w, CM_DRP_ADDRESS, 4, true); }, {true, CR_SUCCESS, 4}},
    {"AddressInTwoBytesIsTooSmall",
     [](World& w) { return CmProperty(w, CM_DRP_ADDRESS, 2, true); },
     {false, CR_BUFFER_SMALL, 4}},
    {"NarrowCompatibleIdsEndWithEmptyString",
     [](World& w) { return CmProperty(w, CM_DRP_COMPATIBLEIDS, 512, false); },
     {true, CR_SUCCESS, 33 + 25 + 13 + 1}},
    {"WideCompatibleIdsCountTwoBytesAUnit",
     [](World& w) { return CmProperty(w, CM_DRP_COMPATIBLEIDS, 512, true); },
     {true, CR_SUCCESS, 2 * (33 + 25 + 13 + 1)}},
    {"AbsentNodePropertyIsNoSuchValue",
     [](World& w) { return CmProperty(w, SPDRP_DEVTYPE + 1, 64, true); },
     {false, CR_NO_SUCH_VALUE, 64}},
    // A buffer of exactly the identifier's 26 characters: by default every character and no
    // terminator (the byte after the buffer is left alone); under the other setting too small.
    {"DeviceIdOfExactLengthIsUnterminated", [](World& w) { return DeviceId(w, 26, 0); }, {true, CR_SUCCESS, 26}},
    {"DeviceIdOfExactLengthIsTooSmallWhenSoSet",
     [](World& w) {
         // The setting belongs to the simulated machine, so it must be made before the call it is
         // to affect.
         sim::SetDeviceIdExactFit(sim::DeviceIdExactFit::BufferSmall);
         return DeviceId(w, 26, 0);
     },
     {false, CR_BUFFER_SMALL, 0}},
    {"DeviceIdOneShortIsTooSmall", [](World& w) { return DeviceId(w, 25, 0); }, {false, CR_BUFFER_SMALL, 0}},
    {"DeviceIdWithRoomForTerminator", [](World& w) { return DeviceId(w, 27, 0); }, {true, CR_SUCCESS, 27}},
    // A flag where none is defined: CR_INVALID_FLAG (0x04).
    {"DeviceIdWithAFlag", [](World& w) { return DeviceId(w, 64, 1); }, {false, 0x04, 0}},
    {"ParentWithAFlag",
     [](World& w) {
         // Starts at a value other than the expected 0, so the row also proves that the failing
         // call cleared the output.
         DEVINST parent = 99;
         const CONFIGRET cr = CM_Get_Parent(&parent, w.device.DevInst, 1);
         return Outcome{cr == CR_SUCCESS, cr, parent};
     },
     {false, 0x04, 0}},
    {"NodePropertyWithAFlag",
     [](World& w) {
         DWORD address = 0;
         ULONG length = sizeof address;
         const CONFIGRET cr =
             CM_Get_DevNode_Registry_PropertyW(w.device.DevInst, CM_DRP_ADDRESS, nullptr, &address, &length, 1);
         return Outcome{cr == CR_SUCCESS, cr, 0};
     },
     {false, 0x04, 0}},
    {"ParentOfTreeRoot",
     [](World&) {
         // The root of the device tree has no parent; 99 again shows that the output is set to 0.
         DEVINST parent = 99;
         const CONFIGRET cr = CM_Get_Parent(&parent, sim::RootNode(), 0);
         return Outcome{cr == CR_SUCCESS, cr, parent};
     },
     {false, CR_NO_SUCH_DEVNODE, 0}},
    // Hub requests.
    {"RootHubNameBelowStructureSize",
     [](World& w) { return RootHubName(w, 5); },
     {false, ERROR_INSUFFICIENT_BUFFER, 0}},
    {"RootHubNameShortBufferSucceedsWithItsSize", [](World& w) { return RootHubName(w, 6); }, {true, 0, 6}},
    {"NodeConnectionNameBelowStructureSize",
     [](World& w) {
         // The leading four bytes are the port number, low byte first. Port 1 is occupied, which
         // leaves the 9-byte buffer as the reason for the error.
         return HubIo(w, IOCTL_USB_GET_NODE_CONNECTION_NAME, {1, 0, 0, 0}, 9);
     },
     {false, ERROR_INSUFFICIENT_BUFFER, 0}},
    {"ConnectionInformationPortZero",
     [](World& w) {
         return HubIo(w, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, {0, 0, 0, 0}, 365);
     },
     {false, ERROR_INVALID_PARAMETER, 0}},
    {"ConnectionInformationPortPastLast",
     [](World& w) {
         // Ports count from 1, so 0 in the row above and 5 here test both ends of the range.
         return HubIo(w, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, {5, 0, 0, 0}, 365);
     },
     {false, ERROR_INVALID_PARAMETER, 0}},
    {"NodeInformationBelowStructureSize",
     [](World& w) { return HubIo(w, IOCTL_USB_GET_NODE_INFORMATION, {}, 75); },
     {false, ERROR_INSUFFICIENT_BUFFER, 0}},
    {"MissingStringStalls",
     [](World& w) {
         // Room for the 12 request bytes and 255 more makes 267, so the failure comes from the
         // absent string and not from a short buffer.
         return HubIo(w, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, {1, 0, 0, 0, 0, 0, 9, 3, 9, 4, 255, 0}, 267);
     },
     {false, ERROR_GEN_FAILURE, 0}},
};

class SizeRuleTest : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override {
        // Clears what an earlier test may have left, before anything is built.
        sim::Reset();
        w_.hc = sim::AddHostController();
        w_.node = sim::AddDevice(sim::Port(w_.hc.rootHub, 1),
                                 sim::UsbDevice(0x2341, 0x0043).Strings("Arduino", "Uno", "SER1").Serial("COM7"));
        // The expected sizes hold only for these exact texts. A fatal assertion here keeps the row
        // from running, so a changed identifier shows up as such and not as many wrong sizes.
        ASSERT_EQ(sim::DeviceIdOf(w_.node), kDeviceId);
        ASSERT_EQ(sim::InterfacePathOf(w_.node, GUID_DEVINTERFACE_COMPORT), kPath);
        w_.set =
            SetupDiGetClassDevsA(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(w_.set, INVALID_HANDLE_VALUE);
        // The SetupDi calls check cbSize, so it must be set before the record is passed in; the
        // same goes for the interface record below. Index 0 suffices because the machine has a
        // single COM port.
        w_.device.cbSize = sizeof(SP_DEVINFO_DATA);
        ASSERT_TRUE(SetupDiEnumDeviceInfo(w_.set, 0, &w_.device));
        w_.iface.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(w_.set, &w_.device, &GUID_DEVINTERFACE_COMPORT, 0, &w_.iface));
    }
    void TearDown() override {
        SetupDiDestroyDeviceInfoList(w_.set);
        sim::Reset();
    }
    World w_;
};

// The call runs first and its whole outcome is compared at once, so one failure message shows
// success, error and size side by side.
TEST_P(SizeRuleTest, AnswersAsWindows) { EXPECT_EQ(GetParam().call(w_), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Sim, SizeRuleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

}  // namespace
