// How the simulated device tree tells the simulated window manager that device interfaces
// came or went, so that it can send WM_DEVICECHANGE to the registered windows.
#pragma once

#include <functional>
#include <string>

#include "platform/win_types.h"

namespace dw::sim {

struct InterfaceChange {
    bool arrival;                   // true: DBT_DEVICEARRIVAL, false: DBT_DEVICEREMOVECOMPLETE
    platform::GUID interfaceClass;  // the interface's class
    std::u16string path;            // the interface path as the notification carries it
};

// The device tree calls the listener once per interface: for a plug after the new nodes exist,
// for an unplug after the nodes are gone. It is called on the thread that plugged or
// unplugged, with no simulator lock held, and returns when the message has been handled (or
// its time-out has passed). One listener at a time; an empty function removes it.
using InterfaceChangeListener = std::function<void(const InterfaceChange&)>;
void SetInterfaceChangeListener(InterfaceChangeListener listener);

}  // namespace dw::sim
