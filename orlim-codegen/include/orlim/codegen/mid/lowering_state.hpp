#pragma once
// The arena of one lowering: every mid-level value, numbered in creation order.

#include <vector>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

struct LoweringState {
  std::vector<MidValue> values;

  // Appends a value and returns its identifier, its position in `values`.
  MidValueId value(graph::ValueId origin, TensorType tensor_type);

  // The value with identifier `id`, which this state handed out.
  [[nodiscard]] const MidValue& get(MidValueId id) const { return values[id.index()]; }
};

}  // namespace orlim::codegen::mid
