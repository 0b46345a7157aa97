// What the dispatcher writes when a subscriber lets an exception escape: one error line that
// names the subscriber, the event and the exception's text. Shared by the subscribers of the
// eight exports and the subscriptions of the handle interface.
#pragma once

#include <cstdint>

#include "devwatch.h"

namespace dw {

// Called inside the handler that caught what escaped the subscriber (`kind`, such as "object",
// and its address or handle) on an arrival, removal or enumerated event (`info` null for the
// last). Never throws: formatting that fails writes nothing.
void LogEscapedException(const char* kind, std::uintptr_t subscriber, std::int32_t event, const UsbInfo* info) noexcept;

}  // namespace dw
