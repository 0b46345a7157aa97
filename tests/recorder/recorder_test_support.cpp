#include "recorder/recorder_test_support.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/interface_classes.h"
#include "platform/sim/machine/interface_change.h"
#include "platform/sim/window/control.h"
#include "windows/assembly/device_changes.h"
#include "windows/assembly/known_device_cache.h"
#include "windows/discovery/watched_classes.h"
#include "windows/watcher/watcher.h"
#include "windows/watcher/window_procedure.h"

namespace recorder_test {
namespace {

namespace p = dw::platform;

void Report(const std::vector<dw::discovery::DeviceEntry>& entries, const p::GUID& interfaceClass) {
    for (const dw::discovery::DeviceEntry& entry : entries) dw::ReportListedDevice(entry, interfaceClass);
}

std::string Describe(const UsbInfo& info) {
    std::ostringstream text;
    text << "type " << info.type << " " << std::hex << info.vendorId << ":" << info.productId << " bcd "
         << info.bcdDevice << std::dec << " port '" << info.portPath << "' hub '" << info.hubPath << "' '"
         << info.manufacturer << "' '" << info.product << "' '" << info.serialNumber << "' com '" << info.comPortName
         << "' " << info.interfacePath << " " << info.instanceId;
    return text.str();
}

bool Same(const UsbInfo& a, const UsbInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

Outcome StartOnMachine() {
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    Outcome outcome;
    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    Report(listed.usbDevices, p::GUID_DEVINTERFACE_USB_DEVICE);
    Report(listed.comPorts, p::GUID_DEVINTERFACE_COMPORT);
    Report(listed.hidDevices, p::GUID_DEVINTERFACE_HID);
    Report(listed.captureDevices, p::KSCATEGORY_CAPTURE);
    while (std::optional<dw::PendingEvent> event = dw::TakeOldestEvent()) outcome.events.push_back(*event);
    outcome.present = dw::PresentDevicesSnapshot();
    // The details are looked up as a host asks for them, from the lists a start has made live.
    dw::BeginStartReport();
    for (const UsbInfo& info : outcome.present) {
        dw::DeviceDetails details;
        dw::CopyPresentDetailsForTesting(info.interfacePath, &details);
        outcome.details.push_back(details);
    }
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    return outcome;
}

std::string UnplugAndPlugBackEach(dw::sim::ScenarioRun& run) {
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    const dw::discovery::WatchedClassListing listed = dw::discovery::ListWatchedClasses();
    Report(listed.usbDevices, p::GUID_DEVINTERFACE_USB_DEVICE);
    Report(listed.comPorts, p::GUID_DEVINTERFACE_COMPORT);
    Report(listed.hidDevices, p::GUID_DEVINTERFACE_HID);
    Report(listed.captureDevices, p::KSCATEGORY_CAPTURE);
    while (dw::TakeOldestEvent()) {
    }
    const std::vector<UsbInfo> atStart = dw::PresentDevicesSnapshot();
    // Each change goes to the window procedure on the plugging thread and is reported there.
    dw::sim::ResetWindowManager();
    dw::sim::SetInterfaceChangeListener([](const dw::sim::InterfaceChange& change) {
        const std::vector<p::BYTE> header = dw::sim::MakeDeviceInterfaceHeader(change.interfaceClass, change.path);
        dw::MessageWindowProc(nullptr, p::WM_DEVICECHANGE,
                              change.arrival ? p::DBT_DEVICEARRIVAL : p::DBT_DEVICEREMOVECOMPLETE,
                              reinterpret_cast<p::LPARAM>(header.data()));
        dw::TheWatcher().Worker().ReportRecordedForTesting();
    });
    const auto taken = [] {
        std::vector<dw::PendingEvent> events;
        while (std::optional<dw::PendingEvent> event = dw::TakeOldestEvent()) events.push_back(*event);
        return events;
    };
    std::string diff;
    for (const dw::sim::ScenarioDevice& device : run.Definition().devices) {
        // The devices, not the hubs: a hub's devices come back one after another, and one read
        // while another is not back yet may well be read otherwise.
        if (device.kind != dw::sim::ScenarioDeviceKind::Device) continue;
        run.Unplug(device.id);
        const std::vector<dw::PendingEvent> removed = taken();
        run.Plug(device.id, std::nullopt);
        const std::vector<dw::PendingEvent> arrived = taken();
        if (removed.size() != arrived.size()) {
            diff += device.id + ": " + std::to_string(removed.size()) + " removals, " + std::to_string(arrived.size()) +
                    " arrivals\n";
            continue;
        }
        for (std::size_t i = 0; i < removed.size(); ++i) {
            const bool known = std::any_of(atStart.begin(), atStart.end(),
                                           [&](const UsbInfo& info) { return Same(info, removed[i].info); });
            if (removed[i].event != Removed || !known)
                diff += device.id + ": removal " + std::to_string(i) + " " + Describe(removed[i].info) + "\n";
            if (arrived[i].event != Arrived || !Same(arrived[i].info, removed[i].info))
                diff += device.id + ": arrival " + std::to_string(i) + " " + Describe(arrived[i].info) +
                        "\n  where it was " + Describe(removed[i].info) + "\n";
        }
    }
    dw::sim::InstallInterfaceChangeListener();
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    return diff;
}

std::string Compare(const Outcome& original, const Outcome& replayed) {
    const std::size_t events = std::min(original.events.size(), replayed.events.size());
    for (std::size_t i = 0; i < events; ++i) {
        const dw::PendingEvent& a = original.events[i];
        const dw::PendingEvent& b = replayed.events[i];
        if (a.event != b.event || !Same(a.info, b.info))
            return "event " + std::to_string(i) + ":\n  recorded machine: " + Describe(a.info) +
                   "\n  replayed machine: " + Describe(b.info) + "\n";
    }
    if (original.events.size() != replayed.events.size())
        return "the recorded machine gave " + std::to_string(original.events.size()) + " events, the replayed one " +
               std::to_string(replayed.events.size()) + "\n";
    if (original.present.size() != replayed.present.size()) return "the present lists differ in length\n";
    for (std::size_t i = 0; i < original.present.size(); ++i)
        if (!Same(original.present[i], replayed.present[i]))
            return "present record " + std::to_string(i) + " differs\n";
    for (std::size_t i = 0; i < original.details.size() && i < replayed.details.size(); ++i) {
        const dw::DeviceDetails& a = original.details[i];
        const dw::DeviceDetails& b = replayed.details[i];
        if (a != b)
            return "the details of present record " + std::to_string(i) + " differ:\n  recorded machine: '" +
                   a.location + "' " + std::to_string(a.interfaceNumber) + " " + std::to_string(a.busSpeed) + " '" +
                   a.friendlyName + "' '" + a.parentInstanceId + "'\n  replayed machine: '" + b.location + "' " +
                   std::to_string(b.interfaceNumber) + " " + std::to_string(b.busSpeed) + " '" + b.friendlyName +
                   "' '" + b.parentInstanceId + "'\n";
    }
    return std::string();
}

std::string Record(bool redact) {
    dw::recorder::RecordOptions options;
    options.redact = redact;
    return dw::recorder::RecordMachine(options).scenario.text;
}

std::vector<std::string> Answers(const dw::recorder::Recording& recording) {
    std::vector<std::string> lines;
    const auto add = [&](const std::string& where, const std::optional<dw::recorder::RequestRead>& r) {
        if (!r) return;
        std::ostringstream line;
        line << where << " code " << std::hex << r->code << std::dec << " size " << r->outSize << " in";
        for (const std::uint8_t b : r->input) line << ' ' << static_cast<unsigned>(b);
        line << " -> " << static_cast<int>(r->outcome) << " error " << r->error << " answer";
        for (const std::uint8_t b : r->answer) line << ' ' << static_cast<unsigned>(b);
        lines.push_back(line.str());
    };
    for (std::size_t c = 0; c < recording.controllers.size(); ++c) {
        add("controller " + std::to_string(c), recording.controllers[c].nameFirst);
        add("controller " + std::to_string(c), recording.controllers[c].nameWhole);
    }
    for (std::size_t h = 0; h < recording.hubs.size(); ++h) {
        const dw::recorder::HubRead& hub = recording.hubs[h];
        const std::string where = "hub " + std::to_string(h);
        add(where, hub.nodeInformation);
        for (const dw::recorder::PortRead& port : hub.ports) {
            add(where, port.connectionEx);
            add(where, port.connection);
            add(where, port.nameFirst);
            add(where, port.nameWhole);
            for (const dw::recorder::RequestRead& d : port.descriptors) add(where, d);
        }
    }
    return lines;
}

dw::sim::ScenarioRun Load(const std::string& text, const std::string& source,
                          std::optional<dw::sim::InterfacePathForm> form) {
    dw::sim::Scenario scenario = dw::sim::ParseScenario(text, source);
    if (form) scenario.interfacePaths = *form;
    return dw::sim::ScenarioRun(std::move(scenario));
}

}  // namespace recorder_test
