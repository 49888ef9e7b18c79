/*
 * Checks which candidate plans plans() offers for each operation kind, given input tensor types,
 * an output shape and a LoweringConfig. The helpers build a fixed operation with two inputs and
 * one result, 8x8 tensor types, and the expected Plan values. A GEMM plan pairs amp_left and
 * amp_right input layouts with an amp_output result, and an Add plan uses one format for both
 * inputs and its result. Each expectation compares whole vectors, so the set of candidates and
 * their order are both fixed.
 */
#include "orlim/codegen/mid/plans.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mid_test_support.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::Operation;
using graph::OperationId;
using graph::OperationKind;
using graph::TensorShape;
using graph::ValueId;

// Value ids 0 and 1 go in and 2 comes out. Only the kind changes from test to test.
Operation operation_of(OperationKind kind) {
  return Operation{OperationId{0}, {ValueId{0}, ValueId{1}}, {ValueId{2}}, std::move(kind)};
}

TensorType typed(Precision precision, Layout layout) {
  return TensorType{TensorShape{8, 8}, {precision, layout}};
}

// The tests pass inner 16 for F16 and 8 for F32, and `tiles` is the config's tile count.
Plan gemm_plan(Precision precision, std::uint16_t inner, std::uint16_t tiles) {
  return Plan{
      MidKernel::Gemm{precision, AccumulationPrecision::F32},
      {{precision, Layout::amp_left(inner, tiles)}, {precision, Layout::amp_right(inner, tiles)}},
      {precision, Layout::amp_output(tiles)}};
}

Plan add_plan(const TensorFormat& format) {
  return Plan{MidKernel::Add{}, {format, format}, format};
}

// Tile count 4 and both inputs F16 row-major stay fixed, so only the precision list changes
// between calls.
std::vector<Plan> gemm_plans_for(std::vector<Precision> precisions) {
  LoweringConfig config(4);
  config.gemm_precisions = std::move(precisions);
  const std::vector<TensorType> inputs{typed(kF16, kRowMajor), typed(kF16, kRowMajor)};
  return plans(operation_of(OperationKind::Gemm{}), inputs, TensorShape{8, 8}, config);
}

// There is one plan per configured precision, in configured order, and duplicates are kept. An
// F8F143 precision gives no GEMM candidate at any scale, so {F8F143{0}, F16} yields only the F16
// plan and an all-F8F143 list yields none.
TEST(Plans, GemmOneCandidatePerConfiguredPrecision) {
  EXPECT_EQ(gemm_plans_for({kF16, kF32}),
            (std::vector{gemm_plan(kF16, 16, 4), gemm_plan(kF32, 8, 4)}));
  EXPECT_EQ(gemm_plans_for({kF32, kF16}),
            (std::vector{gemm_plan(kF32, 8, 4), gemm_plan(kF16, 16, 4)}));
  EXPECT_EQ(gemm_plans_for({Precision::F8F143{0}, kF16}), (std::vector{gemm_plan(kF16, 16, 4)}));
  EXPECT_EQ(gemm_plans_for({kF16, kF16}),
            (std::vector{gemm_plan(kF16, 16, 4), gemm_plan(kF16, 16, 4)}));
  EXPECT_TRUE(gemm_plans_for({}).empty());
  EXPECT_TRUE(gemm_plans_for({Precision::F8F143{1}, Precision::F8F143{-1}}).empty());
}

TEST(Plans, GemmCandidatesDoNotDependOnTheInputs) {
  // Without setting gemm_precisions, the config still gives F16 then F32. Tile count 2 comes from
  // the config even with no inputs and an empty shape.
  const LoweringConfig config(2);
  const std::vector<TensorType> none;
  EXPECT_EQ(plans(operation_of(OperationKind::Gemm{}), none, TensorShape{}, config),
            (std::vector{gemm_plan(kF16, 16, 2), gemm_plan(kF32, 8, 2)}));
}

TEST(Plans, AddOneCandidatePerDistinctInputFormatInFormatOrder) {
  const LoweringConfig config(4);
  const auto add_plans_of = [&](std::vector<TensorType> inputs) {
    return plans(operation_of(OperationKind::Add{}), inputs, TensorShape{8, 8}, config);
  };
  const TensorFormat f16{kF16, kRowMajor};
  const TensorFormat f32{kF32, kRowMajor};
  // Candidates come out in format order, not input order. The F32 input listed first still yields
  // the F16 plan first, and equal formats collapse into one plan.
  EXPECT_EQ(add_plans_of({typed(kF32, kRowMajor), typed(kF16, kRowMajor)}),
            (std::vector{add_plan(f16), add_plan(f32)}));
  EXPECT_EQ(add_plans_of({typed(kF16, kRowMajor), typed(kF16, kRowMajor)}),
            (std::vector{add_plan(f16)}));

  // Three inputs in formats A, B, A with B < A.
  const TensorFormat a{kF16, Layout::amp_output(4)};
  const TensorFormat b{kF16, kRowMajor};
  // Row-major sorts before amp, so b's plan comes first even though a appears first and twice.
  EXPECT_EQ(add_plans_of({typed(kF16, a.layout), typed(kF16, b.layout), typed(kF16, a.layout)}),
            (std::vector{add_plan(b), add_plan(a)}));

  // F8F143 scales make distinct formats.
  const TensorFormat scaled1{Precision::F8F143{1}, kRowMajor};
  const TensorFormat scaled2{Precision::F8F143{2}, kRowMajor};
  // Scale 1 sorts before scale 2, so the plans reverse the input order.
  EXPECT_EQ(
      add_plans_of({typed(scaled2.precision, kRowMajor), typed(scaled1.precision, kRowMajor)}),
      (std::vector{add_plan(scaled1), add_plan(scaled2)}));

  EXPECT_TRUE(add_plans_of({}).empty());
}

TEST(Plans, GeluKeepsItsFirstInputsFormat) {
  const LoweringConfig config(4);
  const TensorFormat scaled{Precision::F8F143{3}, Layout::amp_left(16, 4)};
  const std::vector<TensorType> inputs{typed(scaled.precision, scaled.layout),
                                       typed(kF32, kRowMajor)};
  // The plan copies the whole first format, F8F143 scale 3 included, and the F32 second input
  // plays no part.
  EXPECT_EQ(plans(operation_of(OperationKind::Gelu{}), inputs, TensorShape{8, 8}, config),
            (std::vector{Plan{MidKernel::Gelu{}, {scaled}, scaled}}));
  // Without an input there is no format to keep, so nothing implements it.
  EXPECT_TRUE(plans(operation_of(OperationKind::Gelu{}), {}, TensorShape{8, 8}, config).empty());
}

TEST(Plans, FlashAttentionF16ThenF32ShardedByHeads) {
  LoweringConfig config(2);
  // With the GEMM precision list empty, attention still offers F16 and F32, so its precisions do
  // not come from that list.
  config.gemm_precisions.clear();
  const auto plan_in = [](Precision precision) {
    const TensorFormat format{precision, Layout::row_major(Sharding::Heads, 2)};
    return Plan{
        MidKernel::FlashAttention{AccumulationPrecision::F32}, {format, format, format}, format};
  };
  // Both plans shard by heads with the config's tile count 2, whatever the single F32 row-major
  // input's format.
  const std::vector<TensorType> inputs{typed(kF32, kRowMajor)};
  EXPECT_EQ(plans(operation_of(OperationKind::FlashAttention{}), inputs, TensorShape{8, 8}, config),
            (std::vector{plan_in(kF16), plan_in(kF32)}));
}

TEST(Plans, RepeatHasNone) {
  const LoweringConfig config(4);
  OperationKind repeat = graph::Repeat{1, 0, 0, {}, {}};
  // A Repeat kind with its payload present has no plan.
  EXPECT_TRUE(plans(operation_of(repeat), {}, TensorShape{}, config).empty());
  // Nor has a kind moved from, whose box is empty.
  const OperationKind taken = std::move(repeat);
  // ASSERT stops the test here if the move left a payload, since the next check depends on the
  // empty case.
  ASSERT_EQ(repeat.repeat(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(plans(operation_of(repeat), {}, TensorShape{}, config).empty());
}

}  // namespace
}  // namespace orlim::codegen::mid
