#pragma once
// The tensor compute graph and its builder.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::codegen::graph {

// Every call validates completely before it changes anything, so a rejected
// call leaves the graph, counters included, as it was (repeat excepted: the
// identifiers its body took stay consumed).
class ComputeGraph {
 public:
  ComputeGraph() = default;

  // Inputs: a named host input or parameter of the given shape.
  std::expected<ValueId, GraphError> host_input(std::string_view name,
                                                std::span<const std::uint32_t> shape);
  std::expected<ValueId, GraphError> host_input(std::string_view name,
                                                std::initializer_list<std::uint32_t> shape) {
    return host_input(name, std::span<const std::uint32_t>(shape.begin(), shape.size()));
  }
  std::expected<ValueId, GraphError> parameter(std::string_view name,
                                               std::span<const std::uint32_t> shape);
  std::expected<ValueId, GraphError> parameter(std::string_view name,
                                               std::initializer_list<std::uint32_t> shape) {
    return parameter(name, std::span<const std::uint32_t>(shape.begin(), shape.size()));
  }
  std::expected<ValueId, GraphError> input(std::string_view name, GraphInputKind kind,
                                           TensorShape shape);

  // Computing operations with inferred result shapes.
  std::expected<ValueId, GraphError> gemm(ValueId left, ValueId right);
  std::expected<ValueId, GraphError> add(ValueId left, ValueId right);
  std::expected<ValueId, GraphError> flash_attention(ValueId query, ValueId key, ValueId value);
  std::expected<ValueId, GraphError> inferred_result(const OperationKind& kind,
                                                     std::span<const ValueId> inputs);

  // Any operation with explicit result shapes; checks only that the inputs
  // are graph values.
  std::expected<std::vector<ValueId>, GraphError> operation(OperationKind kind,
                                                            std::span<const ValueId> inputs,
                                                            std::vector<TensorShape> result_shapes);

  std::expected<void, GraphError> set_outputs(std::span<const ValueId> outputs);

  // Read accessors; the views stay valid until the graph next changes.
  [[nodiscard]] std::span<const GraphInput> inputs() const { return inputs_; }
  [[nodiscard]] std::span<const ValueSequence> sequences() const { return sequences_; }
  [[nodiscard]] std::span<const Operation> operations() const { return operations_; }
  [[nodiscard]] std::span<const ValueId> outputs() const { return outputs_; }
  [[nodiscard]] std::optional<TensorShape> value_shape(ValueId value) const;
  [[nodiscard]] const std::map<ValueId, TensorShape>& value_shapes() const { return shapes_; }
  [[nodiscard]] const std::set<ValueId>& values() const { return values_; }
  [[nodiscard]] std::uint32_t next_operation() const { return next_operation_; }
  [[nodiscard]] std::uint32_t next_value() const { return next_value_; }
  [[nodiscard]] std::uint32_t next_sequence() const { return next_sequence_; }

  friend bool operator==(const ComputeGraph&, const ComputeGraph&) = default;

 private:
  friend struct ComputeGraphTestAccess;

  std::vector<GraphInput> inputs_;
  std::vector<ValueSequence> sequences_;
  std::vector<Operation> operations_;
  std::vector<ValueId> outputs_;
  std::set<ValueId> values_;
  std::map<ValueId, TensorShape> shapes_;
  std::uint32_t next_operation_ = 0;
  std::uint32_t next_value_ = 0;
  std::uint32_t next_sequence_ = 0;
};

}  // namespace orlim::codegen::graph
