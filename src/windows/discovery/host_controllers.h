// The USB host controllers: listed from SetupDi (device number i with interface number i of
// the whole set, as the full walk pairs them), and remembered between reads. A start lists them
// afresh and remembers what it found; an arrival takes what is remembered, so that it does not
// list the controllers again, unless the listing may be out of date: nothing is remembered
// yet, a host controller has arrived since (an arrival of that class forgets the listing), or
// the read finds the remembered listing wrong for its device (no remembered controller is an
// ancestor of it, or the one that is has another instance identifier now or cannot be opened),
// which makes it list them once more.
//
// A controller that leaves needs no forgetting: no present device lies below it, and should it
// come back it comes back as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win_types.h"

namespace dw::discovery {

struct HostController {
    platform::DEVINST node = 0;
    std::optional<std::u16string> interfacePath;  // nothing when its interface cannot be read
    std::string instanceId;                       // as the configuration manager has it
    // Another controller of the listing whose interface path can be read is one of its ancestors
    // (a controller on a device below another controller). Read when it is listed.
    bool belowAnother = false;
};
using HostControllers = std::shared_ptr<const std::vector<HostController>>;

// Calls visit for every host controller SetupDi lists, in its order, with its device node and
// its interface path (nothing when its interface cannot be read). Device number i is paired
// with interface number i of the whole set, as the full walk pairs them.
void ForEachHostController(
    const std::function<void(platform::DEVINST node, std::optional<std::u16string> interfacePath)>& visit);

// Lists them now, with which of them lie below another.
HostControllers ListHostControllers();

// True when controller is the device itself or one of its ancestors in the device tree.
bool IsAncestor(platform::DEVINST controller, platform::DEVINST device);

// A listing's controllers by device node, so that the controller above a device is found by one
// walk up the device's parents until one is met, whatever the number of controllers.
class HostControllerIndex {
public:
    HostControllerIndex() = default;
    explicit HostControllerIndex(HostControllers controllers);

    // The listing indexed, or null before one is.
    const HostControllers& controllers() const { return controllers_; }

    // The controller, among those whose interface path can be read, that is the device itself or
    // its nearest ancestor; *several when more than one controller is the device or an ancestor
    // of it (the one met lies below another, or its node is listed twice). Null when none is.
    const HostController* AncestorOf(platform::DEVINST device, bool* several) const;

private:
    HostControllers controllers_;
    std::unordered_multimap<platform::DEVINST, std::size_t> byNode_;  // positions in the listing
};

// What is remembered, or a fresh listing (then remembered) when nothing is. *fresh tells which.
HostControllers RememberedHostControllers(bool* fresh);
// Remembers a listing (a start's).
void RememberHostControllers(HostControllers controllers);
// Forgets what is remembered: the next read lists them again.
void ForgetHostControllers();

// True when the controller still is the node it was listed as (its instance identifier has not
// changed).
bool StillTheSameController(const HostController& controller);

}  // namespace dw::discovery
