#include "windows/discovery/text_conversion.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/device_setup.h"

namespace dw::discovery {

std::optional<std::string> WideToNarrow(const void* wideBytes, std::size_t lengthInBytes) {
    namespace p = platform;
    // Room for every whole unit plus the terminator; the terminator replaces an odd last byte.
    const std::size_t units = lengthInBytes / 2;
    std::unique_ptr<p::WCHAR[]> wide(new (std::nothrow) p::WCHAR[units + 1]());
    if (!wide) return std::nullopt;
    if (lengthInBytes != 0 && wideBytes != nullptr) std::memcpy(wide.get(), wideBytes, units * 2);
    wide[units] = 0;

    // A code page that maps every character exactly (UTF-8) rejects the no-best-fit flag; it
    // needs none, so the text is converted without it rather than not at all.
    p::DWORD flags = p::WC_NO_BEST_FIT_CHARS;
    int needed = p::WideCharToMultiByte(p::CP_ACP, flags, wide.get(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 && p::GetLastError() == p::ERROR_INVALID_FLAGS) {
        flags = 0;
        needed = p::WideCharToMultiByte(p::CP_ACP, flags, wide.get(), -1, nullptr, 0, nullptr, nullptr);
    }
    if (needed <= 0) return std::nullopt;
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[static_cast<std::size_t>(needed)]());
    if (!narrow) return std::nullopt;
    const int written =
        p::WideCharToMultiByte(p::CP_ACP, flags, wide.get(), -1, narrow.get(), needed, nullptr, nullptr);
    if (written <= 0) return std::nullopt;
    // The converted terminator ends the text; never read past what was written.
    const std::size_t limit = static_cast<std::size_t>(written < needed ? written : needed);
    const void* nul = std::memchr(narrow.get(), '\0', limit);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - narrow.get()) : limit;
    return std::string(narrow.get(), length);
}

}  // namespace dw::discovery
