#pragma once
// The caller's configuration of a lowering: plain data, built with the
// constructor and a chain of with_input, or field by field.

#include <cstdint>
#include <map>
#include <vector>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

struct LoweringConfig {
  // The number of tiles of the tile group; every layout the lowering builds
  // carries it. A lowering refuses 0.
  std::uint16_t tile_count;
  // The format of each graph input value.
  std::map<graph::ValueId, TensorFormat> inputs;
  // Precisions tried for matrix products; earlier ones win ties.
  std::vector<Precision> gemm_precisions;

  // No input formats; matrix products tried in F16, then F32.
  explicit LoweringConfig(std::uint16_t tile_count);

  // Records `format` for the graph value `value`, replacing an earlier one.
  [[nodiscard]] LoweringConfig with_input(graph::ValueId value, TensorFormat format) &&;
  [[nodiscard]] LoweringConfig with_input(graph::ValueId value, TensorFormat format) const&;
};

}  // namespace orlim::codegen::mid
