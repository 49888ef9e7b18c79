#include "orlim/codegen/graph/compute_graph.hpp"

#include <array>
#include <utility>

#include "orlim/codegen/graph/builder_routines.hpp"
#include "orlim/codegen/graph/shape_inference.hpp"

namespace orlim::codegen::graph {

std::expected<ValueId, GraphError> ComputeGraph::input(std::string_view name, GraphInputKind kind,
                                                       TensorShape shape) {
  auto owned = nonempty(name);
  if (!owned) return std::unexpected(std::move(owned).error());
  auto taken = allocate_values(next_value_, 1);
  if (!taken) return std::unexpected(std::move(taken).error());
  const ValueId value = taken->front();
  values_.emplace_hint(values_.end(), value);
  shapes_.emplace_hint(shapes_.end(), value, shape);
  inputs_.push_back(GraphInput{std::move(*owned), kind, value, std::move(shape)});
  return value;
}

std::expected<ValueId, GraphError> ComputeGraph::host_input(std::string_view name,
                                                            std::span<const std::uint32_t> shape) {
  return input(name, GraphInputKind::Host, TensorShape(shape));
}

std::expected<ValueId, GraphError> ComputeGraph::parameter(std::string_view name,
                                                           std::span<const std::uint32_t> shape) {
  return input(name, GraphInputKind::Parameter, TensorShape(shape));
}

std::expected<ValueId, GraphError> ComputeGraph::gemm(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Gemm{}, inputs);
}

std::expected<ValueId, GraphError> ComputeGraph::add(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Add{}, inputs);
}

std::expected<ValueId, GraphError> ComputeGraph::flash_attention(ValueId query, ValueId key,
                                                                 ValueId value) {
  const std::array inputs{query, key, value};
  return inferred_result(OperationKind::FlashAttention{}, inputs);
}

std::expected<ValueId, GraphError> ComputeGraph::inferred_result(const OperationKind& kind,
                                                                 std::span<const ValueId> inputs) {
  if (auto valid = validate_inputs(values_, inputs); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  auto shape = infer_shape(kind, inputs, shapes_);
  if (!shape) return std::unexpected(std::move(shape).error());
  std::vector<TensorShape> result_shapes;
  result_shapes.push_back(std::move(*shape));
  auto results = operation(kind, inputs, std::move(result_shapes));
  if (!results) return std::unexpected(std::move(results).error());
  return results->front();
}

std::expected<std::vector<ValueId>, GraphError> ComputeGraph::operation(
    OperationKind kind, std::span<const ValueId> inputs, std::vector<TensorShape> result_shapes) {
  return append_operation(operations_, values_, shapes_, next_operation_, next_value_,
                          std::move(kind), inputs, std::move(result_shapes));
}

std::expected<void, GraphError> ComputeGraph::set_outputs(std::span<const ValueId> outputs) {
  if (auto valid = validate_inputs(values_, outputs); !valid) return valid;
  outputs_.assign(outputs.begin(), outputs.end());
  return {};
}

std::optional<TensorShape> ComputeGraph::value_shape(ValueId value) const {
  const auto found = shapes_.find(value);
  if (found == shapes_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orlim::codegen::graph
