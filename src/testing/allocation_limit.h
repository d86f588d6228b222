#pragma once

// Memory that a test can make run out. This header replaces the global operator new and
// delete of the test binary it is built into, so exactly one test file of a binary
// includes it. Until a test sets a limit, allocations go to malloc as usual.

#include <atomic>
#include <cstdlib>
#include <new>

namespace kestro::testing_allocations {

/// Allocations still allowed; below zero, no limit. Once at zero, every allocation fails:
/// memory that ran out stays out.
inline std::atomic<long> allowed{-1};

/// Takes one allocation off what is allowed; throws when nothing is left.
inline void count_allocation() {
  long left = allowed.load();
  while (left >= 0) {
    if (left == 0) throw std::bad_alloc();
    if (allowed.compare_exchange_weak(left, left - 1)) break;
  }
}

inline void* allocate(std::size_t size) {
  count_allocation();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

inline void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes whole multiples of the alignment only.
  const std::size_t rounded = (size + align - 1) / align * align;
  count_allocation();
  if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
  throw std::bad_alloc();
}

}  // namespace kestro::testing_allocations

void* operator new(std::size_t size) { return kestro::testing_allocations::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return kestro::testing_allocations::allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return kestro::testing_allocations::allocate_aligned(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void* operator new[](std::size_t size) { return kestro::testing_allocations::allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace kestro {

/// While it lives, the first `allowed` allocations of the process succeed and every later
/// one throws std::bad_alloc, on whichever thread asks.
class AllocationLimit {
 public:
  explicit AllocationLimit(long allowed) { testing_allocations::allowed = allowed; }
  ~AllocationLimit() { testing_allocations::allowed = -1; }
  /// Whether an allocation has been refused.
  bool ran_out() const { return testing_allocations::allowed == 0; }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace kestro
