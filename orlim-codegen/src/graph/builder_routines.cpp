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

std::expected<std::vector<ValueId>, GraphError> next_values(std::uint32_t next_value,
                                                            std::size_t count) {
  if (!can_take(next_value, count)) return std::unexpected(GraphError::IdentifiersExhausted{});
  std::vector<ValueId> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(ValueId{next_value++});
  return values;
}

namespace {

// append_operation after its input check. Moves the result shapes into
// `values` and returns the first result's number (the counter's value when
// there is no result): the results are consecutive. When `results` is given,
// it receives them. All or nothing: the operation is appended first, where it
// stays, and removed again if anything after it fails; the counters move on
// only once nothing can fail. Counters that lag behind the scope's values (a
// hand-made body's) would hand out numbers it holds: IdentifiersExhausted.
template <class Operations>
std::expected<ValueId, GraphError> append_checked_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::span<TensorShape> result_shapes, std::vector<ValueId>* results = nullptr) {
  if (!can_take(next_operation, 1) || !can_take(next_value, result_shapes.size())) {
    return std::unexpected(GraphError::IdentifiersExhausted{});
  }
  const ValueId first{next_value};
  const auto count = static_cast<std::uint32_t>(result_shapes.size());
  Operation& added = operations.emplace_back(OperationId{next_operation}, Operation::Inputs(inputs),
                                             Operation::Results(), std::move(kind));
  try {
    added.results.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) added.results.push_back(ValueId{first.number + i});
    if (results != nullptr) results->assign(added.results.begin(), added.results.end());
    if (!values.insert_new(first, result_shapes)) {
      operations.pop_back();
      return std::unexpected(GraphError::IdentifiersExhausted{});
    }
  } catch (...) {
    operations.pop_back();
    throw;
  }
  ++next_operation;
  next_value += count;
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
  // A repeat that has lost its payload to a move.
  if (kind.is<Repeat>() && kind.repeat() == nullptr) {
    return std::unexpected(GraphError::EmptyRepeat{});
  }
  std::vector<ValueId> results;
  auto added = append_checked_operation(operations, values, next_operation, next_value,
                                        std::move(kind), inputs, result_shapes, &results);
  if (!added) return std::unexpected(std::move(added).error());
  return results;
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
