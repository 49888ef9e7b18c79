/*
 * Works out the result shape of an operation from its kind and its inputs' shapes: infer_shape
 * visits the kind and hands the inputs to one rule per operation, which fetches operand shapes
 * through the lookup, checks ranks and matching dimensions, and merges leading batch dimensions
 * with broadcast. Every failure comes back as InvalidShape with a fixed or built message, and a
 * Repeat always fails with kRepeatShapes.
 */
#include "orlim/codegen/graph/shape_inference.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace orlim::codegen::graph {

namespace {

constexpr std::string_view kWrongArity = "wrong input arity";
constexpr std::string_view kGemmRank = "GEMM inputs must have rank at least two";
constexpr std::string_view kGemmInner = "GEMM inner dimensions do not match";
constexpr std::string_view kAttentionRank = "FlashAttention inputs must have rank at least two";
constexpr std::string_view kAttentionDims =
    "FlashAttention head or sequence dimensions do not match";
constexpr std::string_view kRepeatShapes = "repeat result shapes are defined by carried values";

std::unexpected<GraphError> invalid(std::string_view message) {
  return std::unexpected<GraphError>(GraphError::InvalidShape{std::string(message)});
}

using Shape = const TensorShape*;

// Operand i of the operation: its shape, or "wrong input arity".
std::expected<Shape, GraphError> operand(std::span<const ValueId> inputs, ShapeLookup shapes,
                                         std::size_t position) {
  // A position past the inputs and a value the lookup has no shape for both report the arity
  // message.
  if (position >= inputs.size()) return invalid(kWrongArity);
  const TensorShape* found = shapes.find(inputs[position]);
  if (found == nullptr) return invalid(kWrongArity);
  return found;
}

// Fetches the first N operands in increasing position.
template <std::size_t N>
std::expected<std::array<Shape, N>, GraphError> operands(std::span<const ValueId> inputs,
                                                         ShapeLookup shapes) {
  std::array<Shape, N> fetched{};
  // Stops at the first failing operand; inputs past the first N are never looked at, so extra
  // inputs pass here.
  for (std::size_t i = 0; i < N; ++i) {
    auto shape = operand(inputs, shapes, i);
    if (!shape) return std::unexpected(std::move(shape).error());
    fetched[i] = *shape;
  }
  return fetched;
}

// last needs at least one dimension, second_to_last and leading at least two; infer_gemm and
// infer_attention check rank before using them.
std::uint32_t last(const TensorShape& shape) { return shape.dimensions.back(); }
std::uint32_t second_to_last(const TensorShape& shape) {
  return shape.dimensions[shape.rank() - 2];
}
std::span<const std::uint32_t> leading(const TensorShape& shape) {
  return std::span(shape.dimensions).first(shape.rank() - 2);
}

// Appends rows and columns to the batch: batch 2 with 3 rows and 5 columns gives 2, 3, 5.
TensorShape batched(TensorShape::Dimensions batch, std::uint32_t rows, std::uint32_t columns) {
  batch.push_back(rows);
  batch.push_back(columns);
  return TensorShape(std::move(batch));
}

// Example: left 2, 3, 4 and right 4, 5 share the inner 4; leading dimensions 2 and none broadcast
// to 2, giving 2, 3, 5.
std::expected<TensorShape, GraphError> infer_gemm(std::span<const ValueId> inputs,
                                                  ShapeLookup shapes) {
  const auto fetched = operands<2>(inputs, shapes);
  if (!fetched) return std::unexpected(fetched.error());
  const auto& [left, right] = *fetched;
  if (left->rank() < 2 || right->rank() < 2) return invalid(kGemmRank);
  if (last(*left) != second_to_last(*right)) return invalid(kGemmInner);
  auto batch = broadcast(leading(*left), leading(*right));
  if (!batch) return std::unexpected(std::move(batch).error());
  return batched(std::move(*batch), second_to_last(*left), last(*right));
}

std::expected<TensorShape, GraphError> infer_gelu(std::span<const ValueId> inputs,
                                                  ShapeLookup shapes) {
  const auto fetched = operands<1>(inputs, shapes);
  if (!fetched) return std::unexpected(fetched.error());
  // The result copies the single input's shape.
  return *(*fetched)[0];
}

std::expected<TensorShape, GraphError> infer_add(std::span<const ValueId> inputs,
                                                 ShapeLookup shapes) {
  const auto fetched = operands<2>(inputs, shapes);
  if (!fetched) return std::unexpected(fetched.error());
  const auto& [left, right] = *fetched;
  // Whole shapes broadcast, not only leading dimensions: 3, 1 with 4 gives 3, 4.
  auto result = broadcast(left->dimensions, right->dimensions);
  if (!result) return std::unexpected(std::move(result).error());
  return TensorShape(std::move(*result));
}

// The query's and key's last dimensions must match, as must the key's and value's second-to-last;
// for example query 2, 8, 64, key 16, 64 and value 16, 32 give 2, 8, 32.
std::expected<TensorShape, GraphError> infer_attention(std::span<const ValueId> inputs,
                                                       ShapeLookup shapes) {
  const auto fetched = operands<3>(inputs, shapes);
  if (!fetched) return std::unexpected(fetched.error());
  const auto& [query, key, value] = *fetched;
  if (query->rank() < 2 || key->rank() < 2 || value->rank() < 2) return invalid(kAttentionRank);
  if (last(*query) != last(*key) || second_to_last(*key) != second_to_last(*value)) {
    return invalid(kAttentionDims);
  }
  // Key and value batches merge first, then the result merges with the query's, so a clash between
  // any two of them is reported.
  const auto kv_batch = broadcast(leading(*key), leading(*value));
  if (!kv_batch) return std::unexpected(kv_batch.error());
  auto batch = broadcast(leading(*query), *kv_batch);
  if (!batch) return std::unexpected(std::move(batch).error());
  return batched(std::move(*batch), second_to_last(*query), last(*value));
}

}  // namespace

std::expected<TensorShape, GraphError> infer_shape(const OperationKind& kind,
                                                   std::span<const ValueId> inputs,
                                                   ShapeLookup shapes) {
  struct Infer {
    std::span<const ValueId> inputs;
    ShapeLookup shapes;
    std::expected<TensorShape, GraphError> operator()(OperationKind::Gemm) const {
      return infer_gemm(inputs, shapes);
    }
    std::expected<TensorShape, GraphError> operator()(OperationKind::Gelu) const {
      return infer_gelu(inputs, shapes);
    }
    std::expected<TensorShape, GraphError> operator()(OperationKind::Add) const {
      return infer_add(inputs, shapes);
    }
    std::expected<TensorShape, GraphError> operator()(OperationKind::FlashAttention) const {
      return infer_attention(inputs, shapes);
    }
    // Taken as the box, which a move may have emptied: the payload is not read.
    std::expected<TensorShape, GraphError> operator()(const Box<OperationKind::Repeat>&) const {
      return invalid(kRepeatShapes);
    }
  };
  return std::visit(Infer{inputs, shapes}, kind.variant);
}

std::expected<TensorShape::Dimensions, GraphError> broadcast(std::span<const std::uint32_t> left,
                                                             std::span<const std::uint32_t> right) {
  // Shapes are aligned at their last dimension; each pair must be equal or contain a 1, and the
  // larger is kept. Example: 3, 1, 5 with 4, 1 reads the right as 1, 4, 1 and gives 3, 4, 5, while
  // 3 with 4 fails.
  const std::size_t rank = std::max(left.size(), right.size());
  // A missing leading dimension counts as 1.
  const auto at = [rank](std::span<const std::uint32_t> dims, std::size_t index) {
    // For rank 3 and a two-dimension input, index 0 gives 1 and index 1 reads the input's first
    // dimension.
    return index + dims.size() < rank ? 1U : dims[index + dims.size() - rank];
  };
  TensorShape::Dimensions result;
  result.reserve(rank);
  for (std::size_t index = 0; index < rank; ++index) {
    const std::uint32_t l = at(left, index);
    const std::uint32_t r = at(right, index);
    if (l != r && l != 1 && r != 1) {
      return std::unexpected(GraphError::InvalidShape{"dimensions " + std::to_string(l) + " and " +
                                                      std::to_string(r) + " cannot be broadcast"});
    }
    result.push_back(std::max(l, r));
  }
  return result;
}

}  // namespace orlim::codegen::graph
