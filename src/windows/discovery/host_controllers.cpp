#include "windows/discovery/host_controllers.h"

#include <functional>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "base/checked_mutex.h"
#include "base/never_destroyed.h"
#include "base/thread_annotations.h"
#include "windows/discovery/interface_detail.h"
#include "windows/discovery/platform_handles.h"
#include "platform/device_setup.h"
#include "platform/interface_classes.h"

namespace dw::discovery {
namespace {

namespace p = platform;

constexpr p::ULONG kDeviceIdLength = 200;  // characters of a device identifier

std::string InstanceIdOf(p::DEVINST node) {
    char id[kDeviceIdLength] = {};
    if (p::CM_Get_Device_IDA(node, id, kDeviceIdLength, 0) != p::CR_SUCCESS) return std::string();
    id[kDeviceIdLength - 1] = '\0';
    return std::string(id);
}

// The remembered listing, shared by every thread that reads. Never destroyed: a read may still
// run on a library thread while the process ends.
class Memory {
public:
    HostControllers Get() {
        CheckedLock lock(mutex_);
        return controllers_;
    }
    void Set(HostControllers controllers) {
        CheckedLock lock(mutex_);
        controllers_ = std::move(controllers);
    }

private:
    CheckedMutex mutex_;
    HostControllers controllers_ DW_GUARDED_BY(mutex_);
};

Memory& Remembered() {
    static NeverDestroyed<Memory> memory;
    return *memory;
}

}  // namespace

void ForEachHostController(
    const std::function<void(p::DEVINST node, std::optional<std::u16string> interfacePath)>& visit) {
    const DeviceInfoSet set(p::SetupDiGetClassDevsW(&p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                                    p::DIGCF_PRESENT | p::DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return;
    for (p::DWORD index = 0;; ++index) {
        p::SP_DEVINFO_DATA device{};
        device.cbSize = static_cast<p::DWORD>(sizeof device);
        if (!p::SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
        // Interface number index of the whole set, not of device index.
        std::optional<std::u16string> path;
        p::SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = static_cast<p::DWORD>(sizeof iface);
        if (p::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER, index,
                                           &iface))
            path = ReadWideInterfacePath(set.get(), iface);
        visit(device.DevInst, std::move(path));
    }
}

HostControllers ListHostControllers() {
    auto controllers = std::make_shared<std::vector<HostController>>();
    ForEachHostController([&controllers](p::DEVINST node, std::optional<std::u16string> interfacePath) {
        controllers->push_back(HostController{node, std::move(interfacePath), InstanceIdOf(node)});
    });
    // One walk up from each controller finds those below another: a device's walk can then stop
    // at the first controller it meets.
    std::unordered_set<p::DEVINST> listed;
    for (const HostController& controller : *controllers)
        if (controller.interfacePath) listed.insert(controller.node);
    for (HostController& controller : *controllers) {
        if (!controller.interfacePath) continue;
        for (p::DEVINST current = controller.node, parent = 0; p::CM_Get_Parent(&parent, current, 0) == p::CR_SUCCESS;
             current = parent) {
            if (listed.count(parent) == 0) continue;
            controller.belowAnother = true;
            break;
        }
    }
    return controllers;
}

bool IsAncestor(p::DEVINST controller, p::DEVINST device) {
    p::DEVINST current = device;
    while (current != controller) {
        p::DEVINST parent = 0;
        if (p::CM_Get_Parent(&parent, current, 0) != p::CR_SUCCESS) break;
        current = parent;
    }
    return current == controller;
}

HostControllerIndex::HostControllerIndex(HostControllers controllers) : controllers_(std::move(controllers)) {
    if (controllers_ == nullptr) return;
    for (std::size_t i = 0; i < controllers_->size(); ++i)
        if ((*controllers_)[i].interfacePath) byNode_.emplace((*controllers_)[i].node, i);
}

const HostController* HostControllerIndex::AncestorOf(p::DEVINST device, bool* several) const {
    *several = false;
    if (controllers_ == nullptr) return nullptr;
    for (p::DEVINST current = device;;) {
        const auto [first, end] = byNode_.equal_range(current);
        if (first != end) {
            const HostController& met = (*controllers_)[first->second];
            *several = met.belowAnother || std::next(first) != end;
            return &met;
        }
        p::DEVINST parent = 0;
        if (p::CM_Get_Parent(&parent, current, 0) != p::CR_SUCCESS) return nullptr;
        current = parent;
    }
}

HostControllers RememberedHostControllers(bool* fresh) {
    HostControllers controllers = Remembered().Get();
    *fresh = controllers == nullptr;
    if (controllers != nullptr) return controllers;
    controllers = ListHostControllers();
    Remembered().Set(controllers);
    return controllers;
}

void RememberHostControllers(HostControllers controllers) { Remembered().Set(std::move(controllers)); }

void ForgetHostControllers() { Remembered().Set(nullptr); }

bool StillTheSameController(const HostController& controller) {
    return InstanceIdOf(controller.node) == controller.instanceId;
}

}  // namespace dw::discovery
