// WideCharToMultiByte on the simulated machine, with a configurable ANSI code page:
// Windows-1252 (the default) or UTF-8.
#include "platform/sim/machine/code_page.h"

#include <atomic>
#include <stdexcept>

#include "devwatch_windows_1252.hpp"

#include "platform/device_setup.h"
#include "platform/sim/machine/machine.h"
#include "platform/sim/machine/state.h"
#include "platform/sim/machine/text.h"

namespace dw::sim::detail {

namespace {

std::atomic<platform::UINT> g_ansiCodePage{kCodePage1252};

// Best fit for U+0100-U+017F: the base letter, '\0' where there is none.
constexpr char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKk\0LlLlLlLlLlNnNnNn\0\0\0OoOoOo\0\0"
    "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz\0";

}  // namespace

platform::UINT CurrentAnsiCodePage() { return g_ansiCodePage.load(); }
void SetCurrentAnsiCodePage(platform::UINT codePage) { g_ansiCodePage.store(codePage); }

int Cp1252FromUnit(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<int>(unit);
    for (int i = 0; i < 32; ++i)
        if (devwatch::windows_1252_high[i] == unit) return 0x80 + i;
    return -1;
}

int Cp1252BestFit(char16_t unit) {
    if (unit >= 0x100 && unit <= 0x17F) {
        const char c = kLatinExtendedA[unit - 0x100];
        if (c != '\0') return static_cast<unsigned char>(c);
    }
    return -1;
}

std::string ConvertToAnsi(const std::u16string& text) {
    std::string out;
    if (CurrentAnsiCodePage() == kCodePageUtf8) {
        bool invalid = false;
        for (std::size_t i = 0; i < text.size(); ++i) AppendUtf8(out, text.data(), text.size(), i, invalid);
        return out;
    }
    // As the narrow calls of Windows convert: WideCharToMultiByte with no flags, so with the
    // page's best-fit mapping, and '?' for what has no mapping at all.
    for (char16_t u : text) {
        int b = Cp1252FromUnit(u);
        if (b < 0) b = Cp1252BestFit(u);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

}  // namespace dw::sim::detail

namespace dw::sim {

void SetAnsiCodePage(UINT codePage) {
    (void)detail::M();  // the machine's first use resets the page: let it happen before, not after
    if (codePage != detail::kCodePage1252 && codePage != detail::kCodePageUtf8)
        throw std::invalid_argument("simulated machine: unsupported ANSI code page");
    detail::SetCurrentAnsiCodePage(codePage);
}

UINT AnsiCodePage() { return detail::CurrentAnsiCodePage(); }

}  // namespace dw::sim

namespace dw::platform {

namespace {
constexpr UINT kCpOemCp = 1;
constexpr DWORD kWcErrInvalidChars = 0x80;
constexpr DWORD kErrorNoUnicodeTranslation = 1113;
}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    using namespace dw::sim::detail;
    {
        CallScope scope(sim::Op::WideCharToMultiByte);
        CallContext context;
        context.op = sim::Op::WideCharToMultiByte;
        if (const sim::Fault* f = MatchFault(M(), context)) {
            SetLastError(f->error);
            return 0;
        }
    }
    if (codePage == CP_ACP) codePage = CurrentAnsiCodePage();
    if (codePage == kCpOemCp || (codePage != kCodePage1252 && codePage != kCodePageUtf8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (src == nullptr || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dst == nullptr && dstSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = 0;
    if (srcLength == -1) {
        while (src[n] != 0) ++n;
        ++n;  // the terminator is converted and counted
    } else {
        n = static_cast<std::size_t>(srcLength);
    }

    std::string out;
    if (codePage == kCodePageUtf8) {
        // UTF-8 takes no flag but WC_ERR_INVALID_CHARS, and no default character.
        if ((flags & ~kWcErrInvalidChars) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        bool invalid = false;
        for (std::size_t i = 0; i < n; ++i) AppendUtf8(out, src, n, i, invalid);
        if (invalid && (flags & kWcErrInvalidChars) != 0) {
            SetLastError(kErrorNoUnicodeTranslation);
            return 0;
        }
    } else {
        if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        const char fallback = defaultChar != nullptr ? defaultChar[0] : '?';
        bool used = false;
        for (std::size_t i = 0; i < n; ++i) {
            int b = Cp1252FromUnit(src[i]);
            if (b < 0 && (flags & WC_NO_BEST_FIT_CHARS) == 0) b = Cp1252BestFit(src[i]);
            if (b < 0) {
                out.push_back(fallback);
                used = true;
            } else {
                out.push_back(static_cast<char>(b));
            }
        }
        if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
    }

    const auto needed = static_cast<int>(out.size());
    if (dstSize == 0) return needed;
    if (needed > dstSize) {
        for (int i = 0; i < dstSize; ++i) dst[i] = out[static_cast<std::size_t>(i)];
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < needed; ++i) dst[i] = out[static_cast<std::size_t>(i)];
    return needed;
}

}  // namespace dw::platform
