#include "orlim/codegen/graph/region_builder.hpp"

#include <array>
#include <utility>

#include "orlim/codegen/graph/builder_routines.hpp"

namespace orlim::codegen::graph {

RegionBuilder::RegionBuilder(std::vector<ValueId> arguments,
                             std::span<const TensorShape> argument_shapes,
                             std::uint32_t& next_operation, std::uint32_t& next_value)
    : arguments_(std::move(arguments)), next_operation_(next_operation), next_value_(next_value) {
  for (std::size_t i = 0; i < arguments_.size() && i < argument_shapes.size(); ++i) {
    values_.insert(arguments_[i]);
    shapes_.emplace(arguments_[i], argument_shapes[i]);
  }
}

std::expected<ValueId, GraphError> RegionBuilder::gemm(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Gemm{}, inputs);
}

std::expected<ValueId, GraphError> RegionBuilder::inferred_result(const OperationKind& kind,
                                                                  IdentifierList<ValueId> inputs) {
  return append_inferred_operation(operations_, values_, shapes_, next_operation_, next_value_,
                                   kind, inputs);
}

std::expected<std::vector<ValueId>, GraphError> RegionBuilder::operation(
    OperationKind kind, IdentifierList<ValueId> inputs, std::vector<TensorShape> result_shapes) {
  return append_operation(operations_, values_, shapes_, next_operation_, next_value_,
                          std::move(kind), inputs, std::move(result_shapes));
}

std::expected<Region, GraphError> RegionBuilder::finish(IdentifierList<ValueId> yields) && {
  if (auto valid = validate_inputs(values_, yields); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  return Region{std::move(arguments_), std::move(operations_),
                std::vector<ValueId>(yields.begin(), yields.end()), std::move(shapes_)};
}

}  // namespace orlim::codegen::graph
