#include "windows/discovery/class_names.h"

#include "platform/interface_classes.h"

namespace dw::discovery {

const char* ClassName(const platform::GUID& interfaceClass) noexcept {
    namespace p = platform;
    if (interfaceClass == p::GUID_DEVINTERFACE_COMPORT) return "com";
    if (interfaceClass == p::GUID_DEVINTERFACE_USB_DEVICE) return "usb";
    if (interfaceClass == p::GUID_DEVINTERFACE_HID) return "hid";
    if (interfaceClass == p::KSCATEGORY_CAPTURE) return "capture";
    if (interfaceClass == p::GUID_DEVINTERFACE_USB_HOST_CONTROLLER) return "host controller";
    return "another class";
}

}  // namespace dw::discovery
