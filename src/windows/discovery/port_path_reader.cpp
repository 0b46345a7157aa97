#include "windows/discovery/port_path_reader.h"

#include "base/diagnostics.h"
#include "windows/discovery/hub_queries.h"
#include "windows/discovery/hub_walk.h"
#include "windows/discovery/request_line.h"
#include "windows/discovery/string_descriptors.h"

namespace dw::discovery {
namespace {

namespace p = platform;

template <typename T>
using Answer = PortPathReader::Answer<T>;
template <typename T>
using Give = std::function<void(std::optional<T>)>;

// Runs then with the answer (null when it cannot be had) once it is there: at once when it is
// known; after the request on its way when one is; else after asking for it with ask(give),
// this entry being the first that needs it. A failed answer is not kept: the next entry
// waiting for it asks again.
template <typename T, typename Ask, typename Then>
void Need(Answer<T>& answer, Ask ask, Then then) {
    using State = typename Answer<T>::State;
    if (answer.state == State::Known) {
        then(&answer.value);
        return;
    }
    if (answer.state == State::Asking) {
        answer.waiting.push_back([&answer, ask, then] { Need(answer, ask, then); });
        return;
    }
    answer.state = State::Asking;
    ask(Give<T>([&answer, then](std::optional<T> got) {
        if (got) {
            answer.value = std::move(*got);
            answer.state = State::Known;
        } else {
            answer.state = State::Unasked;
        }
        std::vector<std::function<void()>> waiting;
        waiting.swap(answer.waiting);
        then(answer.state == State::Known ? &answer.value : nullptr);
        for (std::function<void()>& next : waiting) next();
    }));
}

std::string Narrow(const std::u16string& text) {
    std::string narrow;  // for people and keys: controller paths are ASCII in practice
    for (const char16_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
    return narrow;
}

}  // namespace

PortPathReader::PortPathReader(Controllers controllers, Sending sending) : source_(controllers), sending_(sending) {}

PortPathReader::~PortPathReader() = default;

std::size_t PortPathReader::Add(DeviceEntry entry, p::DEVINST device, std::vector<p::DEVINST> chain) {
    const std::size_t ticket = jobs_.size();
    jobs_.push_back(Job{std::move(entry), device, std::move(chain), {}});
    Begin(ticket);
    return ticket;
}

void PortPathReader::Pump() { batch_.Poll(); }

RequestLine PortPathReader::LineTo(const void* device, p::ULONG port, p::HANDLE handle, const RequestTarget& target) {
    RequestLedger::Account& account = ledger_.Of(target);
    if (sending_ == Sending::OneAtATime) return RequestLine(handle, account);
    return RequestLine(batch_, RequestLane{device, port}, handle, account);
}

void PortPathReader::Finish() {
    batch_.Run();
    for (const std::size_t ticket : fullWalks_) ReadUsbDescriptors(jobs_[ticket].entry, jobs_[ticket].device);
    fullWalks_.clear();
}

DeviceEntry PortPathReader::Take(std::size_t ticket) { return std::move(jobs_[ticket].entry); }

// The controller that is an ancestor of the device (the full walk would scan only those whose
// interface path can be read); *several when more than one is.
const HostController* PortPathReader::AncestorOf(p::DEVINST device, bool* several) {
    if (known_.controllers() == nullptr) {
        if (source_ == Controllers::Fresh) {
            known_ = HostControllerIndex(ListHostControllers());
            RememberHostControllers(known_.controllers());
            fresh_ = true;
        } else {
            known_ = HostControllerIndex(RememberedHostControllers(&fresh_));
        }
    }
    const HostController* ancestor = known_.AncestorOf(device, several);
    if (!fresh_ && (ancestor == nullptr || !StillTheSameController(*ancestor))) {
        DW_LOG(Debug, "discovery", "the remembered host controllers do not hold device node ", device,
               ": listed again");
        known_ = HostControllerIndex(ListHostControllers());
        RememberHostControllers(known_.controllers());
        fresh_ = true;
        ancestor = known_.AncestorOf(device, several);
    }
    return ancestor;
}

// An entry the full walk reads: at once when the requests go one at a time, else once every
// other entry is read.
void PortPathReader::WalkLater(std::size_t ticket) {
    if (sending_ == Sending::OneAtATime) {
        ReadUsbDescriptors(jobs_[ticket].entry, jobs_[ticket].device);
        return;
    }
    fullWalks_.push_back(ticket);
}

void PortPathReader::Begin(std::size_t ticket) {
    Job& job = jobs_[ticket];
    // A device off the USB bus has no port path, and no port's path is empty: nothing to read.
    if (job.entry.portPath.empty()) return;
    const std::optional<std::vector<p::ULONG>> path = ParsePortPath(job.entry.portPath);
    if (!path) {
        DW_LOG(Debug, "discovery", "port path '", job.entry.portPath, "' of device node ", job.device,
               " cannot be followed: full walk");
        WalkLater(ticket);
        return;
    }
    job.ports = *path;
    bool several = false;
    const HostController* ancestor = AncestorOf(job.device, &several);
    if (several) {
        DW_LOG(Debug, "discovery", "device node ", job.device, " lies below more than one host controller: full walk");
        WalkLater(ticket);
        return;
    }
    if (ancestor == nullptr) {
        DW_LOG(Info, "discovery", "device node ", job.device, " with port path '", job.entry.portPath,
               "' lies below no host controller that can be listed");
        return;
    }

    const std::u16string& interfacePath = *ancestor->interfacePath;
    Controller& controller = controllers_[interfacePath];
    if (!controller.opened) {
        controller.opened = true;
        controller.handle = OpenController(interfacePath);
        controller.name = Narrow(interfacePath);
    }
    Controller* c = &controller;
    Need(
        controller.rootHubName,
        [this, c](Give<std::string> give) {
            if (!c->handle.valid()) return give(std::nullopt);
            AskRootHubName(LineTo(c, 0, c->handle.get(), RequestTarget{c->name, 0, 0}),
                           [give](Reply<std::string> name) { give(std::move(name.answer)); });
        },
        [this, &job](const std::string* rootHub) {
            if (rootHub != nullptr) Level(job, 0, *rootHub, std::string());
        });
}

PortPathReader::Hub* PortPathReader::OpenedHub(const std::string& name) {
    auto known = hubs_.find(name);
    if (known == hubs_.end()) {
        auto hub = std::make_unique<Hub>();
        hub->name = name;
        hub->handle = OpenHub(name);
        known = hubs_.emplace(name, std::move(hub)).first;
    }
    return known->second->handle.valid() ? known->second.get() : nullptr;
}

// One level of the path: the hub's port count, the port's connection, and where the path goes
// on the name of the hub on that port; at the last level, the device.
void PortPathReader::Level(Job& job, std::size_t level, const std::string& hubName, const std::string& prefix) {
    Hub* hub = OpenedHub(hubName);
    if (hub == nullptr) return;
    const p::ULONG port = job.ports[level];
    // The node on this port, by which its answers are kept (unknown when the chain is short).
    const p::DEVINST node = job.chain.size() == job.ports.size() ? job.chain[level] : 0;
    const RequestLine hubLine = LineTo(hub, 0, hub->handle.get(), RequestTarget{hub->name, 0, 0});
    const RequestLine portLine = LineTo(hub, port, hub->handle.get(), RequestTarget{hub->name, port, node});
    Need(
        hub->portCount,
        [hubLine](Give<p::ULONG> give) {
            AskPortCount(hubLine, [give](Reply<p::ULONG> ports) { give(ports.answer); });
        },
        [this, &job, level, hub, prefix, port, node, portLine](const p::ULONG* ports) {
            if (ports == nullptr || port > *ports) return;
            Need(
                hub->connections[PortKey{port, node}],
                [portLine, port](Give<ConnectionInformation> give) {
                    AskConnection(portLine, port, [give](Reply<ConnectionInformation> info) { give(info.answer); });
                },
                [this, &job, level, hub, prefix, port, node, portLine](const ConnectionInformation* info) {
                    if (info == nullptr) return;
                    const bool isHub = info->Get<ConnectionInformation::DeviceIsHub>() != 0;
                    if (level + 1 < job.ports.size()) {
                        if (!isHub) return;
                        Need(
                            hub->childNames[PortKey{port, node}],
                            [portLine, port](Give<std::string> give) {
                                AskChildHubName(portLine, port,
                                                [give](Reply<std::string> name) { give(std::move(name.answer)); });
                            },
                            [this, &job, level, prefix, port](const std::string* child) {
                                if (child != nullptr) Level(job, level + 1, *child, PortText(prefix, port, true));
                            });
                        return;
                    }
                    if (isHub) return;  // a hub is never matched itself
                    TakeDevice(job, *info, prefix, *hub, port, node);
                });
        });
}

// The port matched: identifiers and hub path from the connection and the hub's prefix, then,
// in the language chosen from the device's list, the strings whose index is not 0.
void PortPathReader::TakeDevice(Job& job, const ConnectionInformation& info, const std::string& prefix, Hub& hub,
                                p::ULONG port, p::DEVINST node) {
    TakeIdentifiers(job.entry, info, prefix);
    std::vector<StringField> fields = StringFieldsOf(job.entry, info);
    const RequestLine line = LineTo(&hub, port, hub.handle.get(), RequestTarget{hub.name, port, node});
    Need(
        hub.languages[PortKey{port, node}],
        [line, port](Give<std::vector<std::uint16_t>> give) {
            AskLanguageList(line, port, [give](Reply<std::vector<std::uint16_t>> ids) { give(std::move(ids.answer)); });
        },
        [this, &job, &hub, port, node, fields](const std::vector<std::uint16_t>* ids) {
            if (ids == nullptr || ids->empty()) return;
            TakeStrings(job, hub, port, node, ChooseLanguage(*ids), fields, 0);
        });
}

// The strings from fields[next] on, one after another, as the serial reader asks them.
void PortPathReader::TakeStrings(Job& job, Hub& hub, p::ULONG port, p::DEVINST node, std::uint16_t language,
                                 std::vector<StringField> fields, std::size_t next) {
    while (next < fields.size() && fields[next].first == 0) ++next;  // index 0 leaves the field alone
    if (next == fields.size()) return;
    const std::uint8_t index = fields[next].first;
    const RequestLine line = LineTo(&hub, port, hub.handle.get(), RequestTarget{hub.name, port, node});
    Need(
        hub.texts[TextKey{port, node, index, language}],
        [line, port, index, language](Give<std::string> give) {
            AskString(line, port, index, language, [give](Reply<std::string> text) { give(std::move(text.answer)); });
        },
        [this, &job, &hub, port, node, language, fields, next](const std::string* text) {
            *fields[next].second = text != nullptr ? *text : std::string();
            TakeStrings(job, hub, port, node, language, fields, next + 1);
        });
}

}  // namespace dw::discovery
