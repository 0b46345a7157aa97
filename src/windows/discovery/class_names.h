// Short names of the interface classes, for diagnostic lines.
#pragma once

#include "platform/win_types.h"

namespace dw::discovery {

// "com", "usb", "hid", "capture", "host controller", or "another class".
const char* ClassName(const platform::GUID& interfaceClass) noexcept;

}  // namespace dw::discovery
