/*
 * Replaces the global operator new and delete so that every heap block is counted. Each allocation
 * reserves room in front of the returned pointer for the requested size and the header length, and
 * deallocate reads these back to free the real block and lower the live total. heap_counts
 * snapshots three relaxed atomic totals. HeapMeter keeps the snapshot taken at its construction,
 * and report divides the later difference by iterations times operations.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> bytes{0};
std::atomic<std::int64_t> live_bytes{0};

// Each block carries its size in front of it, so that unsized deletes count too.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size, std::size_t alignment) {
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  // The block is rounded up to a whole number of headers so that its size is a multiple of the
  // alignment: a 10-byte request with a 16-byte header asks for (10 + 31) / 16 * 16 = 32 bytes, 16
  // for the header and 16 for the caller.
  void* block = std::aligned_alloc(header, ((size + header + header - 1) / header) * header);
  if (block == nullptr) throw std::bad_alloc();
  auto* bytes_at = static_cast<unsigned char*>(block);
  *reinterpret_cast<std::size_t*>(bytes_at + header - sizeof(std::size_t) * 2) = size;
  *reinterpret_cast<std::size_t*>(bytes_at + header - sizeof(std::size_t)) = header;
  allocations.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(size, std::memory_order_relaxed);
  live_bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  // The caller's pointer sits one header past the block start, which keeps the requested
  // alignment; deallocate steps back by the stored header length to reach the block.
  return bytes_at + header;
}

void deallocate(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* user = static_cast<unsigned char*>(pointer);
  const std::size_t header = *reinterpret_cast<std::size_t*>(user - sizeof(std::size_t));
  const std::size_t size = *reinterpret_cast<std::size_t*>(user - sizeof(std::size_t) * 2);
  // Only live_bytes falls on free, while allocations and bytes only grow, so their differences
  // count everything requested within a window.
  live_bytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  std::free(user - header);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, kHeader); }
void* operator new[](std::size_t size) { return allocate(size, kHeader); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer) noexcept { deallocate(pointer); }
void operator delete[](void* pointer) noexcept { deallocate(pointer); }
// The sized and aligned forms ignore their extra arguments, because the header already holds what
// deallocate needs.
void operator delete(void* pointer, std::size_t) noexcept { deallocate(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { deallocate(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { deallocate(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { deallocate(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { deallocate(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  deallocate(pointer);
}

namespace orlim::benchmarks {

HeapCounts heap_counts() {
  return {allocations.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed),
          live_bytes.load(std::memory_order_relaxed)};
}

void HeapMeter::report(benchmark::State& state, double operations) const {
  const HeapCounts end = heap_counts();
  const double per = operations * static_cast<double>(state.iterations());
  // With zero iterations or zero operations no counter is set, which avoids dividing by zero.
  if (per <= 0) return;
  state.counters["heap_bytes_per_op"] = static_cast<double>(end.bytes - start_.bytes) / per;
  state.counters["allocations_per_op"] =
      static_cast<double>(end.allocations - start_.allocations) / per;
  // live_bytes is signed because a window can free more than it allocates, which makes this value
  // negative.
  state.counters["retained_bytes_per_op"] =
      static_cast<double>(end.live_bytes - start_.live_bytes) / per;
}

}  // namespace orlim::benchmarks
