/*
 * Replaces the global operator new and delete of the test binary with wrappers over malloc and
 * free. The wrappers count live blocks, record the largest request and, when armed, throw
 * std::bad_alloc on a chosen allocation. Every replaced form funnels into allocate or deallocate,
 * so the counters cover all of them.
 */
#include "allocation_countdown.hpp"

#include <cstdlib>
#include <new>

namespace {

// The binary runs its tests on one thread; the counters need no atomics.
std::size_t countdown = 0;  // 0: disarmed
bool reached = false;
std::int64_t live = 0;
std::size_t largest = 0;

void* allocate(std::size_t size, std::size_t alignment) {
  // Armed with n = 3, the first two requests pass and the third throws. The countdown is then 0,
  // which disarms it, so only one request fails.
  if (countdown != 0 && --countdown == 0) {
    reached = true;
    throw std::bad_alloc();
  }
  // A zero-size request still gets its own block, as operator new requires.
  if (size == 0) size = 1;
  if (size > largest) largest = size;
  // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes at alignment 64
  // becomes 128.
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr) throw std::bad_alloc();
  // The count goes up only after a block is obtained, so a throw never counts as a live block.
  ++live;
  return block;
}

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  --live;
  std::free(block);
}

}  // namespace

namespace orlim::testing {

void arm_allocation_failure(std::size_t n) {
  countdown = n;
  reached = false;
}

bool disarm_allocation_failure() {
  countdown = 0;
  return reached;
}

std::int64_t live_allocations() { return live; }

std::size_t largest_allocation() { return largest; }

void reset_largest_allocation() { largest = 0; }

}  // namespace orlim::testing

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { deallocate(block); }
void operator delete[](void* block) noexcept { deallocate(block); }
void operator delete(void* block, std::size_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { deallocate(block); }
void operator delete(void* block, std::align_val_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::align_val_t) noexcept { deallocate(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { deallocate(block); }
