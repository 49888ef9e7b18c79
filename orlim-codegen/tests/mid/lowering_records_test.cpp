/*
 * Tests for the lowering's record types: how the configuration builder keeps its inputs, how the
 * lowering state hands out value identifiers, and that a value's type can be rewritten without
 * disturbing its origin. It also checks the move behaviour of the lowered graph and of the
 * reusable type, plan and value-map buffers through the shared move-check helper. Finally, it pins
 * the exact text that errors and identifiers render to, through both `to_string` and stream
 * output.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mid_test_support.hpp"
#include "move_checks.hpp"
#include "orlim/codegen/mid/detail/plan_buffer.hpp"
#include "orlim/codegen/mid/detail/type_buffer.hpp"
#include "orlim/codegen/mid/detail/value_map.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_error.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::OperationId;
using graph::ValueId;

// A fresh configuration keeps its tile count, has no input formats and lists the matrix-product
// precisions in trial order, F16 before F32.
TEST(LoweringConfig, NewHasNoInputsAndTriesF16ThenF32) {
  const LoweringConfig config(4);
  EXPECT_EQ(config.tile_count, 4);
  EXPECT_TRUE(config.inputs.empty());
  EXPECT_EQ(config.gemm_precisions, (std::vector<Precision>{kF16, kF32}));
}

TEST(LoweringConfig, WithInputReplacesAndKeepsValuesInOrder) {
  const TensorFormat first{kF16, kRowMajor};
  const TensorFormat second{kF32, Layout::amp_output(4)};
  // Value 7 is entered twice, so the second format replaces the first: two entries remain. Value 2
  // comes first when iterating although it was added later, so the inputs are kept ordered by
  // identifier.
  const LoweringConfig config = LoweringConfig(4)
                                    .with_input(ValueId{7}, first)
                                    .with_input(ValueId{2}, first)
                                    .with_input(ValueId{7}, second);
  ASSERT_EQ(config.inputs.size(), 2U);
  EXPECT_EQ(config.inputs.begin()->first, ValueId{2});
  EXPECT_EQ(config.inputs.at(ValueId{7}), second);

  // From a named configuration: the original stays as it was.
  const LoweringConfig base(2);
  // Called on a named, const configuration, `with_input` must return an extended copy and leave
  // `base` without inputs.
  const LoweringConfig extended = base.with_input(ValueId{0}, first);
  EXPECT_TRUE(base.inputs.empty());
  EXPECT_EQ(extended.inputs.at(ValueId{0}), first);
  EXPECT_EQ(extended.tile_count, 2);
}

TEST(LoweringState, HandsOutDenseIdentifiersInCallOrder) {
  LoweringState state;
  const TensorType f16{graph::TensorShape{8, 8}, {kF16, kRowMajor}};
  const TensorType f32{graph::TensorShape{8, 8}, {kF32, kRowMajor}};
  // Identifiers count up from 0 per call, not per origin: value 5 gets 0 and then 1 for two types,
  // and value 1 gets 2.
  EXPECT_EQ(state.value(ValueId{5}, f16), MidValueId{0});
  EXPECT_EQ(state.value(ValueId{5}, f32), MidValueId{1});
  EXPECT_EQ(state.value(ValueId{1}, f16), MidValueId{2});
  EXPECT_EQ(state.get(MidValueId{1}), (MidValue{MidValueId{1}, f32, ValueId{5}}));
  EXPECT_EQ(state.get(MidValueId{0}).origin, state.get(MidValueId{1}).origin);
  EXPECT_EQ(state.get(MidValueId{2}), (MidValue{MidValueId{2}, f16, ValueId{1}}));
  EXPECT_EQ(MidValueId{2}.index(), 2U);
}

TEST(MidValue, WritingTheTypeLeavesTheOriginThatSharesItsBytes) {
  MidValue value{MidValueId{1}, TensorType{{8, 8}, {kF16, kRowMajor}}, ValueId{77}};
  // The new type has a rank-5 shape and a different layout, and the next one has an empty shape.
  // Neither write may change `origin`.
  value.tensor_type = TensorType{{1, 2, 3, 4, 5}, {kF32, Layout::amp_output(4)}};
  EXPECT_EQ(value.origin, ValueId{77});
  value.tensor_type = TensorType{{}, {Precision::F8F143{-1}, kRowMajor}};
  EXPECT_EQ(value.origin, ValueId{77});
}

// A lowered graph is an aggregate: its generated moves empty its lists, and
// its total cost, a scalar, is copied and stays in the source.
TEST(MidGraphMoves, EmptyTheListsAndKeepTheCost) {
  const auto make = [] {
    graph::ComputeGraph graph;
    const ValueId left = built(graph.host_input("left", {8, 8}));
    const ValueId right = built(graph.host_input("right", {8, 8}));
    built(graph.set_outputs({{built(graph.add(left, right))}}));
    return lowered(
        graph,
        LoweringConfig(4).with_input(left, {kF16, kRowMajor}).with_input(right, {kF32, kRowMajor}));
  };
  // The projection zeroes `estimated_cost`, so only the lists must be emptied by a move. The cost
  // is checked separately below, where it must survive in the source.
  orlim::testing::expect_moves_leave_source_empty(
      make,
      [](const MidGraph& graph) {
        MidGraph lists = graph;
        lists.estimated_cost = 0;
        return lists;
      },
      orlim::testing::SelfMove::LeavesValid);
  MidGraph source = make();
  const MidGraph target = std::move(source);
  // Reading the moved-from graph is deliberate here, hence the lint suppression.
  EXPECT_EQ(source.estimated_cost, target.estimated_cost);  // NOLINT(bugprone-use-after-move)
}

// The lowering's reused buffers: a moved-from one holds nothing, and its view
// is empty rather than a view of its old count over an empty list.
TEST(LoweringBufferMoves, LeaveTheSourceEmpty) {
  const TensorType f16{graph::TensorShape{1, 2, 3, 4, 5}, {kF16, kRowMajor}};
  orlim::testing::expect_moves_leave_source_empty(
      [&] {
        detail::TypeBuffer buffer;
        // Three types are pushed so that a moved-from buffer whose view still reported a count of
        // 3 would be caught.
        for (int i = 0; i < 3; ++i) buffer.push(f16.shape, f16.format);
        return buffer;
      },
      [](const detail::TypeBuffer& buffer) {
        const std::span<const TensorType> types = buffer.view();
        return std::vector<TensorType>(types.begin(), types.end());
      });

  // A buffer that holds the plans of a matrix product keeps them for the
  // next one; a moved-from buffer must not claim to.
  static const LoweringConfig config(4);
  const graph::Operation gemm{
      OperationId{0}, {ValueId{0}, ValueId{1}}, {ValueId{2}}, graph::OperationKind::Gemm{}};
  // The variant index of the product's kind is the key that `holds` is asked about below.
  const std::size_t gemm_kind = gemm.kind.variant.index();
  orlim::testing::expect_moves_leave_source_empty(
      [&] {
        detail::PlanBuffer buffer;
        detail::fill_plans(gemm, {}, config, buffer);
        return buffer;
      },
      [&](const detail::PlanBuffer& buffer) {
        const std::span<const Plan> plans = buffer.view();
        // Comparing the pair checks the plans and the `holds` answer together, so a moved-from
        // buffer must also stop reporting that it holds plans for this kind and configuration.
        return std::pair(std::vector<Plan>(plans.begin(), plans.end()),
                         buffer.holds(gemm_kind, config));
      });

  // Entries in the list over the range, and one far outside it.
  orlim::testing::expect_moves_leave_source_empty(
      [] {
        detail::ValueRange range;
        // The range covers values 10 to 13. Values 11 and 13 are entered inside it, and 4000000
        // lies far outside it, so both kinds of entry must leave the source on a move.
        for (std::uint32_t number = 10; number < 14; ++number) range.add(ValueId{number});
        detail::ValueMap map(range);
        map.enter(ValueId{11}, MidValueId{1});
        map.enter(ValueId{13}, MidValueId{2});
        map.enter(ValueId{4000000}, MidValueId{3});
        return map;
      },
      [](const detail::ValueMap& map) {
        std::vector<std::pair<ValueId, MidValueId>> entries;
        map.each([&](ValueId value, MidValueId id) { entries.emplace_back(value, id); });
        return entries;
      });
}

TEST(LoweringError, Renderings) {
  // Operation 0 is listed alongside operation 2 so that a zero identifier is also checked to
  // render as its number.
  const std::pair<LoweringError, std::string_view> cases[] = {
      {LoweringError::EmptyTileGroup{}, "EmptyTileGroup"},
      {LoweringError::MissingInputType{ValueId{3}}, "MissingInputType(ValueId(3))"},
      {LoweringError::MissingShape{ValueId{5}}, "MissingShape(ValueId(5))"},
      {LoweringError::NoCandidate{OperationId{2}}, "NoCandidate(OperationId(2))"},
      {LoweringError::NoCandidate{OperationId{0}}, "NoCandidate(OperationId(0))"},
      {LoweringError::UnknownValue{ValueId{7}}, "UnknownValue(ValueId(7))"},
  };
  // `to_string` and stream output must give the same text for every case.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(to_string(error), text);
    std::ostringstream out;
    out << error;
    EXPECT_EQ(out.str(), text);
  }
  EXPECT_EQ(to_string(MidValueId{4}), "MidValueId(4)");
}

}  // namespace
}  // namespace orlim::codegen::mid
