// Conversion of UTF-16 text from device answers into the narrow ANSI code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dw::discovery {

// Converts lengthInBytes bytes of UTF-16 text to the process's ANSI code page. An odd last
// byte is dropped and a zero unit ends the text early. Conversion asks for no best-fit
// mapping, so a character the code page cannot hold exactly comes out as its default
// character; a code page that refuses that request because it maps everything exactly (UTF-8)
// converts without it. Nothing when the platform cannot size or convert the text, or the
// buffer cannot be allocated.
std::optional<std::string> WideToNarrow(const void* wideBytes, std::size_t lengthInBytes);

}  // namespace dw::discovery
