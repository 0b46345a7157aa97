// Makes one allocation of a chosen size fail, so that a test can have std::bad_alloc raised
// deep inside the library on whatever thread makes that allocation.
#pragma once

#include <cstddef>

namespace watcher_test {

// The next allocation of exactly `size` bytes (through the global operator new) throws
// std::bad_alloc; later ones succeed. A new call replaces an armed size that has not fired.
void FailNextAllocationOfSize(std::size_t size);

// True once the armed failure has fired (false again after the next arming).
bool ArmedAllocationFailed();

}  // namespace watcher_test
