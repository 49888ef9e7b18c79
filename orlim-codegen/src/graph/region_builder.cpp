/*
 * Builds one region step by step: the constructor records the arguments and their shapes in a
 * ValueShapeTable, gemm and operation append operations through the shared builder routines, and
 * finish, called on an rvalue builder, checks the yields and moves arguments, operations, yields
 * and shapes into a Region. The routines receive the two counters and the table. While detached_
 * is set, appending fails with BodyInProgress; while lent_ is set, finishing does.
 */
#include "orlim/codegen/graph/region_builder.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <numeric>
#include <utility>

#include "graph/builder_routines.hpp"

namespace orlim::codegen::graph {

RegionBuilder::RegionBuilder(std::vector<ValueId> arguments,
                             std::span<const TensorShape> argument_shapes,
                             std::uint32_t& next_operation, std::uint32_t& next_value)
    : arguments_(std::move(arguments)), next_operation_(next_operation), next_value_(next_value) {
  // A shape without an argument, or an argument without a shape, is dropped: with three arguments
  // and two shapes, only the first two arguments get a shape.
  const std::size_t paired = std::min(arguments_.size(), argument_shapes.size());
  // In increasing order, so that the table only appends; of a value named
  // twice the first occurrence gives the shape. A repeat's arguments are
  // consecutive already.
  shapes_.reserve_more(paired);
  const auto shaped = std::span(arguments_).first(paired);
  // No neighbouring pair in non-increasing order means strictly increasing arguments, such as 4,
  // 5, 6, which go in as they stand.
  if (std::ranges::adjacent_find(shaped, std::greater_equal<>()) == shaped.end()) {
    for (std::size_t i = 0; i < paired; ++i) shapes_.insert(arguments_[i], argument_shapes[i]);
    return;
  }
  std::vector<std::size_t> order(paired);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions are sorted by argument, ties by position: for arguments 7, 3, 7 the order is 1, 0,
  // 2, so 7 first gets the shape at position 0 and the later insert of 7 leaves it in place.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return arguments_[a] < arguments_[b] || (arguments_[a] == arguments_[b] && a < b);
  });
  for (const std::size_t i : order) shapes_.insert(arguments_[i], argument_shapes[i]);
}

std::expected<ValueId, GraphError> RegionBuilder::gemm(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Gemm{}, inputs);
}

std::expected<ValueId, GraphError> RegionBuilder::inferred_result(const OperationKind& kind,
                                                                  IdentifierList<ValueId> inputs) {
  if (detached_) return std::unexpected(GraphError::BodyInProgress{});
  return append_inferred_operation(operations_, shapes_, next_operation_, next_value_, kind,
                                   inputs);
}

std::expected<std::vector<ValueId>, GraphError> RegionBuilder::operation(
    OperationKind kind, IdentifierList<ValueId> inputs, std::vector<TensorShape> result_shapes) {
  if (detached_) return std::unexpected(GraphError::BodyInProgress{});
  return append_operation(operations_, shapes_, next_operation_, next_value_, std::move(kind),
                          inputs, std::move(result_shapes));
}

std::expected<Region, GraphError> RegionBuilder::finish(IdentifierList<ValueId> yields) && {
  if (lent_) return std::unexpected(GraphError::BodyInProgress{});
  if (auto valid = validate_inputs(shapes_, yields); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  // The yields are copied before anything is taken from the builder; the
  // shape map is built before the table is emptied.
  std::vector<ValueId> kept(yields.begin(), yields.end());
  std::map<ValueId, TensorShape> shapes = std::move(shapes_).to_map();
  return Region{std::move(arguments_), std::move(operations_), std::move(kept), std::move(shapes)};
}

}  // namespace orlim::codegen::graph
