// Reads the USB details of devices straight down their port paths: from the one host controller
// that is a device's ancestor, through the hub of each level, to the device's port, asking every
// hub for the one port of the path instead of walking all of them. The library sends the
// requests of different devices and hubs side by side, through one batch (request_batch.h): one
// request at a time per device, at most kRequestsInFlight at once; the same reader sends them one
// at a time (each waited for before the next), the serial form that tests hold the other to.
//
// A request that needs another's answer (a hub's name before its ports, a device's language list
// before its strings) waits for it; an answer several entries need is asked once, by the first
// entry (in the order the entries were added) that needs it, and shared for the reader's life;
// one that failed is asked again by the next entry that needs it. So the entries get, byte for
// byte, what the serial form gives them one after another, however the answers interleave.
//
// A device's own answers (its connection, language list and strings) are kept by its device
// node as well as by its port, so that a device that replaced another on a port during the read
// never gets the old one's answers. Devices that time out, or use their budget, are silent
// (silent_devices.h). An entry without a port path is not read at all (no port's path is
// empty). The cases where going down the path could give another entry than the full walk
// (hub_walk.h) does take the full walk, once the rest are done (one at a time: at once):
// - a port path that is not a dotted list of port numbers 1 to 255 (ParsePortPath);
// - a port path of 31 characters, which may have been cut;
// - more than one host controller that is an ancestor of the device.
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
#include "windows/discovery/device_location.h"
#include "windows/discovery/host_controllers.h"
#include "windows/discovery/request_batch.h"
#include "windows/discovery/request_line.h"
#include "windows/discovery/platform_handles.h"
#include "windows/discovery/silent_devices.h"
#include "windows/discovery/hub_queries.h"
#include "windows/discovery/hub_request_layouts.h"
#include "windows/discovery/port_path.h"
#include "platform/win_types.h"

namespace dw::discovery {

class PortPathReader {
public:
    // Where the host controllers come from: listed afresh (a start, which remembers them for the
    // arrivals after it) or as remembered (an arrival; see host_controllers.h).
    enum class Controllers { Fresh, Remembered };

    // How the requests go: side by side (the library), or one at a time (the serial form).
    enum class Sending { SideBySide, OneAtATime };

    explicit PortPathReader(Controllers controllers, Sending sending = Sending::SideBySide);
    ~PortPathReader();
    PortPathReader(const PortPathReader&) = delete;
    PortPathReader& operator=(const PortPathReader&) = delete;

    // Takes an entry whose setup details and port path are read, with its device node and the
    // nodes of its port chain (BuildPortChain), and starts reading its USB details (one at a
    // time: reads them). Returns its ticket.
    std::size_t Add(DeviceEntry entry, platform::DEVINST device, std::vector<platform::DEVINST> chain);
    // Sends what may be sent and takes what has come, without waiting.
    void Pump();
    // Waits until every entry added is read.
    void Finish();
    // The entry of a ticket, read (after Finish).
    DeviceEntry Take(std::size_t ticket);
    // The locations the listings of this reader have read (ReadDeviceLocation).
    LocationCache& Locations() { return locations_; }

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
    void WalkLater(std::size_t ticket);
    const HostController* AncestorOf(platform::DEVINST device, bool* several);
    void Level(Job& job, std::size_t level, const std::string& hubName, const std::string& prefix);
    void TakeDevice(Job& job, const ConnectionInformation& info, const std::string& prefix, Hub& hub,
                    platform::ULONG port, platform::DEVINST node);
    void TakeStrings(Job& job, Hub& hub, platform::ULONG port, platform::DEVINST node, std::uint16_t language,
                     std::vector<StringField> fields, std::size_t next);
    Hub* OpenedHub(const std::string& name);
    // Where the requests to a controller or hub (port 0) or to the device on one of its ports go,
    // accounted to target.
    RequestLine LineTo(const void* device, platform::ULONG port, platform::HANDLE handle, const RequestTarget& target);

    Controllers source_;
    Sending sending_;
    HostControllerIndex known_;
    bool fresh_ = false;
    RequestLedger ledger_;
    std::deque<Job> jobs_;
    std::vector<std::size_t> fullWalks_;
    std::map<std::u16string, Controller> controllers_;
    std::map<std::string, std::unique_ptr<Hub>> hubs_;
    LocationCache locations_;
    // Last, so that it goes first: a batch left with requests in flight (an exception on the
    // way) gives them up while the handles they were sent on are still open.
    RequestBatch batch_;
};

}  // namespace dw::discovery
