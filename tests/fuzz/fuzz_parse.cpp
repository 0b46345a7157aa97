// Fuzzes the text handling of event assembly over arbitrary bytes: the identifier reading of
// interface paths, the COM name of friendly names and the cache key, each alone and together
// through a whole assembly of an entry whose every text field is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows/assembly/device_changes.h"
#include "windows/assembly/device_record.h"
#include "windows/assembly/known_device_cache.h"
#include "pipeline/device_lists.h"
#include "platform/interface_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    (void)dw::ParseIdFromPath(text, "vid");
    (void)dw::ParseIdFromPath(text, "pid");
    (void)dw::ExtractComPortName(text);

    const std::string key = dw::MakeCacheKey(text);
    const std::size_t nul = text.find('\0');
    if (key.size() != (nul == std::string::npos ? text.size() : nul)) std::abort();

    dw::discovery::DeviceEntry entry;
    entry.interfacePath = text;
    entry.friendlyName = text;
    entry.product = entry.manufacturer = entry.serialNumber = text;
    entry.portPath = entry.hubPath = entry.instanceId = text;
    const dw::platform::GUID classes[] = {dw::platform::GUID_DEVINTERFACE_COMPORT, dw::platform::GUID_DEVINTERFACE_HID,
                                          dw::platform::GUID_DEVINTERFACE_USB_HOST_CONTROLLER};
    const dw::platform::GUID& cls = classes[size % 3];
    dw::ReportListedDevice(entry, cls);
    dw::ReportHeardArrival(entry, cls);
    dw::ReportHeardRemoval(entry.interfacePath, cls);

    // Every posted record keeps its text fields terminated inside their buffers.
    for (const UsbInfo& info : dw::PresentDevicesSnapshot())
        if (std::memchr(info.interfacePath, 0, sizeof info.interfacePath) == nullptr) std::abort();
    dw::ClearDeviceLists();
    dw::ClearKnownDevices();
    return 0;
}
