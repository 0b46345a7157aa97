// The diagnostic channel's second destination on Windows: every line also goes to the
// debugger's output (OutputDebugStringW), where a debugger or a viewer of debug output shows
// it. Registered while the library's static state is built, before any line can be written.
#include <string>

#include "base/diagnostics.h"
#include "platform/win32/system_headers.h"

namespace {

// The line is UTF-8 text (the channel escapes everything else).
void ToDebugger(const char* line) noexcept {
    const int units = MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
    if (units <= 0) return;
    std::wstring wide(static_cast<std::size_t>(units) + 1, L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, line, -1, &wide[0], units) <= 0) return;
    wide.resize(static_cast<std::size_t>(units) - 1);
    wide += L"\r\n";
    OutputDebugStringW(wide.c_str());
}

const bool g_registered = (dw::SetPlatformLogSink(ToDebugger), true);

}  // namespace
