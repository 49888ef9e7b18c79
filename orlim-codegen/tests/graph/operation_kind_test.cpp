/*
 * Checks that an OperationKind holding a Repeat copies, assigns and compares by its payload's
 * contents, though the payload is reached through repeat() as a pointer separate from the kind.
 */
#include <gtest/gtest.h>

#include <utility>

#include "orlim/codegen/graph/records.hpp"

namespace orlim::codegen::graph {
namespace {

// Count iterations, one carried input, no invariant inputs, sequence 0 iterated, and a body whose
// single argument, value 3 of shape [2], is yielded unchanged.
Repeat small_repeat(std::uint32_t count) {
  return Repeat{count, 1, 0, {ValueSequenceId{0}},
                Region{{ValueId{3}}, {}, {ValueId{3}}, {{ValueId{3}, TensorShape{2}}}}};
}

// A repeat's payload lives out of line, yet a kind copies and compares as the
// payload itself would.
TEST(OperationKind, RepeatPayloadHasValueSemantics) {
  const OperationKind original = small_repeat(2);
  OperationKind copy = original;
  ASSERT_NE(copy.repeat(), nullptr);
  // The copy points at its own payload, not the original's.
  EXPECT_NE(copy.repeat(), original.repeat());
  EXPECT_EQ(copy, original);
  copy.repeat()->count = 3;
  // Changing the copy's count and body shape must leave the original alone.
  copy.repeat()->body.value_shapes.at(ValueId{3}) = TensorShape{4};
  EXPECT_EQ(original.repeat()->count, 2U);
  EXPECT_EQ(original.repeat()->body.value_shapes.at(ValueId{3}), TensorShape{2});
  EXPECT_NE(copy, original);
  copy = original;
  EXPECT_EQ(copy, original);

  EXPECT_TRUE(original.is<Repeat>());
  EXPECT_FALSE(original.is<OperationKind::Gemm>());
  // A kind other than Repeat gives a null payload.
  EXPECT_EQ(OperationKind(OperationKind::Gemm{}).repeat(), nullptr);
  EXPECT_NE(OperationKind(OperationKind::Gemm{}), original);
}

}  // namespace
}  // namespace orlim::codegen::graph
