// The fixed text fields of a device record (UsbInfo): filled from a text and read back, never
// past their end. Both backends fill their records through these.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace dw {

// Copies text, up to its first NUL, with its terminator into field, which is zeroed first, so
// every byte after the terminator is zero. A text that does not fit with its terminator is not
// stored: the field stays all zero.
template <std::size_t N>
void CopyTextField(char (&field)[N], const std::string& text) noexcept {
    std::memset(field, 0, N);
    const std::string_view shown(text.c_str());
    if (shown.size() >= N) return;
    std::memcpy(field, shown.data(), shown.size());
}

// The text of a field: up to its first NUL, or the whole field when it holds none.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) noexcept {
    const void* nul = std::memchr(field, '\0', N);
    return std::string_view(field,
                            nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(nul) - field));
}

}  // namespace dw
