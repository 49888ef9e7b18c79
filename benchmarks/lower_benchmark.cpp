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
using orlim::codegen::mid::MidKernel;
using orlim::codegen::mid::MidOperation;
using orlim::codegen::mid::MidOperationKind;
using orlim::codegen::mid::MidValue;
using orlim::codegen::mid::MidValueId;
using orlim::codegen::mid::Precision;
using orlim::codegen::mid::Sharding;
using orlim::codegen::mid::TensorFormat;
using orlim::codegen::mid::ToyCostModel;

const Layout kRows = Layout::row_major(Sharding::Rows, 4);
const TensorFormat kF16{Precision::F16{}, kRows};
const TensorFormat kF32{Precision::F32{}, kRows};

// Time per graph operation (state.range(0) of them per iteration).
void report_per_operation(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_operation"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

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
  report_per_operation(state);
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

// The floor under BM_LowerGemmChain: writing a result of the same size into
// fresh memory and nothing else. Operations and values are reserved as the
// lowering reserves them for the chain (five of each per product, plus the
// five inputs' values), 3.5 of each are written per product, and the result
// is freed outside the timing. What the chain costs above this is the
// lowering's own work; this much no layout avoids short of smaller records.
void BM_LowerGemmChainFloor(benchmark::State& state) {
  const auto operations = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kInputs = 5;
  constexpr std::size_t kReservedPerOperation = 5;
  const orlim::codegen::mid::TensorType type{{64, 64}, kF16};
  const orlim::benchmarks::HeapMeter heap;
  for (auto _ : state) {
    std::vector<MidValue> values;
    std::vector<MidOperation> lowered;
    values.reserve(kInputs + kReservedPerOperation * operations);
    lowered.reserve(kReservedPerOperation * operations);
    auto make_value = [&](std::uint32_t origin) {
      const MidValueId id{static_cast<std::uint32_t>(values.size())};
      values.push_back(MidValue{id, type, ValueId{origin}});
      return id;
    };
    for (std::uint32_t i = 0; i < kInputs; ++i) make_value(i);
    // Per pair of products: two conversions and a kernel each, one cast.
    for (std::size_t i = 0; i < operations; ++i) {
      const auto source = orlim::codegen::graph::OperationId{static_cast<std::uint32_t>(i)};
      const auto origin = static_cast<std::uint32_t>(kInputs + i);
      const MidValueId left = make_value(origin);
      lowered.push_back(MidOperation{
          source, {MidValueId{0}}, {left}, MidOperationKind::Rearrange{kRows, kRows}, 1});
      const MidValueId right = make_value(origin);
      lowered.push_back(MidOperation{
          source, {MidValueId{1}}, {right}, MidOperationKind::Rearrange{kRows, kRows}, 1});
      if (i % 2 == 1) {
        const MidValueId cast = make_value(origin);
        lowered.push_back(
            MidOperation{source,
                         {right},
                         {cast},
                         MidOperationKind::CastPrecision{Precision::F32{}, Precision::F16{}},
                         1});
      }
      const MidValueId product = make_value(origin);
      lowered.push_back(MidOperation{
          source,
          {left, right},
          {product},
          MidKernel::Gemm{Precision::F16{}, orlim::codegen::mid::AccumulationPrecision::F32},
          1});
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(lowered.data());
    benchmark::ClobberMemory();
    state.PauseTiming();
    values = {};
    lowered = {};
    state.ResumeTiming();
  }
  report_per_operation(state);
  heap.report(state, static_cast<double>(state.range(0)));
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
BENCHMARK(BM_LowerGemmChainFloor)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerAddTree)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerRepeatBody)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
