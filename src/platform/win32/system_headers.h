// The toolchain's Windows headers, as this folder includes them. Each file includes the seam's
// own headers first and this one after them: the seam's constants share their names with the
// macros these headers define, and a macro only affects the text that follows it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
