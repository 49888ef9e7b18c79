#pragma once
// Heap use of a benchmark: every benchmark binary replaces the global
// operator new and delete (allocation_counter.cpp) to count allocations and
// bytes, so a benchmark can report them per operation next to its time.

#include <benchmark/benchmark.h>

#include <cstdint>

namespace orlim::benchmarks {

struct HeapCounts {
  std::uint64_t allocations = 0;  // calls of operator new
  std::uint64_t bytes = 0;        // bytes requested, in all
  std::int64_t live_bytes = 0;    // bytes requested and not yet freed
};

// What has been counted so far in this process.
HeapCounts heap_counts();

// Counts the heap use between its construction and `report`, which sets the
// counters heap_bytes_per_op, allocations_per_op and retained_bytes_per_op
// (what is still held at the end: the result's own size) for `operations`
// operations per iteration.
class HeapMeter {
 public:
  HeapMeter() : start_(heap_counts()) {}
  void report(benchmark::State& state, double operations) const;

 private:
  HeapCounts start_;
};

}  // namespace orlim::benchmarks
