/*
 * Estimates abstract costs for three lowering choices: running a kernel, casting between
 * precisions, and rearranging a layout. kernel_cost uses Rate to pick a factor and a divisor for
 * the kernel kind. It scales the output's element count by the factor and, for a matrix product
 * only, by the inner dimension of the first input. It then divides by the divisor, rounding up.
 * The other two costs charge the bytes touched, per 16. Every product goes through saturating_mul.
 */
#include "orlim/codegen/mid/cost_model.hpp"

#include <variant>

#include "orlim/codegen/saturating.hpp"

namespace orlim::codegen::mid {

namespace {

// A kernel costs ceil(E x factor x inner / divisor), E the output's element
// count; only a matrix product has an inner dimension other than 1.
struct KernelRate {
  std::uint64_t factor;
  std::uint64_t divisor;
  bool reads_inner_dimension;
};

// Matrix-product throughput per element precision.
struct GemmThroughput {
  std::uint64_t operator()(Precision::F8F143) const { return 128; }
  std::uint64_t operator()(Precision::F16) const { return 64; }
  std::uint64_t operator()(Precision::F32) const { return 16; }
};

struct Rate {
  KernelRate operator()(const MidKernel::Gemm& gemm) const {
    // The factor is 2 for each inner step. The divisor is the precision's throughput, so an F32
    // product costs four times an F16 product of the same shape (64 / 16).
    return {2, std::visit(GemmThroughput{}, gemm.multiply.variant), true};
  }
  KernelRate operator()(MidKernel::FlashAttention) const { return {8, 32, false}; }
  KernelRate operator()(MidKernel::Gelu) const { return {6, 16, false}; }
  KernelRate operator()(MidKernel::Add) const { return {1, 16, false}; }
};

// The last dimension of the first input; 1 when there is none.
std::uint64_t inner_dimension(std::span<const TensorType> inputs) {
  // A first input with no dimensions counts as inner 1, so the cost falls back to the elementwise
  // form rather than to zero.
  if (inputs.empty() || inputs.front().shape.dimensions.empty()) return 1;
  return inputs.front().shape.dimensions.back();
}

}  // namespace

std::uint64_t ToyCostModel::kernel_cost(const MidKernel& kernel, std::span<const TensorType> inputs,
                                        const TensorType& output) const {
  const KernelRate rate = std::visit(Rate{}, kernel.variant);
  const std::uint64_t inner = rate.reads_inner_dimension ? inner_dimension(inputs) : 1;
  // Example: an F16 Gemm with a 64x64 output (4096 elements) and a first input ending in 128 gives
  // work 4096 x 2 x 128 = 1048576, so the cost is 1048576 / 64 = 16384.
  const std::uint64_t work =
      saturating_mul(saturating_mul(output.shape.elements(), rate.factor), inner);
  return ceil_div(work, rate.divisor);
}

std::uint64_t ToyCostModel::cast_cost(const graph::TensorShape& shape, Precision from,
                                      Precision to) const {
  // Example: 1000 elements cast between precisions of 4 and 2 bytes cost ceil(1000 x 6 / 16) =
  // 375.
  return ceil_div(saturating_mul(shape.elements(), from.bytes() + to.bytes()), 16);
}

std::uint64_t ToyCostModel::rearrange_cost(const graph::TensorShape& shape, Precision precision,
                                           const Layout& from, const Layout& to) const {
  const std::uint64_t bytes =
      saturating_mul(saturating_mul(shape.elements(), precision.bytes()), 2);
  // Only a change of sharding or tile count doubles the cost. A layout that differs only in order,
  // storage or alignment keeps factor 1.
  const bool exchanges = from.sharding != to.sharding || from.tile_count != to.tile_count;
  return ceil_div(saturating_mul(bytes, exchanges ? 2 : 1), 16);
}

}  // namespace orlim::codegen::mid
