// Reads the USB details of many devices side by side: every device straight down its port path
// (the one controller that is its ancestor, at each level the one port of the path), as the
// serial reader (usb_tree_reader.h) does, but with the requests of different devices and hubs
// in flight together through one batch (overlapped_requests.h): one request at a time per device,
// at most kRequestsInFlight at once. A request that needs another's answer (a hub's name before
// its ports, a device's language list before its strings) waits for it; an answer several
// entries need is asked once, by the first entry (in the order the entries were added) that
// needs it, and shared; one that failed is asked again by the next entry that needs it. So the
// entries get, byte for byte, what the serial reader gives them one after another, however
// the answers interleave.
//
// A device's own answers (its connection, language list and strings) are kept by its device
// node as well as by its port, so that a device that replaced another on a port during the
// read never gets the old one's answers. Devices that time out, or use their budget, are
// silent (silent_devices.h). The entries whose port path cannot be followed, or that lie below
// more than one host controller, are read by the full walk once the rest are done.
//
// One thread at a time; a start makes one for its four listings, every arrival its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "windows/discovery/device_entry.h"
#include "windows/discovery/host_controllers.h"
#include "windows/discovery/overlapped_requests.h"
#include "windows/discovery/request_batch.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/silent_devices.h"
#include "windows/discovery/hub_request_layouts.h"
#include "platform/win_types.h"

namespace dw::discovery {

class SideBySideReader {
public:
    // Where the host controllers come from: listed afresh (a start, which remembers them for the
    // arrivals after it) or as remembered (an arrival; see host_controllers.h).
    enum class Controllers { Fresh, Remembered };

    explicit SideBySideReader(Controllers controllers);
    ~SideBySideReader();
    SideBySideReader(const SideBySideReader&) = delete;
    SideBySideReader& operator=(const SideBySideReader&) = delete;

    // Takes an entry whose setup details and port path are read, with its device node and the
    // nodes of its port chain, and starts reading its USB details. Returns its ticket.
    std::size_t Add(DeviceEntry entry, platform::DEVINST device, std::vector<platform::DEVINST> chain);
    // Sends what may be sent and takes what has come, without waiting.
    void Pump();
    // Waits until every entry added is read.
    void Finish();
    // The entry of a ticket, read (after Finish).
    DeviceEntry Take(std::size_t ticket);

    // One answer, shared by the entries that need it. Unasked: nobody has it or is asking (a
    // failed request leaves it so); Asking: a request is on its way and the entries that need
    // it wait; Known: here it is.
    template <typename T>
    struct Answer {
        enum class State { Unasked, Asking, Known };
        State state = State::Unasked;
        T value{};
        std::vector<std::function<void()>> waiting;
    };

private:
    struct Job {
        DeviceEntry entry;
        platform::DEVINST device = 0;
        std::vector<platform::DEVINST> chain;
        std::vector<platform::ULONG> ports;
    };
    struct Controller {
        bool opened = false;
        DeviceHandle handle{nullptr};
        std::string name;  // for the ledger: the interface path
        Answer<std::string> rootHubName;
    };
    using PortKey = std::pair<platform::ULONG, platform::DEVINST>;
    using TextKey = std::tuple<platform::ULONG, platform::DEVINST, std::uint8_t, std::uint16_t>;
    struct Hub {
        std::string name;
        DeviceHandle handle{nullptr};
        Answer<platform::ULONG> portCount;
        std::map<PortKey, Answer<ConnectionInformation>> connections;
        std::map<PortKey, Answer<std::string>> childNames;
        std::map<PortKey, Answer<std::vector<std::uint16_t>>> languages;
        std::map<TextKey, Answer<std::string>> texts;
    };

    void Begin(std::size_t ticket);
    const HostController* AncestorOf(platform::DEVINST device, bool* several);
    void Level(Job& job, std::size_t level, const std::string& hubName, const std::string& prefix);
    void TakeDevice(Job& job, const ConnectionInformation& info, const std::string& prefix, Hub& hub,
                    platform::ULONG port, platform::DEVINST node);
    void TakeStrings(Job& job, Hub& hub, platform::ULONG port, platform::DEVINST node, std::uint16_t language,
                     std::vector<std::pair<std::uint8_t, std::string*>> fields, std::size_t next);
    Hub* OpenedHub(const std::string& name);

    Controllers source_;
    HostControllers known_;
    bool fresh_ = false;
    RequestLedger ledger_;
    std::deque<Job> jobs_;
    std::vector<std::size_t> fullWalks_;
    std::map<std::u16string, Controller> controllers_;
    std::map<std::string, std::unique_ptr<Hub>> hubs_;
    // Last, so that it goes first: a batch left with requests in flight (an exception on the
    // way) gives them up while the handles they were sent on are still open.
    RequestBatch batch_;
};

}  // namespace dw::discovery
