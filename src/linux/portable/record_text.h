// Text as it goes into a record's fixed fields: valid UTF-8, cut as on Windows (a text that
// does not fit with its terminator leaves the field empty).
#pragma once

#include <string>

#include "base/fixed_text_field.h"

namespace dw::linux_backend {

// The text with every byte that does not start or continue a valid UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included) replaced by U+FFFD, and every NUL taken
// out, so that the field holds the whole text.
std::string ValidUtf8(const std::string& text);

}  // namespace dw::linux_backend
