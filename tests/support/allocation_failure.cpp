// The replaced global allocation functions behind AllocationFailure, FailNextAllocationOfSize
// and LiveHeapBytes. Every form is replaced, the aligned ones too, so that no other
// definition is needed beside these and each allocation and its release meet in malloc and
// free (a sanitizer's own forms would otherwise see a mismatch).
#include "support/allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// Clang's thread sanitizer links its own allocation functions whole.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DW_TEST_KEEP_ALLOCATION_FUNCTIONS 1
#endif
#endif

namespace {
thread_local int t_failing = 0;
thread_local int t_allowance = 0;  // allocations that still succeed while failing
std::atomic<std::size_t> g_failingSize{0};
std::atomic<bool> g_failed{false};
std::atomic<long long> g_liveBytes{0};
}  // namespace

namespace test_support {
AllocationFailure::AllocationFailure(int succeedFirst) noexcept : previousAllowance_(t_allowance) {
    ++t_failing;
    t_allowance = succeedFirst;
}
AllocationFailure::~AllocationFailure() {
    --t_failing;
    t_allowance = previousAllowance_;
}
#if defined(DW_TEST_KEEP_ALLOCATION_FUNCTIONS)
bool AllocationFailure::Available() noexcept { return false; }
#else
bool AllocationFailure::Available() noexcept { return true; }
#endif

void FailNextAllocationOfSize(std::size_t size) {
    g_failed.store(false);
    g_failingSize.store(size);
}

bool ArmedAllocationFailed() { return g_failed.load(); }

long long LiveHeapBytes() { return g_liveBytes.load(); }
}  // namespace test_support

#if !defined(DW_TEST_KEEP_ALLOCATION_FUNCTIONS)

namespace {

// Every block carries its size in front of it, in a header as large as the strictest
// fundamental alignment so that the block itself stays aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* AllocateBlock(std::size_t size) {
    if (t_failing > 0) {
        if (t_allowance == 0) throw std::bad_alloc();
        --t_allowance;
    }
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    g_liveBytes.fetch_add(static_cast<long long>(size));
    return static_cast<unsigned char*>(raw) + kHeader;
}

void FreeBlock(void* p) noexcept {
    if (p == nullptr) return;
    void* raw = static_cast<unsigned char*>(p) - kHeader;
    g_liveBytes.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(raw)));
    std::free(raw);
}

// The plain forms, where an armed size fails once.
void* Allocate(std::size_t size) {
    std::size_t armed = size;
    if (size != 0 && g_failingSize.compare_exchange_strong(armed, 0)) {
        g_failed.store(true);
        throw std::bad_alloc();
    }
    return AllocateBlock(size);
}

// Over-aligned blocks: the start of the malloc'd block is kept just before the aligned one.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    void* raw = AllocateBlock(size + align + sizeof(void*));
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    const std::uintptr_t aligned = (base + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* p) noexcept {
    if (p != nullptr) FreeBlock(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }

void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, alignment, tag);
}

void operator delete(void* p) noexcept { FreeBlock(p); }
void operator delete[](void* p) noexcept { FreeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { FreeBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { FreeBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { FreeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { FreeBlock(p); }

void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }

#endif  // !DW_TEST_KEEP_ALLOCATION_FUNCTIONS
