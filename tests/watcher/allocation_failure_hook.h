// The replacement of the global operator new behind FailNextAllocationOfSize. A replacement is
// defined once per program: include this from exactly one source file of a test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "watcher/allocation_failure.h"

namespace watcher_test {
namespace {

std::atomic<std::size_t> g_failingSize{0};
std::atomic<bool> g_failed{false};

}  // namespace

void FailNextAllocationOfSize(std::size_t size) {
    g_failed.store(false);
    g_failingSize.store(size);
}

bool ArmedAllocationFailed() {
    return g_failed.load();
}

}  // namespace watcher_test

namespace watcher_test {
namespace {

void* Allocate(std::size_t size) {
    std::size_t armed = size;
    if (size != 0 && g_failingSize.compare_exchange_strong(armed, 0)) {
        g_failed.store(true);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace
}  // namespace watcher_test

// Every plain form is replaced, so that each allocation and its release meet in malloc and free
// (a sanitizer's own forms would otherwise see a mismatch).
void* operator new(std::size_t size) {
    return watcher_test::Allocate(size);
}
void* operator new[](std::size_t size) {
    return watcher_test::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return watcher_test::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return watcher_test::AllocateOrNull(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
