// A lowering that runs out of memory passes the failure on, leaks nothing and
// leaves its graph and configuration as they were.

#include <gtest/gtest.h>

#include <expected>
#include <vector>

#include "allocation_countdown.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/lower.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::RegionBuilder;
using graph::RepeatArguments;
using graph::ValueId;
using Yields = std::expected<std::vector<ValueId>, graph::GraphError>;

// Rank 6, so that every shape keeps its dimensions on the heap.
const graph::TensorShape kWide{1, 1, 2, 3, 8, 8};

// Every kind of operation: a matrix product, an addition, flash attention,
// GELU through inferred_result, and a repeat over an iterated sequence, with
// two outputs.
ComputeGraph sample_graph() {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", kWide.dimensions);
  const ValueId w = *graph.parameter("w", kWide.dimensions);
  const ValueId product = *graph.gemm(x, w);
  const ValueId sum = *graph.add(product, x);
  const ValueId attended = *graph.flash_attention(x, w, sum);
  const ValueId activated = *graph.inferred_result(graph::OperationKind::Gelu{}, {{attended}});
  const graph::ValueSequenceId weights = *graph.value_sequence("weights", {{w, x, w}});
  const auto repeated =
      graph.repeat(3, {{activated}}, {{x}}, {{weights}},
                   [](RegionBuilder& body, const RepeatArguments& arguments) -> Yields {
                     auto multiplied = body.gemm(arguments.carried[0], arguments.iterated[0]);
                     if (!multiplied) return std::unexpected(multiplied.error());
                     auto added = body.inferred_result(graph::OperationKind::Add{},
                                                       {{*multiplied, arguments.invariants[0]}});
                     if (!added) return std::unexpected(added.error());
                     return std::vector<ValueId>{*added};
                   });
  EXPECT_TRUE(repeated);
  EXPECT_TRUE(graph.set_outputs({{repeated->at(0), sum}}));
  return graph;
}

// Inputs in F32 and in a layout no kernel takes, so that the lowering casts
// and rearranges them.
LoweringConfig sample_config() {
  return LoweringConfig(4)
      .with_input(ValueId{0}, {Precision::F32{}, Layout::row_major(Sharding::Rows, 4)})
      .with_input(ValueId{1}, {Precision::F16{}, Layout::row_major(Sharding::Columns, 4)});
}

struct Lowering {
  ComputeGraph graph = sample_graph();
  LoweringConfig config = sample_config();
  ComputeGraph graph_before = graph;
  LoweringConfig config_before = config;
};

TEST(MidOutOfMemory, LowerChangesNothingAndThenGivesTheSameGraph) {
  const Lowering fresh;
  const auto expected = lower(fresh.graph, fresh.config, ToyCostModel{});
  ASSERT_TRUE(expected.has_value()) << expected.error();
  ASSERT_FALSE(expected->operations.empty());

  const std::size_t failures = orlim::testing::fail_each_allocation(
      [] { return Lowering{}; },
      [](Lowering& lowering) { (void)lower(lowering.graph, lowering.config, ToyCostModel{}); },
      [&](Lowering& lowering) {
        EXPECT_EQ(lowering.graph, lowering.graph_before);
        EXPECT_EQ(lowering.config.tile_count, lowering.config_before.tile_count);
        EXPECT_EQ(lowering.config.inputs, lowering.config_before.inputs);
        EXPECT_EQ(lowering.config.gemm_precisions, lowering.config_before.gemm_precisions);
        EXPECT_EQ(lower(lowering.graph, lowering.config, ToyCostModel{}), expected);
      });
  EXPECT_GT(failures, 0U);
}

}  // namespace
}  // namespace orlim::codegen::mid
