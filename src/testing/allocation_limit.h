#pragma once

// Memory that a test can make run out. This header replaces the global operator new and
// delete of the test binary it is built into, so exactly one test file of a binary
// includes it. Until a test sets a limit, allocations go to malloc as usual.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kestro::testing_allocations {

/// Allocations still allowed; below zero, no limit. Once at zero, every allocation fails:
/// memory that ran out stays out.
inline std::atomic<long> allowed{-1};

/// Bytes of the blocks allocated and not yet freed, and the most there were since a
/// HeapPeak began: as malloc sized the blocks, so the same allocations give the same
/// figures on every run.
inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline void note_allocated(void* block) {
  const std::size_t now = live_bytes += malloc_usable_size(block);
  for (std::size_t peak = peak_bytes.load(); now > peak;) {
    if (peak_bytes.compare_exchange_weak(peak, now)) break;
  }
}

inline void release(void* block) {
  if (block) live_bytes -= malloc_usable_size(block);
  std::free(block);
}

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
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    note_allocated(block);
    return block;
  }
  throw std::bad_alloc();
}

inline void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes whole multiples of the alignment only.
  const std::size_t rounded = (size + align - 1) / align * align;
  count_allocation();
  if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
    note_allocated(block);
    return block;
  }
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
void operator delete(void* block, std::align_val_t) noexcept {
  kestro::testing_allocations::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  kestro::testing_allocations::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  kestro::testing_allocations::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  kestro::testing_allocations::release(block);
}
void* operator new[](std::size_t size) { return kestro::testing_allocations::allocate(size); }
void operator delete(void* block) noexcept { kestro::testing_allocations::release(block); }
void operator delete[](void* block) noexcept { kestro::testing_allocations::release(block); }
void operator delete(void* block, std::size_t) noexcept {
  kestro::testing_allocations::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  kestro::testing_allocations::release(block);
}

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

/// The most heap memory that was in use at once since this began, beyond what was in use
/// when it began (see testing_allocations::live_bytes).
class HeapPeak {
 public:
  HeapPeak() : start_(testing_allocations::live_bytes) { testing_allocations::peak_bytes = start_; }
  std::size_t above_start() const { return testing_allocations::peak_bytes - start_; }

 private:
  std::size_t start_;
};

}  // namespace kestro
