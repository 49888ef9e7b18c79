// Graph building: the time per operation should not grow with the graph.

#include <benchmark/benchmark.h>

#include <vector>

#include "graph_builders.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"

namespace {

using orlim::codegen::graph::ComputeGraph;
using orlim::codegen::graph::RegionBuilder;
using orlim::codegen::graph::RepeatArguments;
using orlim::codegen::graph::ValueId;
using orlim::codegen::graph::ValueSequenceId;

// A chain of matrix products: x = x * w, with one weight parameter.
void BM_GemmChain(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    ComputeGraph graph;
    ValueId x = *graph.host_input("x", {64, 64});
    const ValueId w = *graph.parameter("w", {64, 64});
    for (std::size_t i = 0; i < operations; ++i) x = *graph.gemm(x, w);
    benchmark::DoNotOptimize(graph);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A wide tree of additions over host inputs.
void BM_AddTree(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    ComputeGraph graph;
    orlim::benchmarks::add_tree(graph, operations,
                                [&](std::size_t) { return *graph.host_input("leaf", {8, 8}); });
    benchmark::DoNotOptimize(graph);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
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
  for (auto _ : state) {
    ComputeGraph graph = base;
    const auto results = graph.repeat(
        length, {{carried}}, {}, {{sequence}},
        [&](RegionBuilder& body, const RepeatArguments& args)
            -> std::expected<std::vector<ValueId>, orlim::codegen::graph::GraphError> {
          ValueId x = args.carried[0];
          for (std::size_t i = 0; i < body_operations; ++i) x = *body.gemm(x, args.iterated[0]);
          return std::vector<ValueId>{x};
        });
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

BENCHMARK(BM_GemmChain)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_AddTree)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_RepeatLongSequence)->Args({10'000, 1'000})->Args({10'000, 10'000})->Args({10'000, 100'000});

}  // namespace
