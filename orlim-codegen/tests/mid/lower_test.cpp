/*
 * Checks the lowering of plain operations, where each operation gets a plan of formats and its
 * inputs are cast and rearranged to fit. The fixtures build small add and gemm graphs. The tests
 * pin the chosen conversions, the mid value numbering with each value's graph origin, the
 * per-operation costs from `ToyCostModel` and the order in which errors are reported.
 * `OddOperations` adds operations with unusual arities through the generic call. The last tests
 * exercise the helpers used by the lowering directly: `conversion_cost`, `ensure_format`,
 * `lower_operations` and `lookup`.
 */
#include "orlim/codegen/mid/lower.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "mid_test_support.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::GraphInputKind;
using graph::OperationId;
using graph::OperationKind;
using graph::TensorShape;
using graph::ValueId;

const ToyCostModel kCosts;

// Two host inputs "left" and "right" of [8, 8] in the given precisions
// (row-major), added; the sum is the output.
struct AddOfTwoInputs {
  ComputeGraph graph;
  ValueId left{}, right{}, sum{};
  // Placeholder; the constructor replaces it once the input value ids exist.
  LoweringConfig config{4};

  AddOfTwoInputs(Precision left_precision, Precision right_precision,
                 Layout right_layout = kRowMajor) {
    left = built(graph.host_input("left", {8, 8}));
    right = built(graph.host_input("right", {8, 8}));
    sum = built(graph.add(left, right));
    built(graph.set_outputs({{sum}}));
    config = LoweringConfig(4)
                 .with_input(left, {left_precision, kRowMajor})
                 .with_input(right, {right_precision, right_layout});
  }
};

// "left" [32, 64] and the parameter "right" [64, 16], both row-major F16,
// multiplied; the product is the output.
struct GemmOfTwoInputs {
  ComputeGraph graph;
  ValueId left{}, right{}, product{};
  LoweringConfig config{4};

  GemmOfTwoInputs() {
    left = built(graph.host_input("left", {32, 64}));
    right = built(graph.parameter("right", {64, 16}));
    product = built(graph.gemm(left, right));
    built(graph.set_outputs({{product}}));
    config =
        LoweringConfig(4).with_input(left, {kF16, kRowMajor}).with_input(right, {kF16, kRowMajor});
  }
};

const TensorShape k8x8{8, 8};

TEST(Lower, AddCastsTheSecondInputOnATieBetweenF16AndF32) {
  const AddOfTwoInputs fixture(kF16, kF32);
  const MidGraph result = lowered(fixture.graph, fixture.config);
  EXPECT_EQ(result.inputs, (std::vector<MidInput>{{"left", GraphInputKind::Host, MidValueId{0}},
                                                  {"right", GraphInputKind::Host, MidValueId{1}}}));
  // Mid value 2 is the F16 copy of the right input and takes the right input (origin 1) as its
  // origin; the sum is value 3.
  EXPECT_EQ(result.values,
            (std::vector{
                mid_value(0, k8x8, kF16, kRowMajor, 0), mid_value(1, k8x8, kF32, kRowMajor, 1),
                mid_value(2, k8x8, kF16, kRowMajor, 1), mid_value(3, k8x8, kF16, kRowMajor, 2)}));
  // For [8, 8], the cast costs 24 and the F16 add costs 4, totalling 28.
  EXPECT_EQ(result.operations, (std::vector{cast(0, 1, 2, kF32, kF16, 24),
                                            kernel(0, {0, 2}, 3, MidKernel::Add{}, 4)}));
  EXPECT_EQ(result.outputs, ids({3}));
  EXPECT_EQ(result.estimated_cost, 28U);
}

TEST(Lower, AddWithSwappedPrecisionsCastsTheFirstInput) {
  const AddOfTwoInputs fixture(kF32, kF16);
  const MidGraph result = lowered(fixture.graph, fixture.config);
  // With the precisions swapped, the left input is cast to F16 instead, and the add is again in
  // F16 at the same 28.
  EXPECT_EQ(result.operations, (std::vector{cast(0, 0, 2, kF32, kF16, 24),
                                            kernel(0, {2, 1}, 3, MidKernel::Add{}, 4)}));
  EXPECT_EQ(result.values[3], mid_value(3, k8x8, kF16, kRowMajor, 2));
  EXPECT_EQ(result.estimated_cost, 28U);
}

TEST(Lower, AddOfOneFormatNeedsNoConversion) {
  const AddOfTwoInputs fixture(kF16, kF16);
  const MidGraph result = lowered(fixture.graph, fixture.config);
  EXPECT_EQ(result.operations, (std::vector{kernel(0, {0, 1}, 2, MidKernel::Add{}, 4)}));
  // No conversion is made, so only the two inputs and the sum exist.
  EXPECT_EQ(result.values.size(), 3U);
  EXPECT_EQ(result.estimated_cost, 4U);
}

TEST(Lower, ShardingTieGoesToTheEarlierFormat) {
  const AddOfTwoInputs fixture(kF16, kF16, Layout::row_major(Sharding::Columns, 4));
  const MidGraph result = lowered(fixture.graph, fixture.config);
  // Only the layout differs, so the right input is rearranged to the left input's row-major layout
  // at 32, for a total of 36.
  EXPECT_EQ(result.operations,
            (std::vector{rearrange(0, 1, 2, Layout::row_major(Sharding::Columns, 4), kRowMajor, 32),
                         kernel(0, {0, 2}, 3, MidKernel::Add{}, 4)}));
  EXPECT_EQ(result.values[2], mid_value(2, k8x8, kF16, kRowMajor, 1));
  EXPECT_EQ(result.estimated_cost, 36U);
}

TEST(Lower, OutputsNameUnconvertedInputsAndKeepRepeats) {
  AddOfTwoInputs fixture(kF16, kF32);
  // Outputs refer to the input's own mid value 0 even though the add needed no copy of it, and the
  // repeated entry stays repeated.
  built(fixture.graph.set_outputs({{fixture.left, fixture.sum, fixture.left}}));
  EXPECT_EQ(lowered(fixture.graph, fixture.config).outputs, ids({0, 3, 0}));
}

TEST(Lower, GemmRearrangesBothInputsAndSelectsF16) {
  const GemmOfTwoInputs fixture;
  const MidGraph result = lowered(fixture.graph, fixture.config);
  EXPECT_EQ(result.inputs,
            (std::vector<MidInput>{{"left", GraphInputKind::Host, MidValueId{0}},
                                   {"right", GraphInputKind::Parameter, MidValueId{1}}}));
  // Each rearranged copy keeps its input's origin, and the product in amp_output has origin 2, the
  // gemm's result.
  EXPECT_EQ(result.values, (std::vector{mid_value(0, {32, 64}, kF16, kRowMajor, 0),
                                        mid_value(1, {64, 16}, kF16, kRowMajor, 1),
                                        mid_value(2, {32, 64}, kF16, Layout::amp_left(16, 4), 0),
                                        mid_value(3, {64, 16}, kF16, Layout::amp_right(16, 4), 1),
                                        mid_value(4, {32, 16}, kF16, Layout::amp_output(4), 2)}));
  // The kernel's own cost is 1024; its conversions are priced on their own.
  EXPECT_EQ(
      result.operations,
      (std::vector{rearrange(0, 0, 2, kRowMajor, Layout::amp_left(16, 4), 512),
                   rearrange(0, 1, 3, kRowMajor, Layout::amp_right(16, 4), 512),
                   kernel(0, {2, 3}, 4, MidKernel::Gemm{kF16, AccumulationPrecision::F32}, 1024)}));
  EXPECT_EQ(result.outputs, ids({4}));
  // 512 + 512 + 1024 gives the 2048 total.
  EXPECT_EQ(result.estimated_cost, 2048U);
}

TEST(Lower, GemmPrefersTheCheaperPlanOverTheConfiguredOrder) {
  GemmOfTwoInputs fixture;
  const MidGraph preferred = lowered(fixture.graph, fixture.config);
  // Listing F32 first does not change the result, because the F16 plan's 2048 beats F32's 7296.
  fixture.config.gemm_precisions = {kF32, kF16};
  EXPECT_EQ(lowered(fixture.graph, fixture.config), preferred);
}

TEST(Lower, GemmInF32AloneCostsTheF32PlansScore) {
  GemmOfTwoInputs fixture;
  fixture.config.gemm_precisions = {kF32};
  const MidGraph result = lowered(fixture.graph, fixture.config);
  // Each input is cast first, then rearranged in F32.
  EXPECT_EQ(
      result.operations,
      (std::vector{cast(0, 0, 2, kF16, kF32, 768),
                   rearrange(0, 2, 3, kRowMajor, Layout::amp_left(8, 4), 1024),
                   cast(0, 1, 4, kF16, kF32, 384),
                   rearrange(0, 4, 5, kRowMajor, Layout::amp_right(8, 4), 1024),
                   kernel(0, {3, 5}, 6, MidKernel::Gemm{kF32, AccumulationPrecision::F32}, 4096)}));
  EXPECT_EQ(result.values[3], mid_value(3, {32, 64}, kF32, Layout::amp_left(8, 4), 0));
  // 768 + 1024 + 384 + 1024 + 4096 = 7296. The casts cost 0.375 per element: 2048 elements give
  // 768, and 1024 give 384.
  EXPECT_EQ(result.estimated_cost, 7296U);
}

TEST(Lower, ConversionsAreMadePerUse) {
  ComputeGraph graph;
  const ValueId x = built(graph.host_input("x", {64, 64}));
  const ValueId square = built(graph.gemm(x, x));
  const ValueId product = built(graph.gemm(x, square));
  built(graph.set_outputs({{product}}));
  const MidGraph result = lowered(graph, LoweringConfig(4).with_input(x, {kF16, kRowMajor}));
  const MidKernel gemm = MidKernel::Gemm{kF16, AccumulationPrecision::F32};
  // x is rearranged separately for each use, including a second amp_left copy (value 4) for the
  // second gemm.
  EXPECT_EQ(result.operations,
            (std::vector{rearrange(0, 0, 1, kRowMajor, Layout::amp_left(16, 4), 1024),
                         rearrange(0, 0, 2, kRowMajor, Layout::amp_right(16, 4), 2048),
                         kernel(0, {1, 2}, 3, gemm, 8192),
                         rearrange(1, 0, 4, kRowMajor, Layout::amp_left(16, 4), 1024),
                         rearrange(1, 3, 5, Layout::amp_output(4), Layout::amp_right(16, 4), 2048),
                         kernel(1, {4, 5}, 6, gemm, 8192)}));
  EXPECT_EQ(result.estimated_cost, 1024U + 2048U + 8192U + 1024U + 2048U + 8192U);
  EXPECT_EQ(result.outputs, ids({6}));
}

TEST(Lower, EachOperationGetsThePlansOfItsOwnKind) {
  // Products and additions in turn: the plans of one kind must not stand in
  // for the next operation's.
  ComputeGraph graph;
  const ValueId x = built(graph.host_input("x", {8, 8}));
  const ValueId w = built(graph.parameter("w", {8, 8}));
  const ValueId product = built(graph.gemm(x, w));
  const ValueId sum = built(graph.add(product, x));
  const ValueId again = built(graph.gemm(sum, w));
  built(graph.set_outputs({{built(graph.add(again, w))}}));
  const MidGraph result = lowered(
      graph, LoweringConfig(4).with_input(x, {kF16, kRowMajor}).with_input(w, {kF32, kRowMajor}));
  std::vector<MidKernel> kernels;
  for (const MidOperation& operation : result.operations) {
    if (const auto* kernel = std::get_if<MidKernel>(&operation.kind.variant)) {
      kernels.push_back(*kernel);
    }
  }
  // Since w is F32 and x is F16, each kernel's precision shows which plan was chosen. All choices
  // end in F16, alternating with adds.
  const MidKernel gemm = MidKernel::Gemm{kF16, AccumulationPrecision::F32};
  EXPECT_EQ(kernels, (std::vector<MidKernel>{gemm, MidKernel::Add{}, gemm, MidKernel::Add{}}));
}

TEST(Lower, GeluAndFlashAttentionKeepOrTakeTheirPlansFormats) {
  ComputeGraph graph;
  const ValueId q = built(graph.host_input("q", {2, 8, 16, 64}));
  const ValueId k = built(graph.host_input("k", {1, 8, 32, 64}));
  const ValueId v = built(graph.host_input("v", {1, 8, 32, 16}));
  const ValueId attention = built(graph.flash_attention(q, k, v));
  const ValueId gelu = built(graph.inferred_result(OperationKind::Gelu{}, {{attention}}));
  built(graph.set_outputs({{gelu}}));
  const TensorFormat heads{kF16, Layout::row_major(Sharding::Heads, 4)};
  // All three inputs already have the heads-sharded F16 layout, so neither kernel needs a
  // conversion.
  const LoweringConfig config =
      LoweringConfig(4).with_input(q, heads).with_input(k, heads).with_input(v, heads);
  const MidGraph result = lowered(graph, config);
  EXPECT_EQ(result.operations,
            (std::vector{kernel(0, {0, 1, 2}, 3,
                                MidKernel::FlashAttention{AccumulationPrecision::F32}, 1024),
                         kernel(1, {3}, 4, MidKernel::Gelu{}, 1536)}));
  // The Gelu keeps the attention result's format; its [2, 8, 16, 16] shape takes the query's
  // leading dimensions and the value's last dimension.
  EXPECT_EQ(result.values[4], mid_value(4, {2, 8, 16, 16}, heads.precision, heads.layout, 4));
}

TEST(Lower, EmptyGraphLowersToAnEmptyMidGraph) {
  EXPECT_EQ(lowered(ComputeGraph{}, LoweringConfig(4)), (MidGraph{{}, {}, {}, {}, 0}));
}

TEST(Lower, EmptyTileGroupIsRefusedBeforeAnythingElse) {
  EXPECT_EQ(rejected(ComputeGraph{}, LoweringConfig(0)),
            LoweringError(LoweringError::EmptyTileGroup{}));
  AddOfTwoInputs fixture(kF16, kF32);
  // The config with 0 also has no input formats, so `EmptyTileGroup` is checked before
  // `MissingInputType`.
  EXPECT_EQ(rejected(fixture.graph, LoweringConfig(0)),
            LoweringError(LoweringError::EmptyTileGroup{}));
}

TEST(Lower, MissingInputTypeNamesTheFirstInputWithoutAFormat) {
  AddOfTwoInputs fixture(kF16, kF32);
  LoweringConfig config = fixture.config;
  // Without the right input's format, value 1 is the first input left with no format.
  config.inputs.erase(fixture.right);
  EXPECT_EQ(rejected(fixture.graph, config),
            LoweringError(LoweringError::MissingInputType{ValueId{1}}));
  // With no formats at all, the error names value 0, the first input.
  EXPECT_EQ(rejected(fixture.graph, LoweringConfig(4)),
            LoweringError(LoweringError::MissingInputType{ValueId{0}}));
}

TEST(Lower, GemmWithoutAUsablePrecisionHasNoCandidate) {
  GemmOfTwoInputs fixture;
  for (const auto& precisions :
       {std::vector<Precision>{},
        std::vector<Precision>{Precision::F8F143{0}, Precision::F8F143{-2}}}) {
    fixture.config.gemm_precisions = precisions;
    EXPECT_EQ(rejected(fixture.graph, fixture.config),
              LoweringError(LoweringError::NoCandidate{OperationId{0}}));
  }
}

// Operations added through the generic call may break the arities that the
// builder's own calls guarantee; the lowering never reads past them.
struct OddOperations : ::testing::Test {
  ComputeGraph graph;
  ValueId a{}, b{};
  LoweringConfig config{4};

  void SetUp() override {
    a = built(graph.host_input("a", {8, 8}));
    b = built(graph.host_input("b", {8, 8}));
    // a and b differ in precision, so every two-input add or gemm here must convert one of them.
    config = LoweringConfig(4).with_input(a, {kF16, kRowMajor}).with_input(b, {kF32, kRowMajor});
  }

  std::vector<ValueId> add(OperationKind kind, std::initializer_list<ValueId> inputs,
                           std::vector<TensorShape> shapes) {
    return built(graph.operation(std::move(kind), std::vector<ValueId>(inputs), std::move(shapes)));
  }
};

TEST_F(OddOperations, GemmWithoutInputsCountsAnInnerDimensionOfOne) {
  add(OperationKind::Gemm{}, {}, {{4, 4}});
  const MidGraph result = lowered(graph, config);
  // F16 scores ceil(16 x 2 / 64) = 1 against F32's 2.
  EXPECT_EQ(result.operations,
            (std::vector{kernel(0, {}, 2, MidKernel::Gemm{kF16, AccumulationPrecision::F32}, 1)}));
  // With no inputs, the only value created is the product, mid value 2 in amp_output.
  EXPECT_EQ(result.values[2], mid_value(2, {4, 4}, kF16, Layout::amp_output(4), 2));
}

TEST_F(OddOperations, GemmWithOneInputConvertsOnlyThatInput) {
  add(OperationKind::Gemm{}, {a}, {{8, 8}});
  const MidGraph result = lowered(graph, config);
  // Only a is converted; the kernel receives the single value 2 as its only input.
  EXPECT_EQ(
      result.operations,
      (std::vector{rearrange(0, 0, 2, kRowMajor, Layout::amp_left(16, 4), 16),
                   kernel(0, {2}, 3, MidKernel::Gemm{kF16, AccumulationPrecision::F32}, 16)}));
}

TEST_F(OddOperations, AddOfThreeInputsPassesTheFirstTwo) {
  add(OperationKind::Add{}, {a, b, a}, {{8, 8}});
  const MidGraph result = lowered(graph, config);
  // The third input is ignored; the first two are lowered exactly as in the two-input add, with b
  // cast to F16.
  EXPECT_EQ(result.operations, (std::vector{cast(0, 1, 2, kF32, kF16, 24),
                                            kernel(0, {0, 2}, 3, MidKernel::Add{}, 4)}));
}

TEST_F(OddOperations, WithoutAFormatToWorkOnThereIsNoCandidate) {
  struct Case {
    OperationKind kind;
    std::vector<ValueId> inputs;
    std::vector<TensorShape> shapes;
    const char* what;
  };
  const Case cases[] = {
      {OperationKind::Gelu{}, {}, {{8, 8}}, "gelu without an input"},
      {OperationKind::Add{}, {}, {{8, 8}}, "add without inputs"},
      {OperationKind::Add{}, {ValueId{0}, ValueId{1}}, {}, "add without a result"},
      {OperationKind::Gemm{}, {ValueId{0}, ValueId{1}}, {}, "gemm without a result"},
  };
  for (const Case& c : cases) {
    ComputeGraph odd = graph;
    // The id is read before the operation is added, so it is the id the new operation receives.
    const OperationId id{odd.next_operation()};
    built(odd.operation(c.kind, c.inputs, c.shapes));
    // Each case lacks either the input or the result that a plan's format would come from.
    EXPECT_EQ(rejected(odd, config), LoweringError(LoweringError::NoCandidate{id})) << c.what;
  }
}

TEST_F(OddOperations, OnlyTheFirstOfSeveralResultsIsLowered) {
  const std::vector<ValueId> results = add(OperationKind::Add{}, {a, a}, {{8, 8}, {8, 8}});
  built(graph.set_outputs({{results[0]}}));
  const MidGraph result = lowered(graph, config);
  // The second result gets no mid value, so only the add's first result appears.
  EXPECT_EQ(result.operations, (std::vector{kernel(0, {0, 0}, 2, MidKernel::Add{}, 4)}));
  EXPECT_EQ(result.outputs, ids({2}));

  built(graph.set_outputs({{results[1]}}));
  // Naming the unlowered second result as an output fails the lowering.
  EXPECT_EQ(rejected(graph, config), LoweringError(LoweringError::UnknownValue{results[1]}));

  built(graph.add(results[0], results[1]));
  // Any use of the second result fails the same way, whether by an operation or by the outputs,
  // which still name it.
  EXPECT_EQ(rejected(graph, config), LoweringError(LoweringError::UnknownValue{results[1]}));
}

// A model whose every answer is the largest cost: scores and totals saturate
// instead of wrapping around.
struct SaturatedCosts {
  // Every kernel, cast and rearrange costs `kSaturated`, so every sum involving them overflows
  // unless it is clamped.
  [[nodiscard]] std::uint64_t kernel_cost(const MidKernel&, std::span<const TensorType>,
                                          const TensorType&) const {
    return kSaturated;
  }
  [[nodiscard]] std::uint64_t cast_cost(const TensorShape&, Precision, Precision) const {
    return kSaturated;
  }
  [[nodiscard]] std::uint64_t rearrange_cost(const TensorShape&, Precision, const Layout&,
                                             const Layout&) const {
    return kSaturated;
  }
};

TEST(Lower, CostsSaturateWithAnyModel) {
  const AddOfTwoInputs fixture(kF16, kF32);
  const auto result = lower(fixture.graph, fixture.config, SaturatedCosts{});
  ASSERT_TRUE(result) << result.error();
  // Adding the cast's and the kernel's `kSaturated` stays at `kSaturated` instead of wrapping.
  EXPECT_EQ(result->operations, (std::vector{cast(0, 1, 2, kF32, kF16, kSaturated),
                                             kernel(0, {0, 2}, 3, MidKernel::Add{}, kSaturated)}));
  EXPECT_EQ(result->estimated_cost, kSaturated);
  EXPECT_EQ(conversion_cost(TensorType{{8, 8}, {kF16, kRowMajor}}, {kF32, Layout::amp_left(8, 4)},
                            SaturatedCosts{}),
            kSaturated);
}

TEST(ConversionCost, CastThenRearrangeInTheTargetPrecision) {
  const TensorType from{{32, 64}, {kF16, kRowMajor}};
  // The same format costs nothing.
  EXPECT_EQ(conversion_cost(from, {kF16, kRowMajor}, kCosts), 0U);
  EXPECT_EQ(conversion_cost(from, {kF32, kRowMajor}, kCosts), 768U);
  EXPECT_EQ(conversion_cost(from, {kF16, Layout::amp_left(16, 4)}, kCosts), 512U);
  // The cast is made first, so the rearrange is priced in the target precision F32 (1024), not F16
  // (512).
  EXPECT_EQ(conversion_cost(from, {kF32, Layout::amp_left(8, 4)}, kCosts), 768U + 1024U);
  // There are about 2^65 elements; each step then costs 2^60, and their sum 2^61 stays exact.
  const TensorType huge{{0xFFFF'FFFFU, 0xFFFF'FFFFU, 2}, {kF16, kRowMajor}};
  EXPECT_EQ(conversion_cost(huge, {kF32, Layout::amp_right(8, 4)}, kCosts),
            (std::uint64_t{1} << 60) + (std::uint64_t{1} << 60));
}

TEST(EnsureFormat, CastsBeforeRearrangingAndKeepsTheOrigin) {
  LoweringState state;
  const MidValueId value = state.value(ValueId{9}, {{32, 64}, {kF16, kRowMajor}});
  std::vector<MidOperation> operations;

  // When the formats already match, the same id is returned, and no operation or value is added.
  EXPECT_EQ(ensure_format(value, {kF16, kRowMajor}, OperationId{3}, kCosts, state, operations),
            value);
  EXPECT_TRUE(operations.empty());
  EXPECT_EQ(state.values.size(), 1U);

  // The cast produces value 1 and the rearrange produces value 2, and the final id is returned.
  EXPECT_EQ(ensure_format(value, {kF32, Layout::amp_left(8, 4)}, OperationId{3}, kCosts, state,
                          operations),
            MidValueId{2});
  // Both conversions carry the given operation id 3.
  EXPECT_EQ(operations, (std::vector{cast(3, 0, 1, kF16, kF32, 768),
                                     rearrange(3, 1, 2, kRowMajor, Layout::amp_left(8, 4), 1024)}));
  // Every converted copy keeps the original graph origin 9.
  EXPECT_EQ(state.values, (std::vector{mid_value(0, {32, 64}, kF16, kRowMajor, 9),
                                       mid_value(1, {32, 64}, kF32, kRowMajor, 9),
                                       mid_value(2, {32, 64}, kF32, Layout::amp_left(8, 4), 9)}));
}

// The entry point for one list of operations works on the caller's value map:
// it reads the inputs there and enters the result.
TEST(LowerOperations, EntersResultsIntoTheCallersMap) {
  AddOfTwoInputs fixture(kF16, kF32);
  LoweringState state;
  const MidValueId left = state.value(fixture.left, {{8, 8}, {kF16, kRowMajor}});
  const MidValueId right = state.value(fixture.right, {{8, 8}, {kF32, kRowMajor}});
  std::map<ValueId, MidValueId> values{{fixture.left, left}, {fixture.right, right}};
  const auto graph_operations = fixture.graph.operations();
  // The graph's operations are copied into a vector, the form in which `lower_operations` receives
  // a list.
  const std::vector<graph::Operation> source(graph_operations.begin(), graph_operations.end());
  const auto operations = lower_operations(source, values, fixture.graph.value_shapes(),
                                           fixture.graph, fixture.config, kCosts, state);
  ASSERT_TRUE(operations.has_value()) << operations.error();
  EXPECT_EQ(*operations, (std::vector{cast(0, 1, 2, kF32, kF16, 24),
                                      kernel(0, {0, 2}, 3, MidKernel::Add{}, 4)}));
  // The entries for the inputs stay, and the sum is entered as mid value 3.
  EXPECT_EQ(values,
            (std::map<ValueId, MidValueId>{
                {fixture.left, left}, {fixture.right, right}, {fixture.sum, MidValueId{3}}}));

  std::map<ValueId, MidValueId> without_right{{fixture.left, left}};
  // The same state is reused; only the caller's map decides which inputs can be found.
  EXPECT_EQ(lower_operations(source, without_right, fixture.graph.value_shapes(), fixture.graph,
                             fixture.config, kCosts, state)
                .error(),
            LoweringError(LoweringError::UnknownValue{fixture.right}));
}

TEST(Lookup, NamesTheMissingValue) {
  const std::map<ValueId, MidValueId> values{{ValueId{1}, MidValueId{0}}};
  EXPECT_EQ(lookup(values, ValueId{1}), MidValueId{0});
  // The error names the id that was asked for.
  EXPECT_EQ(lookup(values, ValueId{2}).error(),
            LoweringError(LoweringError::UnknownValue{ValueId{2}}));
}

}  // namespace
}  // namespace orlim::codegen::mid
