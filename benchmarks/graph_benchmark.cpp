// Graph building: the time per operation should not grow with the graph.
// Each benchmark reports per added operation its time (seconds_per_op), the
// heap bytes it requests and its allocations (allocation_counter.hpp); the
// graph-building ones also the heap bytes that the finished graph holds
// (graph_bytes_per_op).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "allocation_counter.hpp"
#include "graph_builders.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace {

using orlim::benchmarks::heap_counts;
using orlim::benchmarks::HeapMeter;
using orlim::codegen::graph::ComputeGraph;
using orlim::codegen::graph::Operation;
using orlim::codegen::graph::OperationId;
using orlim::codegen::graph::OperationKind;
using orlim::codegen::graph::OperationList;
using orlim::codegen::graph::RegionBuilder;
using orlim::codegen::graph::RepeatArguments;
using orlim::codegen::graph::TensorShape;
using orlim::codegen::graph::ValueId;
using orlim::codegen::graph::ValueSequenceId;
using orlim::codegen::graph::ValueSet;
using orlim::codegen::graph::ValueShapeTable;

// Reports the time and heap use of `operations` added operations per iteration.
void report_per_operation(benchmark::State& state, const HeapMeter& heap, std::int64_t operations) {
  state.SetItemsProcessed(state.iterations() * operations);
  state.counters["seconds_per_op"] = benchmark::Counter(
      static_cast<double>(operations),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  heap.report(state, static_cast<double>(operations));
}

// Reports the heap bytes that the graph `build()` returns holds, per operation.
template <class Build>
void report_graph_bytes(benchmark::State& state, std::int64_t operations, Build build) {
  const std::int64_t before = heap_counts().live_bytes;
  const ComputeGraph graph = build();
  state.counters["graph_bytes_per_op"] =
      static_cast<double>(heap_counts().live_bytes - before) / static_cast<double>(operations);
}

// A chain of matrix products: x = x * w, with one weight parameter.
ComputeGraph gemm_chain(std::size_t operations) {
  ComputeGraph graph;
  ValueId x = *graph.host_input("x", {64, 64});
  const ValueId w = *graph.parameter("w", {64, 64});
  for (std::size_t i = 0; i < operations; ++i) x = *graph.gemm(x, w);
  return graph;
}

void BM_GemmChain(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  report_graph_bytes(state, state.range(0), [&] { return gemm_chain(operations); });
  const HeapMeter heap;
  for (auto _ : state) {
    ComputeGraph graph = gemm_chain(operations);
    benchmark::DoNotOptimize(graph);
  }
  report_per_operation(state, heap, state.range(0));
}

// The floor under BM_GemmChain: the same records written into the graph's own
// storage (an operation of two inputs and one result into the operation list,
// a value with its shape into the value table) and freed again, with none of
// the builder's checks or shape inference. It grows with the graph as the
// chain does, from the fresh memory those records take; what the chain costs
// above it is the builder's own work.
void BM_GemmChainFloor(benchmark::State& state) {
  const auto operations = static_cast<std::uint32_t>(state.range(0));
  const TensorShape shape{64, 64};
  const HeapMeter heap;
  for (auto _ : state) {
    OperationList list;
    ValueShapeTable values;
    values.insert(ValueId{0}, shape);
    values.insert(ValueId{1}, shape);
    for (std::uint32_t i = 0; i < operations; ++i) {
      const ValueId result{i + 2};
      list.emplace_back(Operation{OperationId{i},
                                  {ValueId{i == 0 ? 0 : i + 1}, ValueId{1}},
                                  {result},
                                  OperationKind::Gemm{}});
      values.insert(result, shape);
    }
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(values);
  }
  report_per_operation(state, heap, state.range(0));
}

// A wide tree of additions over host inputs.
ComputeGraph add_tree(std::size_t operations) {
  ComputeGraph graph;
  orlim::benchmarks::add_tree(graph, operations,
                              [&](std::size_t) { return *graph.host_input("leaf", {8, 8}); });
  return graph;
}

void BM_AddTree(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  report_graph_bytes(state, state.range(0), [&] { return add_tree(operations); });
  const HeapMeter heap;
  for (auto _ : state) {
    ComputeGraph graph = add_tree(operations);
    benchmark::DoNotOptimize(graph);
  }
  report_per_operation(state, heap, state.range(0));
}

// One repeat over a long sequence whose body is a chain of matrix products.
void BM_RepeatLongSequence(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const auto body_operations = static_cast<std::size_t>(state.range(1));
  ComputeGraph base;
  const ValueId carried = *base.host_input("state", {16, 16});
  std::vector<ValueId> weights;
  for (std::uint32_t i = 0; i < length; ++i) weights.push_back(*base.parameter("w", {16, 16}));
  const ValueSequenceId sequence = *base.value_sequence("weights", weights);
  const HeapMeter heap;
  for (auto _ : state) {
    ComputeGraph graph = base;
    const auto results =
        graph.repeat(length, {{carried}}, {}, {{sequence}},
                     [&](RegionBuilder& body, const RepeatArguments& args)
                         -> std::expected<std::vector<ValueId>, orlim::codegen::graph::GraphError> {
                       ValueId x = args.carried[0];
                       for (std::size_t i = 0; i < body_operations; ++i)
                         x = *body.gemm(x, args.iterated[0]);
                       return std::vector<ValueId>{x};
                     });
    benchmark::DoNotOptimize(results);
  }
  report_per_operation(state, heap, state.range(1));
}

// The order in which BM_ValueTableInsert inserts the numbers 0 .. n - 1.
enum class InsertOrder { Ascending, Descending, Random };

std::vector<ValueId> insert_order(std::uint32_t count, InsertOrder order) {
  std::vector<ValueId> values;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    values.push_back(ValueId{order == InsertOrder::Descending ? count - 1 - i : i});
  }
  if (order == InsertOrder::Random) {
    // Fisher-Yates driven by a fixed linear congruential generator, written
    // out so that every standard library shuffles alike.
    std::uint64_t random = 0x9E37'79B9'7F4A'7C15U;
    for (std::size_t i = values.size(); i > 1; --i) {
      random = random * 6'364'136'223'846'793'005U + 1'442'695'040'888'963'407U;
      std::swap(values[i - 1], values[static_cast<std::size_t>(random >> 33U) % i]);
    }
  }
  return values;
}

// n values of one shape inserted into a ValueShapeTable, so that only the
// order of their numbers differs: ascending is what the graph's counter does,
// descending and random are what a hand-made body's numbers may do. Per
// insert, including freeing the table; also the heap bytes the filled table
// holds (table_bytes_per_op).
void BM_ValueTableInsert(benchmark::State& state, InsertOrder order) {
  const std::vector<ValueId> values =
      insert_order(static_cast<std::uint32_t>(state.range(0)), order);
  const TensorShape shape{64, 64};
  const auto fill = [&] {
    ValueShapeTable table;
    for (const ValueId value : values) table.insert(value, shape);
    return table;
  };
  {
    const std::int64_t before = heap_counts().live_bytes;
    const ValueShapeTable table = fill();
    state.counters["table_bytes_per_op"] = static_cast<double>(heap_counts().live_bytes - before) /
                                           static_cast<double>(state.range(0));
  }
  const HeapMeter heap;
  for (auto _ : state) {
    ValueShapeTable table = fill();
    benchmark::DoNotOptimize(table);
  }
  report_per_operation(state, heap, state.range(0));
}

// Where BM_ValueTableFind looks numbers up.
enum class FindAt { Present, InFilledGap };

// One ValueSet::find (ValueShapeTable::find_entry) in a table of n values
// 0 .. n - 1 and one more at 2n + 15, which fills a gap of n + 15 numbers with
// empty slots: a present value, or a number inside that gap, which is absent.
// Per lookup, over 1024 numbers spread across the range.
void BM_ValueTableFind(benchmark::State& state, FindAt at) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ValueShapeTable table;
  for (std::uint32_t i = 0; i < n; ++i) table.insert(ValueId{i}, TensorShape{4, 4});
  table.insert(ValueId{2 * n + 15}, TensorShape{4, 4});
  constexpr std::uint32_t kProbes = 1024;
  std::vector<ValueId> probes;
  probes.reserve(kProbes);
  for (std::uint32_t i = 0; i < kProbes; ++i) {
    const std::uint32_t offset = static_cast<std::uint32_t>(std::uint64_t{i} * n / kProbes);
    probes.push_back(ValueId{at == FindAt::Present ? offset : n + 1 + offset});
  }
  const ValueSet values(table);
  const HeapMeter heap;
  for (auto _ : state) {
    for (const ValueId probe : probes) benchmark::DoNotOptimize(values.find(probe));
  }
  report_per_operation(state, heap, kProbes);
}

// The sizes of a benchmark that covers the whole range: 1k, 10k, 100k and 1M.
void whole_range(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(10)->Range(1'000, 1'000'000);
}

BENCHMARK(BM_GemmChain)->Apply(whole_range);
BENCHMARK(BM_GemmChainFloor)->Apply(whole_range);
BENCHMARK(BM_AddTree)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_RepeatLongSequence)
    ->Args({10'000, 1'000})
    ->Args({10'000, 10'000})
    ->Args({10'000, 100'000});
BENCHMARK_CAPTURE(BM_ValueTableInsert, ascending, InsertOrder::Ascending)->Apply(whole_range);
BENCHMARK_CAPTURE(BM_ValueTableInsert, descending, InsertOrder::Descending)->Apply(whole_range);
BENCHMARK_CAPTURE(BM_ValueTableInsert, random, InsertOrder::Random)->Apply(whole_range);
BENCHMARK_CAPTURE(BM_ValueTableFind, present, FindAt::Present)->Apply(whole_range);
BENCHMARK_CAPTURE(BM_ValueTableFind, in_filled_gap, FindAt::InFilledGap)->Apply(whole_range);

}  // namespace
