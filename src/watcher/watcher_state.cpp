// The watcher's process-wide values, null and false from load on.
#include "watcher/watcher_state.h"

namespace dw {

std::atomic<bool> WindowClassRegistered{false};
std::atomic<platform::HWND> MessageWindowHandle{nullptr};
std::atomic<platform::HDEVNOTIFY> DeviceNotificationHandle{nullptr};

const platform::WCHAR kMessageWindowClassName[] = u"Vorn.MessageWindowClass";
const platform::WCHAR kMessageWindowName[] = u"Vorn.MessageWindow";

}  // namespace dw
