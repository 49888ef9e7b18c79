/*
 * Settings for lowering: a tile count, the matrix-product precisions (F16 then F32 by default),
 * and formats pinned for chosen input values.
 */
#include "orlim/codegen/mid/lowering_config.hpp"

#include <utility>

namespace orlim::codegen::mid {

LoweringConfig::LoweringConfig(std::uint16_t tiles)
    : tile_count(tiles), gemm_precisions{Precision::F16{}, Precision::F32{}} {}

LoweringConfig LoweringConfig::with_input(graph::ValueId value, TensorFormat format) && {
  inputs.insert_or_assign(value, format);
  // Moves *this out, so chaining on a temporary copies nothing; the const& overload copies once
  // and then takes this path.
  return std::move(*this);
}

LoweringConfig LoweringConfig::with_input(graph::ValueId value, TensorFormat format) const& {
  return LoweringConfig(*this).with_input(value, format);
}

}  // namespace orlim::codegen::mid
