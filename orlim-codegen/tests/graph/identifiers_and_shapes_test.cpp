/*
 * Checks the graph's small value types: a TensorShape's element count, its exact equality and
 * construction from a span, the numeric ordering of ValueId, and the text that to_string and
 * stream output give for identifiers, shapes and errors.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <sstream>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::codegen::graph {
namespace {

// The largest 64-bit count, which a product too large to hold saturates to.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(TensorShape, ElementsAreFormedIn64BitsAndSaturate) {
  struct Case {
    TensorShape shape;
    std::uint64_t elements;
  };
  // An empty shape has one element; 2 * 3 * 32 * 16 = 3072; any zero dimension gives 0; 65536 *
  // 65536 = 2^32 already exceeds 32 bits; four factors of 65536 give 2^64, which does not fit and
  // saturates to kMax64; a zero after those factors still gives 0.
  const Case cases[] = {
      {TensorShape{}, 1},
      {TensorShape{2, 3, 32, 16}, 3072},
      {TensorShape{32, 16}, 512},
      {TensorShape{8, 0, 4}, 0},
      {TensorShape{65536, 65536}, std::uint64_t{1} << 32},
      {TensorShape{65536, 65536, 65536}, std::uint64_t{1} << 48},
      {TensorShape{65536, 65536, 65536, 65536}, kMax64},
      {TensorShape{65536, 65536, 65536, 65536, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shape.elements(), c.elements) << c.shape;
}

TEST(TensorShape, EqualityIsExactAndNeverBroadcasts) {
  // [4] and [1, 4] would broadcast together but are not equal.
  EXPECT_NE((TensorShape{4}), (TensorShape{1, 4}));
  const TensorShape shape{2, 3};
  const TensorShape copy = shape;
  EXPECT_EQ(shape, copy);
  EXPECT_NE(shape, (TensorShape{3, 2}));
  const std::uint32_t dims[] = {5, 6};
  EXPECT_EQ(TensorShape(std::span<const std::uint32_t>(dims)), (TensorShape{5, 6}));
}

TEST(ValueId, OrdersByNumber) {
  EXPECT_LT(ValueId{2}, ValueId{10});
  // Ordering is numeric, so 2 precedes 10, and the duplicate 2 collapses into one entry.
  const std::set<ValueId> values{ValueId{10}, ValueId{2}, ValueId{2}};
  EXPECT_EQ(values.size(), 2U);
  EXPECT_EQ(*values.begin(), ValueId{2});
}

TEST(Rendering, IdentifiersShapesAndErrors) {
  EXPECT_EQ(to_string(ValueId{3}), "ValueId(3)");
  EXPECT_EQ(to_string(OperationId{0}), "OperationId(0)");
  EXPECT_EQ(to_string(ValueSequenceId{0}), "ValueSequenceId(0)");
  EXPECT_EQ(to_string(TensorShape{2, 3, 32, 16}), "TensorShape([2, 3, 32, 16])");
  EXPECT_EQ(to_string(TensorShape{}), "TensorShape([])");

  // Errors without fields render as their bare name, one field in parentheses, several as named
  // fields in braces; InvalidShape quotes its text and escapes quotes and backslashes.
  const std::pair<GraphError, std::string_view> errors[] = {
      {GraphError::EmptyName{}, "EmptyName"},
      {GraphError::UnknownValue{ValueId{3}}, "UnknownValue(ValueId(3))"},
      {GraphError::UnknownSequence{ValueSequenceId{0}}, "UnknownSequence(ValueSequenceId(0))"},
      {GraphError::EmptyRepeat{}, "EmptyRepeat"},
      {GraphError::ShortSequence{ValueSequenceId{0}, 1, 2},
       "ShortSequence { sequence: ValueSequenceId(0), available: 1, required: 2 }"},
      {GraphError::YieldArity{1, 2}, "YieldArity { expected: 1, actual: 2 }"},
      {GraphError::InvalidShape{"GEMM inner dimensions do not match"},
       "InvalidShape(\"GEMM inner dimensions do not match\")"},
      {GraphError::InvalidShape{"say \"hi\" \\ bye"}, R"(InvalidShape("say \"hi\" \\ bye"))"},
      {GraphError::SequenceShape{1}, "SequenceShape { entry: 1 }"},
      {GraphError::YieldShape{0}, "YieldShape { index: 0 }"},
      {GraphError::IdentifiersExhausted{}, "IdentifiersExhausted"},
      {GraphError::BodyInProgress{}, "BodyInProgress"},
  };
  // to_string and operator<< must give identical text.
  for (const auto& [error, text] : errors) {
    EXPECT_EQ(to_string(error), text);
    std::ostringstream streamed;
    streamed << error;
    EXPECT_EQ(streamed.str(), text);
  }
}

}  // namespace
}  // namespace orlim::codegen::graph
