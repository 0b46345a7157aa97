// Allocation failures on demand, for tests that check what the library does when memory runs
// out, and a count of the heap in use, for tests that check that storage is given back. The test
// executable that links this replaces the global operator new (allocation_failure.cpp) with one
// that fails in two ways:
// - every allocation of the calling thread, while an AllocationFailure object lives (after the
//   first `succeedFirst` of them, when it is given);
// - the next allocation of one chosen size, on whatever thread makes it
//   (FailNextAllocationOfSize), so that std::bad_alloc is raised deep inside the library.
// Other allocations go to malloc and free.
#pragma once

#include <cstddef>

namespace test_support {

class AllocationFailure {
public:
    explicit AllocationFailure(int succeedFirst = 0) noexcept;
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    // False where the allocation functions are not replaced (clang's thread sanitizer
    // runtime brings definitions of its own, which cannot be linked beside ours); neither way
    // of failing works there.
    static bool Available() noexcept;

private:
    int previousAllowance_;
};

// The next allocation of exactly `size` bytes (through the global operator new) throws
// std::bad_alloc; later ones succeed. A new call replaces an armed size that has not fired.
void FailNextAllocationOfSize(std::size_t size);

// True once the armed failure has fired (false again after the next arming).
bool ArmedAllocationFailed();

// The bytes asked for through the global operator new and not yet given back, by every
// thread (0 where the allocation functions are not replaced: see Available).
long long LiveHeapBytes();

}  // namespace test_support
