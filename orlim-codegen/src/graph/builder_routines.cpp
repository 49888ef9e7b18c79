#include "graph/builder_routines.hpp"

#include <utility>

#include "orlim/codegen/graph/shape_inference.hpp"

namespace orlim::codegen::graph {

std::expected<std::string, GraphError> nonempty(std::string_view name) {
  if (name.empty()) return std::unexpected(GraphError::EmptyName{});
  return std::string(name);
}

std::expected<void, GraphError> validate_inputs(ShapeLookup values,
                                                std::span<const ValueId> inputs) {
  for (const ValueId input : inputs) {
    if (!values.contains(input)) return std::unexpected(GraphError::UnknownValue{input});
  }
  return {};
}

std::expected<std::vector<ValueId>, GraphError> allocate_values(std::uint32_t& next_value,
                                                                std::size_t count) {
  if (!can_take(next_value, count)) return std::unexpected(GraphError::IdentifiersExhausted{});
  std::vector<ValueId> taken;
  taken.reserve(count);
  for (std::size_t i = 0; i < count; ++i) taken.push_back(ValueId{next_value++});
  return taken;
}

namespace {

// append_operation after its input check. Moves the result shapes into
// `values` and returns the first result's number (the counter's value when
// there is no result): the results are consecutive.
template <class Operations>
std::expected<ValueId, GraphError> append_checked_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::span<TensorShape> result_shapes) {
  if (!can_take(next_operation, 1) || !can_take(next_value, result_shapes.size())) {
    return std::unexpected(GraphError::IdentifiersExhausted{});
  }
  const OperationId id{next_operation++};
  const ValueId first{next_value};
  Operation& added =
      operations.emplace_back(id, Operation::Inputs(inputs), Operation::Results(), std::move(kind));
  added.results.reserve(result_shapes.size());
  // Identifiers only grow, so every new value is appended to the table.
  for (TensorShape& shape : result_shapes) {
    const ValueId result{next_value++};
    added.results.push_back(result);
    values.insert(result, std::move(shape));
  }
  return first;
}

}  // namespace

template <class Operations>
std::expected<std::vector<ValueId>, GraphError> append_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::vector<TensorShape> result_shapes) {
  if (auto valid = validate_inputs(values, inputs); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  auto added = append_checked_operation(operations, values, next_operation, next_value,
                                        std::move(kind), inputs, result_shapes);
  if (!added) return std::unexpected(std::move(added).error());
  const std::span<const ValueId> results = operations.back().results;
  return std::vector<ValueId>(results.begin(), results.end());
}

template <class Operations>
std::expected<ValueId, GraphError> append_inferred_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, const OperationKind& kind, std::span<const ValueId> inputs) {
  if (auto valid = validate_inputs(values, inputs); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  auto shape = infer_shape(kind, inputs, values);
  if (!shape) return std::unexpected(std::move(shape).error());
  return append_checked_operation(operations, values, next_operation, next_value, kind, inputs,
                                  std::span(&*shape, 1));
}

template std::expected<std::vector<ValueId>, GraphError> append_operation(
    OperationList&, ValueShapeTable&, std::uint32_t&, std::uint32_t&, OperationKind,
    std::span<const ValueId>, std::vector<TensorShape>);
template std::expected<std::vector<ValueId>, GraphError> append_operation(
    std::vector<Operation>&, ValueShapeTable&, std::uint32_t&, std::uint32_t&, OperationKind,
    std::span<const ValueId>, std::vector<TensorShape>);
template std::expected<ValueId, GraphError> append_inferred_operation(
    OperationList&, ValueShapeTable&, std::uint32_t&, std::uint32_t&, const OperationKind&,
    std::span<const ValueId>);
template std::expected<ValueId, GraphError> append_inferred_operation(
    std::vector<Operation>&, ValueShapeTable&, std::uint32_t&, std::uint32_t&, const OperationKind&,
    std::span<const ValueId>);

}  // namespace orlim::codegen::graph
