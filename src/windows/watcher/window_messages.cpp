// The window names and the private messages' token.
#include "windows/watcher/window_messages.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace dw {

const platform::WCHAR kMessageWindowClassName[] = u"Vorn.MessageWindowClass";
const platform::WCHAR kMessageWindowName[] = u"Vorn.MessageWindow";

platform::WPARAM PrivateMessageToken() {
    static const platform::WPARAM token = [] {
        std::random_device entropy;
        std::uint64_t value = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
        value ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return static_cast<platform::WPARAM>(value | 1);  // never 0, the value of a plain message
    }();
    return token;
}

}  // namespace dw
