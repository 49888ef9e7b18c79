#pragma once
// The cost model that the lowering prices kernels and conversions with, bound
// at compile time, and ToyCostModel, its one implementation. Costs are
// abstract unsigned 64-bit units.

#include <concepts>
#include <cstdint>
#include <span>

#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

template <class M>
concept CostModel = requires(const M& model, const MidKernel& kernel,
                             std::span<const TensorType> inputs, const TensorType& output,
                             const graph::TensorShape& shape, Precision precision,
                             const Layout& layout) {
  // A kernel's own cost, given the types of its inputs (in input order) and result.
  { model.kernel_cost(kernel, inputs, output) } -> std::same_as<std::uint64_t>;
  // Casting a tensor of `shape` from one precision to another.
  { model.cast_cost(shape, precision, precision) } -> std::same_as<std::uint64_t>;
  // Moving a tensor of `shape`, held in `precision`, from one layout to another.
  { model.rearrange_cost(shape, precision, layout, layout) } -> std::same_as<std::uint64_t>;
};

// Estimates from element counts, element sizes, a throughput per matrix
// precision and a penalty for moving data between shardings or tile counts.
// Every product saturates at 2^64 - 1 before its ceiling division, so no
// cost exceeds 2^60. Each call prices exactly what it is asked, equal
// precisions or layouts included.
struct ToyCostModel {
  // Only the output's element count and, for Gemm, the last dimension of the
  // first input are read. A Gemm without inputs counts an inner dimension of
  // 1, as for a first input without dimensions.
  [[nodiscard]] std::uint64_t kernel_cost(const MidKernel& kernel,
                                          std::span<const TensorType> inputs,
                                          const TensorType& output) const;
  [[nodiscard]] std::uint64_t cast_cost(const graph::TensorShape& shape, Precision from,
                                        Precision to) const;
  [[nodiscard]] std::uint64_t rearrange_cost(const graph::TensorShape& shape, Precision precision,
                                             const Layout& from, const Layout& to) const;
};

static_assert(CostModel<ToyCostModel>);

}  // namespace orlim::codegen::mid
