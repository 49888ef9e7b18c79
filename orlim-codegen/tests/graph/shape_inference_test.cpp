/*
 * Checks infer_shape by giving it inputs numbered 0, 1, 2, ... and comparing the rendered result
 * with an expected string. Most cases sit in one table, each naming the operation, the input
 * shapes and the expected shape or InvalidShape message. The table covers batch broadcasting with
 * shorter ranks padded, ignored extra inputs, and wrong arity for too few inputs. Separate tests
 * cover Repeat, which fails whatever it is given, and an input id missing from the shape map.
 */
#include "orlim/codegen/graph/shape_inference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orlim::codegen::graph {
namespace {

// Infers `kind` over inputs of the given shapes (values 0, 1, 2, ...); the
// result is the shape's rendering or the error's, for one-line comparisons.
std::string infer(const OperationKind& kind, const std::vector<TensorShape>& shapes) {
  // Ids are the positions of the shapes, so the map and the input list always agree; the last test
  // builds a mismatch by hand.
  std::map<ValueId, TensorShape> shape_map;
  std::vector<ValueId> inputs;
  for (std::uint32_t i = 0; i < shapes.size(); ++i) {
    shape_map.emplace(ValueId{i}, shapes[i]);
    inputs.push_back(ValueId{i});
  }
  const auto result = infer_shape(kind, inputs, shape_map);
  // Both outcomes render to text, so a case expecting a shape that gets an error fails with the
  // error's message shown.
  return result ? to_string(*result) : to_string(result.error());
}

// Builds the message the table expects for a failed broadcast, e.g. broadcast_error(4, 3) for
// batch sizes 4 and 3.
std::string broadcast_error(std::uint32_t left, std::uint32_t right) {
  return "InvalidShape(\"dimensions " + std::to_string(left) + " and " + std::to_string(right) +
         " cannot be broadcast\")";
}

struct Case {
  const char* name;
  OperationKind kind;
  std::vector<TensorShape> inputs;
  std::string expected;
};

const OperationKind kGemm = OperationKind::Gemm{};
const OperationKind kGelu = OperationKind::Gelu{};
const OperationKind kAdd = OperationKind::Add{};
const OperationKind kAttention = OperationKind::FlashAttention{};

// Also expected for GEMM given a single rank-0 input, so the arity check comes before any rank
// check.
const std::string kArity = R"(InvalidShape("wrong input arity"))";

TEST(InferShape, TableOfCases) {
  // First case worked: batches [2, 1] and [1, 3] broadcast to [2, 3], and 32×64 by 64×16 gives
  // 32×16, hence [2, 3, 32, 16]. With several mismatches the outermost is reported: [2, 3] against
  // [4, 5] names 2 and 4. A 0 broadcasts with 1 (giving 1) and with 0, not with 5. For
  // FlashAttention, key and value batches are compared before the query's: 2 against 3 fails
  // although the query's 7 also mismatches.
  const Case cases[] = {
      {"gemm batch broadcast",
       kGemm,
       {{2, 1, 32, 64}, {1, 3, 64, 16}},
       "TensorShape([2, 3, 32, 16])"},
      {"gemm rank two", kGemm, {{32, 64}, {64, 16}}, "TensorShape([32, 16])"},
      {"gemm missing leading", kGemm, {{32, 64}, {5, 7, 64, 16}}, "TensorShape([5, 7, 32, 16])"},
      {"gemm third input ignored", kGemm, {{32, 64}, {64, 16}, {1}}, "TensorShape([32, 16])"},
      {"gemm inner",
       kGemm,
       {{32, 64}, {32, 16}},
       R"(InvalidShape("GEMM inner dimensions do not match"))"},
      {"gemm batch mismatch", kGemm, {{4, 32, 64}, {3, 64, 16}}, broadcast_error(4, 3)},
      {"gemm rank before inner",
       kGemm,
       {{64}, {7, 16}},
       R"(InvalidShape("GEMM inputs must have rank at least two"))"},
      {"gemm one input", kGemm, {{32, 64}}, kArity},
      {"gemm one rank-0 input", kGemm, {{}}, kArity},
      {"add equal", kAdd, {{8, 8}, {8, 8}}, "TensorShape([8, 8])"},
      {"add broadcast", kAdd, {{3}, {2, 1}}, "TensorShape([2, 3])"},
      {"add scalars", kAdd, {{}, {}}, "TensorShape([])"},
      {"add scalar and matrix", kAdd, {{}, {4, 5}}, "TensorShape([4, 5])"},
      {"add outermost reported", kAdd, {{2, 3}, {4, 5}}, broadcast_error(2, 4)},
      {"add inner mismatch", kAdd, {{5, 2}, {5, 3}}, broadcast_error(2, 3)},
      {"add zero against one", kAdd, {{0}, {1}}, "TensorShape([1])"},
      {"add zero against zero", kAdd, {{0}, {0}}, "TensorShape([0])"},
      {"add zero against five", kAdd, {{0}, {5}}, broadcast_error(0, 5)},
      {"add one input", kAdd, {{4}}, kArity},
      {"gelu", kGelu, {{4, 5}}, "TensorShape([4, 5])"},
      {"gelu extra inputs", kGelu, {{4, 5}, {9}, {1, 2, 3}}, "TensorShape([4, 5])"},
      {"gelu scalar", kGelu, {{}}, "TensorShape([])"},
      {"gelu no input", kGelu, {}, kArity},
      {"attention batched",
       kAttention,
       {{2, 8, 128, 64}, {1, 8, 256, 64}, {1, 8, 256, 80}},
       "TensorShape([2, 8, 128, 80])"},
      {"attention rank two",
       kAttention,
       {{128, 64}, {256, 64}, {256, 80}},
       "TensorShape([128, 80])"},
      {"attention head",
       kAttention,
       {{128, 64}, {256, 32}, {256, 80}},
       R"(InvalidShape("FlashAttention head or sequence dimensions do not match"))"},
      {"attention sequence",
       kAttention,
       {{128, 64}, {256, 64}, {200, 80}},
       R"(InvalidShape("FlashAttention head or sequence dimensions do not match"))"},
      {"attention key rank",
       kAttention,
       {{128, 64}, {64}, {256, 80}},
       R"(InvalidShape("FlashAttention inputs must have rank at least two"))"},
      {"attention two inputs", kAttention, {{128, 64}, {256, 64}}, kArity},
      {"attention key before query",
       kAttention,
       {{7, 128, 64}, {2, 256, 64}, {3, 256, 80}},
       broadcast_error(2, 3)},
      {"attention query against kv",
       kAttention,
       {{2, 128, 64}, {1, 256, 64}, {3, 256, 80}},
       broadcast_error(2, 3)},
  };
  // All cases share one assertion, so the streamed name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(infer(c.kind, c.inputs), c.expected) << c.name;
}

// Repeat gets the same error with zero, two or one input, and even with its payload gone.
TEST(InferShape, RepeatNeverReadsOperands) {
  const std::string expected =
      R"(InvalidShape("repeat result shapes are defined by carried values"))";
  const OperationKind repeat = Repeat{1, 0, 0, {}, {}};
  EXPECT_EQ(infer(repeat, {}), expected);
  EXPECT_EQ(infer(repeat, {{1}, {2}}), expected);
  // Nor its payload, which a move may have taken.
  OperationKind emptied = repeat;
  // Moving out of emptied leaves repeat() null, which is asserted before inference runs on it.
  const OperationKind taken = std::move(emptied);
  ASSERT_EQ(emptied.repeat(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(infer(emptied, {{1}}), expected);
}

TEST(InferShape, ValueWithoutShapeIsWrongArity) {
  // Input 9 has no shape in the map, and this is reported as wrong arity, not as a missing value.
  const std::map<ValueId, TensorShape> shapes{{ValueId{0}, TensorShape{4, 4}}};
  const std::vector<ValueId> inputs{ValueId{0}, ValueId{9}};
  EXPECT_EQ(infer_shape(OperationKind::Add{}, inputs, shapes).error(),
            GraphError(GraphError::InvalidShape{"wrong input arity"}));
}

}  // namespace
}  // namespace orlim::codegen::graph
