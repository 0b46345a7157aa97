#include "linux/portable/uevent_message.h"

#include <cstring>
#include <string_view>

namespace dw::linux_backend {

std::optional<Uevent> ParseKernelUevent(const char* data, std::size_t size) {
    if (data == nullptr || size == 0) return std::nullopt;
    const std::string_view message(data, size);
    std::size_t at = message.find('\0');
    const std::string_view header = message.substr(0, at);
    const std::size_t atSign = header.find('@');
    if (atSign == std::string_view::npos || atSign == 0 || atSign + 1 >= header.size()) return std::nullopt;

    Uevent event;
    while (at != std::string_view::npos && at + 1 < message.size()) {
        const std::size_t from = at + 1;
        at = message.find('\0', from);
        const std::string_view field =
            message.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        event.properties[std::string(field.substr(0, eq))] = std::string(field.substr(eq + 1));
    }
    const auto take = [&](const char* key) {
        const auto it = event.properties.find(key);
        return it == event.properties.end() ? std::string() : it->second;
    };
    event.action = take("ACTION");
    event.devpath = take("DEVPATH");
    event.subsystem = take("SUBSYSTEM");
    event.devtype = take("DEVTYPE");
    if (event.action.empty() || event.devpath.empty() || event.subsystem.empty()) return std::nullopt;
    // The header and the fields must agree; a message that says two things is not trusted.
    if (header.substr(0, atSign) != event.action || header.substr(atSign + 1) != event.devpath) return std::nullopt;
    return event;
}

}  // namespace dw::linux_backend
