#pragma once
// The candidate plans of a graph operation, in the fixed order that decides
// ties between equally cheap plans.

#include <span>
#include <vector>

#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

// `inputs` are the current types of the operation's inputs, in input order.
// - Gemm: one candidate per entry of config.gemm_precisions, in order, in the
//   layouts of the matrix-product unit (F16 with inner blocks of 16, F32 with
//   8; F8F143 gives none).
// - Gelu: its first input's format, in and out; none without an input.
// - Add: one candidate per distinct input format, in ascending format order.
// - FlashAttention: head-sharded row-major F16, then F32.
// - Repeat: none; repeats are lowered through their bodies instead.
// An empty list means that nothing implements the operation.
std::vector<Plan> plans(const graph::Operation& operation, std::span<const TensorType> inputs,
                        const graph::TensorShape& output, const LoweringConfig& config);

}  // namespace orlim::codegen::mid
