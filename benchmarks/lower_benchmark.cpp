// Lowering: the time and the heap use per graph operation should not grow with
// the graph.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <vector>

#include "allocation_counter.hpp"
#include "graph_builders.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/mid/lower.hpp"

namespace {

using orlim::codegen::graph::ComputeGraph;
using orlim::codegen::graph::GraphError;
using orlim::codegen::graph::RegionBuilder;
using orlim::codegen::graph::RepeatArguments;
using orlim::codegen::graph::ValueId;
using orlim::codegen::mid::Layout;
using orlim::codegen::mid::LoweringConfig;
using orlim::codegen::mid::Precision;
using orlim::codegen::mid::Sharding;
using orlim::codegen::mid::TensorFormat;
using orlim::codegen::mid::ToyCostModel;

const Layout kRows = Layout::row_major(Sharding::Rows, 4);
const TensorFormat kF16{Precision::F16{}, kRows};
const TensorFormat kF32{Precision::F32{}, kRows};

void lower_repeatedly(benchmark::State& state, const ComputeGraph& graph,
                      const LoweringConfig& config) {
  const orlim::benchmarks::HeapMeter heap;
  for (auto _ : state) {
    auto lowered = orlim::codegen::mid::lower(graph, config, ToyCostModel{});
    if (!lowered) state.SkipWithError("lowering failed");
    benchmark::DoNotOptimize(lowered);
    // Freeing the result is the caller's business, not the lowering's.
    state.PauseTiming();
    lowered = std::unexpected(orlim::codegen::mid::LoweringError::EmptyTileGroup{});
    state.ResumeTiming();
  }
  const auto operations = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_operation"] = benchmark::Counter(
      operations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  heap.report(state, operations);

  // The heap bytes that one lowered graph holds, per graph operation.
  const std::int64_t before = orlim::benchmarks::heap_counts().live_bytes;
  const auto lowered = orlim::codegen::mid::lower(graph, config, ToyCostModel{});
  state.counters["result_bytes_per_op"] =
      static_cast<double>(orlim::benchmarks::heap_counts().live_bytes - before) / operations;
}

// x = x * w over four weights in F16 and F32: every product converts both of
// its operands, some with a cast, and weighs two plans.
void BM_LowerGemmChain(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  ComputeGraph graph;
  LoweringConfig config(4);
  ValueId x = *graph.host_input("x", {64, 64});
  config.inputs.insert_or_assign(x, kF16);
  std::vector<ValueId> weights;
  for (const char* name : {"w0", "w1", "w2", "w3"}) {
    weights.push_back(*graph.parameter(name, {64, 64}));
    config.inputs.insert_or_assign(weights.back(), weights.size() % 2 == 1 ? kF16 : kF32);
  }
  for (std::size_t i = 0; i < operations; ++i) x = *graph.gemm(x, weights[i % weights.size()]);
  static_cast<void>(graph.set_outputs({{x}}));
  lower_repeatedly(state, graph, config);
}

// A wide tree of additions over leaves in alternating precisions.
void BM_LowerAddTree(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  ComputeGraph graph;
  LoweringConfig config(4);
  const auto top = orlim::benchmarks::add_tree(graph, operations, [&](std::size_t i) {
    const ValueId leaf = *graph.host_input("leaf", {8, 8});
    config.inputs.insert_or_assign(leaf, i % 2 == 0 ? kF16 : kF32);
    return leaf;
  });
  static_cast<void>(graph.set_outputs(top));
  lower_repeatedly(state, graph, config);
}

// One repeat whose body is a chain of matrix products over an F32 weight.
void BM_LowerRepeatBody(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  ComputeGraph graph;
  const ValueId carried = *graph.host_input("state", {16, 16});
  const ValueId weight = *graph.parameter("w", {16, 16});
  const auto results = graph.repeat(
      8, {{carried}}, {{weight}}, {},
      [&](RegionBuilder& body,
          const RepeatArguments& args) -> std::expected<std::vector<ValueId>, GraphError> {
        ValueId x = args.carried[0];
        for (std::size_t i = 0; i < operations; ++i) x = *body.gemm(x, args.invariants[0]);
        return std::vector<ValueId>{x};
      });
  static_cast<void>(graph.set_outputs(*results));
  const LoweringConfig config =
      LoweringConfig(4).with_input(carried, kF16).with_input(weight, kF32);
  lower_repeatedly(state, graph, config);
}

BENCHMARK(BM_LowerGemmChain)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerAddTree)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerRepeatBody)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
