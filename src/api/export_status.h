// The handle interface's side of an exception: what a devwatch_ export returns in its place.
// Nothing a devwatch_ export calls may let an exception through to the host: each export runs
// its work inside StatusOf, which turns what escapes into a status and writes what it was to
// the diagnostic channel.
#pragma once

#include <cstdint>

namespace dw {

// Inside a catch handler: the status of the exception being handled (out of memory, a deadlock
// error of the caller's making, or a system error for anything else), logged with `call`.
std::int32_t StatusOfCurrentException(const char* call) noexcept;

// Runs work (which returns a status) and returns its status, or that of what it threw.
template <typename Work>
std::int32_t StatusOf(const char* call, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return StatusOfCurrentException(call);
    }
}

}  // namespace dw
