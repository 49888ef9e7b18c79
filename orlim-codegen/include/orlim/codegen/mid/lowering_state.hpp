#pragma once
// The arena of one lowering: every mid-level value, numbered in creation order.

#include <cstdint>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

struct LoweringState {
  std::vector<MidValue> values;

  // Appends a value and returns its identifier, its position in `values`.
  // Identifiers are 32-bit: an arena past 2^32 values would need a graph of
  // hundreds of millions of operations, far beyond what the host can hold.
  MidValueId value(graph::ValueId origin, TensorType tensor_type) {
    const MidValueId id{static_cast<std::uint32_t>(values.size())};
    values.emplace_back(id, std::move(tensor_type), origin);
    return id;
  }

  // The value with identifier `id`, which this state handed out.
  [[nodiscard]] const MidValue& get(MidValueId id) const { return values[id.index()]; }
};

}  // namespace orlim::codegen::mid
