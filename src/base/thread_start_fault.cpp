// The test-only thread-start failure switch.
#include "base/thread_start_fault.h"

#include <atomic>
#include <system_error>

namespace dw {
namespace {

// Starts still allowed before the failing one; negative: off. Constant-initialised.
std::atomic<int> g_startsBeforeFailure{-1};

}  // namespace

void FailThreadStartAfterForTesting(int allowed) noexcept { g_startsBeforeFailure.store(allowed < 0 ? -1 : allowed); }

void ThrowIfTestFailsThreadStart() {
    int left = g_startsBeforeFailure.load();
    while (left >= 0) {
        const int next = left == 0 ? -1 : left - 1;
        if (g_startsBeforeFailure.compare_exchange_weak(left, next)) {
            if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return;
        }
    }
}

}  // namespace dw
