// ASCII test text as the UTF-16 of the Windows interfaces.
#pragma once

#include <string>

namespace test_support {

// The ASCII text as UTF-16.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace test_support
