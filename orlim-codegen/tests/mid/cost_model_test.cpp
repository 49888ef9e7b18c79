/*
 * Checks the costs ToyCostModel gives for kernels, precision casts and layout rearrangements
 * against fixed numbers. The expected values grow with element count and precision and, for GEMM,
 * with an inner dimension taken from the first input. Scalars cost 1, empty shapes 0, and for huge
 * shapes the products saturate, so those expected costs are powers of two built with bit.
 */
#include "orlim/codegen/mid/cost_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mid_test_support.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::TensorShape;

// 2 to the power n, used for the expected costs of saturated cases.
constexpr std::uint64_t bit(unsigned n) { return std::uint64_t{1} << n; }

const ToyCostModel kModel;
const Precision kF8 = Precision::F8F143{0};

// Every tensor here is row-major with precision defaulting to kF16; kernel outputs go through this
// too, so they are always F16.
TensorType typed(TensorShape shape, Precision precision = kF16) {
  return TensorType{std::move(shape), {precision, kRowMajor}};
}

struct KernelCase {
  MidKernel kernel;
  std::vector<TensorType> inputs;
  TensorShape output;
  std::uint64_t cost;
  const char* what;
};

TEST(ToyCostModel, KernelCost) {
  const std::vector<TensorType> gemm_inputs{typed({32, 64}), typed({64, 16})};
  const std::vector<TensorType> body_inputs{typed({16, 16}), typed({16, 16})};
  // The largest uint32 dimension, for the saturation cases.
  const std::uint32_t huge = 0xFFFF'FFFFU;
  // GEMM cases fit M×N×K×2 divided by 64 for F16, 16 for F32 and 128 for F8F143: 32×16×64 = 32768
  // gives 1024, 4096 and 512. K is the first input's last dimension, or 1 when it has none or
  // there is no input. Elementwise cases fit elements/16 for Add (64 → 4), elements×6/16 for Gelu
  // (512 → 192) and elements×8/32 for attention (512 → 128), rounded up, so a scalar costs 1.
  const KernelCase cases[] = {
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32}, gemm_inputs, {32, 16}, 1024, "F16"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F16},
       gemm_inputs,
       {32, 16},
       1024,
       "accumulator ignored"},
      {MidKernel::Gemm{kF32, AccumulationPrecision::F32}, gemm_inputs, {32, 16}, 4096, "F32"},
      {MidKernel::Gemm{Precision::F8F143{-5}, AccumulationPrecision::F32},
       gemm_inputs,
       {32, 16},
       512,
       "F8F143"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32}, body_inputs, {16, 16}, 128, "k = 16"},
      {MidKernel::Add{}, {}, {8, 8}, 4, "add"},
      {MidKernel::Gelu{}, {}, {32, 16}, 192, "gelu"},
      {MidKernel::FlashAttention{AccumulationPrecision::F32}, {}, {8, 64}, 128, "attention"},
      // Zero and no dimensions.
      {MidKernel::Add{}, {}, {8, 0}, 0, "empty output"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32},
       {typed({32, 0}), typed({0, 16})},
       {32, 16},
       0,
       "inner dimension 0"},
      {MidKernel::Add{}, {}, {}, 1, "add of a scalar"},
      {MidKernel::Gelu{}, {}, {}, 1, "gelu of a scalar"},
      {MidKernel::FlashAttention{AccumulationPrecision::F32}, {}, {}, 1, "attention of a scalar"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32},
       {typed({}), typed({64, 16})},
       {64, 64},
       128,
       "first input without dimensions: k = 1"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32}, {}, {64, 64}, 128, "no inputs: k = 1"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32},
       {typed({64, 64})},
       {64, 64},
       8192,
       "one input"},
      // Products saturate before the division.
      {MidKernel::Gelu{}, {}, {huge, 1U << 30}, bit(60), "saturated gelu"},
      {MidKernel::Gemm{kF8, AccumulationPrecision::F32},
       {typed({huge, huge})},
       {huge, huge},
       bit(57),
       "saturated F8F143 gemm"},
      {MidKernel::Gemm{kF16, AccumulationPrecision::F32},
       {typed({huge, huge})},
       {huge, huge},
       bit(58),
       "saturated F16 gemm"},
      {MidKernel::Gemm{kF32, AccumulationPrecision::F32},
       {typed({huge, huge})},
       {huge, huge},
       bit(60),
       "saturated F32 gemm"},
      {MidKernel::FlashAttention{AccumulationPrecision::F32},
       {},
       {huge, huge},
       bit(59),
       "saturated attention"},
      {MidKernel::Add{}, {}, {huge, huge, huge}, bit(60), "saturated element count"},
  };
  for (const KernelCase& c : cases) {
    // Only the kernel's own precision varies the cost, since every output is wrapped as F16.
    EXPECT_EQ(kModel.kernel_cost(c.kernel, c.inputs, typed(c.output)), c.cost) << c.what;
  }
}

TEST(ToyCostModel, CastCost) {
  // Casts fit elements × (source weight + target weight) / 16 with weights 1, 2 and 4 for F8F143,
  // F16 and F32: 2048 × 6 / 16 = 768.
  EXPECT_EQ(kModel.cast_cost({32, 64}, kF16, kF32), 768U);
  EXPECT_EQ(kModel.cast_cost({64, 16}, kF16, kF32), 384U);
  EXPECT_EQ(kModel.cast_cost({8, 8}, kF32, kF16), 24U);
  EXPECT_EQ(kModel.cast_cost({16, 16}, kF32, kF16), 96U);
  // Equal precisions are priced like any cast: the caller decides to skip it.
  EXPECT_EQ(kModel.cast_cost({32, 64}, kF16, kF16), 512U);
  // A nonempty shape costs at least 1 and an empty one 0, so a scalar and a three-element F8 cast
  // both round up to 1.
  EXPECT_EQ(kModel.cast_cost({}, kF8, kF16), 1U);
  EXPECT_EQ(kModel.cast_cost({3}, Precision::F8F143{1}, Precision::F8F143{-1}), 1U);
  EXPECT_EQ(kModel.cast_cost({0}, kF32, kF16), 0U);
  EXPECT_EQ(kModel.cast_cost({0xFFFF'FFFFU, 0xFFFF'FFFFU}, kF32, kF32), bit(60));
}

TEST(ToyCostModel, RearrangeCost) {
  // Rearranges fit elements × 2 × weight / 16, weight 2 for F16 and 4 for F32: 2048 F16 elements
  // give 512. amp_right targets cost twice amp_left ones of equal size, 128 against 64 for 16×16.
  EXPECT_EQ(kModel.rearrange_cost({32, 64}, kF16, kRowMajor, Layout::amp_left(16, 4)), 512U);
  EXPECT_EQ(kModel.rearrange_cost({64, 16}, kF16, kRowMajor, Layout::amp_right(16, 4)), 512U);
  EXPECT_EQ(kModel.rearrange_cost({32, 64}, kF32, kRowMajor, Layout::amp_left(8, 4)), 1024U);
  EXPECT_EQ(kModel.rearrange_cost({64, 16}, kF32, kRowMajor, Layout::amp_right(8, 4)), 1024U);
  EXPECT_EQ(kModel.rearrange_cost({16, 16}, kF16, kRowMajor, Layout::amp_left(16, 4)), 64U);
  EXPECT_EQ(kModel.rearrange_cost({16, 16}, kF16, kRowMajor, Layout::amp_right(16, 4)), 128U);
  EXPECT_EQ(kModel.rearrange_cost({16, 16}, kF16, Layout::amp_output(4), kRowMajor), 64U);

  // A tile-count change costs like a sharding change; order, storage and
  // alignment alone cost nothing extra.
  Layout other = kRowMajor;
  other.storage = Storage::Interleaved{8};
  other.alignment = 32;
  other.order = AmpOrder::Output{16};
  EXPECT_EQ(kModel.rearrange_cost({8, 8}, kF16, kRowMajor, other), 16U);
  // A sharding change doubles the 16 of a plain 8×8 F16 copy to 32, while row-major to row-major
  // is still charged 16.
  EXPECT_EQ(kModel.rearrange_cost({8, 8}, kF16, kRowMajor, Layout::row_major(Sharding::Rows, 8)),
            32U);
  EXPECT_EQ(kModel.rearrange_cost({8, 8}, kF16, kRowMajor, Layout::row_major(Sharding::Columns, 4)),
            32U);
  EXPECT_EQ(kModel.rearrange_cost({8, 8}, kF16, kRowMajor, kRowMajor), 16U);
  EXPECT_EQ(kModel.rearrange_cost({}, kF8, kRowMajor, kRowMajor), 1U);
  // The doubled cost of a huge F32 tensor saturates before the division, giving 2^64 / 16.
  EXPECT_EQ(
      kModel.rearrange_cost({0xFFFF'FFFFU, 0xFFFF'FFFFU}, kF32, kRowMajor, Layout::amp_right(8, 4)),
      bit(60));
}

}  // namespace
}  // namespace orlim::codegen::mid
