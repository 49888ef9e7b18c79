#include "orlim/codegen/mid/lowering_state.hpp"

#include <utility>

namespace orlim::codegen::mid {

// Identifiers are 32-bit: an arena past 2^32 values would need a graph of
// hundreds of millions of operations, far beyond what the host can hold.
MidValueId LoweringState::value(graph::ValueId origin, TensorType tensor_type) {
  const MidValueId id{static_cast<std::uint32_t>(values.size())};
  values.push_back(MidValue{id, std::move(tensor_type), origin});
  return id;
}

}  // namespace orlim::codegen::mid
