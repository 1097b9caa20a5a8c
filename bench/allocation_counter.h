#ifndef ZV_BENCH_ALLOCATION_COUNTER_H
#define ZV_BENCH_ALLOCATION_COUNTER_H

// Counts the program's heap allocations, so a benchmark can report how many of
// them its timed calls make. Include it in exactly one source of a benchmark
// program: it replaces the global operator new and delete (malloc underneath).
// Read `allocations` before and after the calls measured; a benchmark whose
// other threads allocate at the same time turns `counting_allocations` off
// outside its window.

#include <atomic>
#include <cstdlib>
#include <new>

namespace zv_bench {
inline std::atomic<long long> allocations{0};
inline std::atomic<bool> counting_allocations{true};
}  // namespace zv_bench

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (zv_bench::counting_allocations.load(std::memory_order_relaxed))
    zv_bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#endif
