// Shared helpers of the discovery tests: a fixture that starts every test on an empty
// simulated machine and, at the end, fails the test if a device information set or a file
// handle is still open; and small readers over the enumeration result.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/hub_walk.h"
#include "windows/discovery/port_path.h"
#include "windows/discovery/port_path_reader.h"
#include "windows/discovery/watched_classes.h"
#include "platform/sim/machine/machine.h"
#include "platform/win_types.h"
#include "support/same_entry.h"
#include "support/table_rows.h"

namespace dw_test {

namespace sim = dw::sim;

// Every test starts on an empty machine in code page 1252, with nothing remembered from the
// machines of earlier tests (silent devices, host controllers), and must leave no set or handle
// open, whatever path the code under test took.
template <typename Base = ::testing::Test>
class SimWorldTest : public Base {
protected:
    void SetUp() override {
        sim::Reset();
        dw::discovery::AllowRequests();
        dw::discovery::ForgetWhatReadsRemember();
    }
    void TearDown() override {
        std::string open;
        for (const std::string& line : sim::OpenObjects()) open += "\n  " + line;
        EXPECT_EQ(sim::OpenSetCount(), 0u) << "still open:" << open;
        EXPECT_EQ(sim::OpenHandleCount(), 0u) << "still open:" << open;
        sim::Reset();
    }
};

using test_support::CaseName;
using test_support::operator<<;

// Device number n: identifiers 0xA000+n : 0xB000+n, release 0x0100+n, strings naming n.
inline sim::UsbDeviceSpec NumberedDevice(std::uint16_t n) {
    return sim::UsbDevice(static_cast<std::uint16_t>(0xA000 + n), static_cast<std::uint16_t>(0xB000 + n))
        .Ids(static_cast<std::uint16_t>(0xA000 + n), static_cast<std::uint16_t>(0xB000 + n),
             static_cast<std::uint16_t>(0x0100 + n))
        .Strings("Maker " + std::to_string(n), "Thing " + std::to_string(n), "SN-" + std::to_string(n));
}

// The device's entry as enumeration would build its USB fields: the port path from the device
// tree, then the hub walk, starting from the given field values.
inline dw::discovery::DeviceEntry WalkFor(sim::NodeId device, dw::discovery::DeviceEntry entry = {}) {
    entry.portPath = dw::discovery::BuildPortPath(device);
    dw::discovery::ReadUsbDescriptors(entry, device);
    return entry;
}

// The same through a reader that goes down the device's port path, one request at a time.
inline dw::discovery::DeviceEntry DescendFor(sim::NodeId device, dw::discovery::DeviceEntry entry = {}) {
    dw::discovery::PortChain chain = dw::discovery::BuildPortChain(device);
    entry.portPath = chain.path;
    dw::discovery::PortPathReader reader(dw::discovery::PortPathReader::Controllers::Fresh,
                                         dw::discovery::PortPathReader::Sending::OneAtATime);
    const std::size_t ticket = reader.Add(std::move(entry), device, std::move(chain.nodes));
    reader.Finish();
    return reader.Take(ticket);
}

// An entry whose three strings hold recognisable old values, to show which ones a walk
// replaced.
inline dw::discovery::DeviceEntry EntryWithOldStrings() {
    dw::discovery::DeviceEntry entry;
    entry.manufacturer = "old manufacturer";
    entry.product = "old product";
    entry.serialNumber = "old serial";
    return entry;
}

using test_support::ExpectSameEntry;

// Every hub and controller request the machine answers, by (node, code, port), counted, while
// the log lives.
class RequestLog {
public:
    using Key = std::tuple<sim::NodeId, dw::platform::DWORD, dw::platform::ULONG>;
    RequestLog() {
        sim::SetIoctlResponder([this](const sim::IoctlRequest& request) -> std::optional<sim::IoctlAnswer> {
            dw::platform::ULONG port = 0;
            for (std::size_t i = 0; i < 4 && i < request.input.size(); ++i)
                port |= static_cast<dw::platform::ULONG>(request.input[i]) << (8 * i);
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[Key{request.node, request.code, port}];
            return std::nullopt;  // the machine answers
        });
    }
    ~RequestLog() { sim::SetIoctlResponder({}); }
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    std::map<Key, int> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }
    int Total(dw::platform::DWORD code) const {
        int total = 0;
        for (const auto& [key, count] : counts())
            if (std::get<1>(key) == code) total += count;
        return total;
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, int> counts_;
};

// The interface paths of the entries, in order.
inline std::vector<std::string> PathsOf(const std::vector<dw::discovery::DeviceEntry>& entries) {
    std::vector<std::string> paths;
    for (const dw::discovery::DeviceEntry& entry : entries) paths.push_back(entry.interfacePath);
    return paths;
}

}  // namespace dw_test
