#include "orlim/codegen/graph/builder_routines.hpp"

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

// append_operation after its input check.
std::expected<std::vector<ValueId>, GraphError> append_checked_operation(
    std::vector<Operation>& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::vector<TensorShape> result_shapes) {
  if (!can_take(next_operation, 1) || !can_take(next_value, result_shapes.size())) {
    return std::unexpected(GraphError::IdentifiersExhausted{});
  }
  const OperationId id{next_operation++};
  auto results = allocate_values(next_value, result_shapes.size());
  // Identifiers only grow, so every new value is appended to the table.
  for (std::size_t i = 0; i < results->size(); ++i) {
    values.insert((*results)[i], std::move(result_shapes[i]));
  }
  operations.push_back(Operation{id, std::vector<ValueId>(inputs.begin(), inputs.end()),
                                 *results, std::move(kind)});
  return results;
}

}  // namespace

std::expected<std::vector<ValueId>, GraphError> append_operation(
    std::vector<Operation>& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::vector<TensorShape> result_shapes) {
  if (auto valid = validate_inputs(values, inputs); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  return append_checked_operation(operations, values, next_operation, next_value, std::move(kind),
                                  inputs, std::move(result_shapes));
}

std::expected<ValueId, GraphError> append_inferred_operation(
    std::vector<Operation>& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, const OperationKind& kind, std::span<const ValueId> inputs) {
  if (auto valid = validate_inputs(values, inputs); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  auto shape = infer_shape(kind, inputs, values);
  if (!shape) return std::unexpected(std::move(shape).error());
  std::vector<TensorShape> result_shapes;
  result_shapes.push_back(std::move(*shape));
  auto results = append_checked_operation(operations, values, next_operation, next_value, kind,
                                          inputs, std::move(result_shapes));
  if (!results) return std::unexpected(std::move(results).error());
  return results->front();
}

}  // namespace orlim::codegen::graph
