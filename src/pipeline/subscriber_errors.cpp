#include "pipeline/subscriber_errors.h"

#include <cstring>
#include <exception>
#include <string>

#include "base/diagnostics.h"

namespace dw {

void LogEscapedException(const char* kind, std::uintptr_t subscriber, std::int32_t event,
                         const UsbInfo* info) noexcept {
    if (!LogEnabled(LogLevel::Error)) return;
    try {
        std::string what;
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "an exception that is not a std::exception";
        }
        std::string about = "the enumerated event";
        if (info != nullptr) {
            const char* path = info->interfacePath;
            const void* nul = std::memchr(path, '\0', sizeof info->interfacePath);
            const std::size_t pathLength = nul != nullptr
                                               ? static_cast<std::size_t>(static_cast<const char*>(nul) - path)
                                               : sizeof info->interfacePath;
            about =
                std::string(event == Removed ? "the removal of " : "the arrival of ") + std::string(path, pathLength);
        }
        DW_LOG(Error, "dispatcher", "subscriber ", kind, " ", Hex{subscriber}, " threw on ", about, ": ", what,
               "; the other subscribers and the later events are still delivered");
    } catch (...) {
    }
}

}  // namespace dw
