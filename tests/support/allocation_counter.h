#pragma once
// Counts every allocation through operator new, so that a test can show that a hot path
// allocates nothing, and fails the n-th allocation from now on when a test sets
// g_fail_allocation to n (memory running out at that point; 0: never). Include it in exactly one
// source file of a test program: it replaces the global allocation functions of that program.
#include <cstdlib>
#include <new>

inline long long g_allocations = 0;
inline long long g_fail_allocation = 0;

inline void* counted_allocation(std::size_t n) {
  ++g_allocations;
  if (g_fail_allocation > 0 && --g_fail_allocation == 0) return nullptr;
  return std::malloc(n ? n : 1);
}

void* operator new(std::size_t n) {
  if (void* p = counted_allocation(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_allocation(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n); }
// GCC pairs these frees with the operator new above by name alone and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
