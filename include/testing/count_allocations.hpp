// Test and benchmark support: counts the program's heap allocations (operator new replaced).
//
// Header only, and it defines the program's operator new and delete: include it in one source
// file of a program, never in a library.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvek::testing {
/// Heap allocations made through operator new since the program started.
inline std::atomic<long> g_allocations{0};
inline long AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace orvek::testing

void* operator new(std::size_t n) {
    orvek::testing::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
