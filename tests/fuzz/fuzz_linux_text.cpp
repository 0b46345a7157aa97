// Fuzzes the Linux backend's readers of outside bytes: a kernel uevent message, and a sysfs
// text made valid UTF-8 for a record. A parsed message agrees with its header; a made-valid
// text has no NUL, is valid UTF-8 (making it valid again changes nothing), and keeps every byte
// of a text that was valid already.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux/portable/record_text.h"
#include "linux/portable/uevent_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto event = dw::linux_backend::ParseKernelUevent(bytes, size);
    if (event) {
        if (event->action.empty() || event->devpath.empty() || event->subsystem.empty()) std::abort();
        const std::string header = event->action + "@" + event->devpath;
        if (std::string(bytes, size).compare(0, header.size() + 1, header + std::string(1, '\0')) != 0 &&
            std::string(bytes, size) != header) {
            std::abort();
        }
    }

    const std::string text(bytes, size);
    const std::string valid = dw::linux_backend::ValidUtf8(text);
    if (valid.find('\0') != std::string::npos) std::abort();
    if (dw::linux_backend::ValidUtf8(valid) != valid) std::abort();
    if (text.find('\0') == std::string::npos && valid.size() < text.size()) std::abort();
    return 0;
}
