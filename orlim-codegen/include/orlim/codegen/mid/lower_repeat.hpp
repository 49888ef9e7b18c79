#pragma once
// Lowering of one repeat operation: its iterated sequences are brought to the
// format of each sequence's first value, its body is lowered like the top
// level (with a value map of its own), each yield is brought back to the
// format of its carried input, and the repeat costs its body's cost times its
// count. Defined with the rest of the lowering in lower.hpp.

#include <expected>
#include <map>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_error.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"

namespace orlim::codegen::mid {

// Appends the conversions of the iterated sequences and then one Repeat
// operation to `operations`, and enters each result of the repeat into
// `values`; nothing of the body enters `values`. Conversions made here carry
// the repeat as their source. A repeat payload that the graph builder cannot
// produce fails with NoCandidate of the repeat, before anything is looked up:
// a count of 0, a sequence the graph does not hold or that is shorter than
// the count, inputs, results, body arguments or yields that do not match the
// counts; and so, once the body is lowered, does a yield whose shape is not
// its carried input's. (lower_operations refuses, before it calls this, a
// repeat nested too deep and one whose results or body arguments do not have
// the shapes of the values they stand for.) Repeats in the body may nest
// kMaxRepeatNesting - 1 levels deeper.
template <CostModel Costs>
std::expected<void, LoweringError> lower_repeat(const graph::Operation& operation,
                                                const graph::Repeat& repeat,
                                                std::map<graph::ValueId, MidValueId>& values,
                                                const graph::ComputeGraph& graph,
                                                const LoweringConfig& config, const Costs& costs,
                                                LoweringState& state,
                                                std::vector<MidOperation>& operations);

}  // namespace orlim::codegen::mid
