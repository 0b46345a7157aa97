// A switch that makes every allocation of the calling thread fail with std::bad_alloc while
// an AllocationFailure object lives. The test executable replaces the global operator new
// for this (allocation_failure.cpp); other threads and the rest of the time are unaffected.
#pragma once

namespace pipeline_test {

class AllocationFailure {
public:
    AllocationFailure() noexcept;
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    // False where the allocation functions are not replaced (clang's thread sanitizer
    // runtime brings definitions of its own, which cannot be linked beside ours).
    static bool Available() noexcept;
};

}  // namespace pipeline_test
