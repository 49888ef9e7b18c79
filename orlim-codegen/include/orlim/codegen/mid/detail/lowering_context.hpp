#pragma once
// What every step of one lowering works with: the graph, the configuration
// and the cost model it reads, the arena it fills, and scratch buffers that
// one operation fills and the next reuses.

#include <cstdint>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/detail/plan_buffer.hpp"
#include "orlim/codegen/mid/detail/type_buffer.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/small_vector.hpp"

namespace orlim::codegen::mid::detail {

// What converting a value into a format costs: its cast and its
// rearrangement, each 0 where the value needs none.
struct ConversionCosts {
  std::uint64_t cast = 0;
  std::uint64_t rearrange = 0;
};

using ConversionList = SmallVector<ConversionCosts, 3>;

struct Scratch {
  std::vector<MidValueId> input_ids;
  TypeBuffer input_types;
  TypeBuffer planned_types;  // a plan's input types, then its output type
  PlanBuffer plans;
  // Per input, converting it into the plan's format: for the plan being
  // priced, and for the cheapest so far. No plan takes more than three inputs.
  ConversionList trial_conversions;
  ConversionList chosen_conversions;
};

template <CostModel Costs>
struct LoweringContext {
  const graph::ComputeGraph& graph;
  const LoweringConfig& config;
  const Costs& costs;
  LoweringState& state;
  Scratch& scratch;
};

}  // namespace orlim::codegen::mid::detail
