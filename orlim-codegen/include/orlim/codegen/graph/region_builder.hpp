#pragma once
// The builder of a repeat body, and the body's fresh argument values.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/identifier_list.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::graph {

class ComputeGraph;

// The body's argument values, grouped by role, in the order of the repeat's
// carried values, invariant values and iterated sequences.
struct RepeatArguments {
  std::vector<ValueId> carried;
  std::vector<ValueId> invariants;
  std::vector<ValueId> iterated;
  friend bool operator==(const RepeatArguments&, const RepeatArguments&) = default;
};

// Builds one repeat body. A body sees only its own arguments and the results of
// its own operations; it takes identifiers from the graph's counters, so they
// stay unique across the graph and every body. The builder is neither copyable
// nor movable: only the one that repeat owns, and lends to the body's callback,
// can take identifiers, and only while repeat runs. Once the graph is assigned
// or moved from during the callback, the builder is detached: its calls fail
// with BodyInProgress and change nothing. A call never returns a number that
// the body already holds: when the counters would hand one out (a hand-made
// builder whose counters lag behind its arguments), it fails with
// IdentifiersExhausted.
class RegionBuilder {
 public:
  // `argument_shapes` runs parallel to `arguments`.
  RegionBuilder(std::vector<ValueId> arguments, std::span<const TensorShape> argument_shapes,
                std::uint32_t& next_operation, std::uint32_t& next_value);
  RegionBuilder(const RegionBuilder&) = delete;
  RegionBuilder(RegionBuilder&&) = delete;
  RegionBuilder& operator=(const RegionBuilder&) = delete;
  RegionBuilder& operator=(RegionBuilder&&) = delete;
  ~RegionBuilder() = default;

  std::expected<ValueId, GraphError> gemm(ValueId left, ValueId right);
  std::expected<ValueId, GraphError> inferred_result(const OperationKind& kind,
                                                     IdentifierList<ValueId> inputs);
  std::expected<std::vector<ValueId>, GraphError> operation(OperationKind kind,
                                                            IdentifierList<ValueId> inputs,
                                                            std::vector<TensorShape> result_shapes);

  // The finished body with these yields; UnknownValue for a yield that is not
  // a body value. Leaves the builder empty. The builder that repeat lends to a
  // body's callback is finished by repeat alone: finishing it from the
  // callback fails with BodyInProgress and changes nothing.
  std::expected<Region, GraphError> finish(IdentifierList<ValueId> yields) &&;

  [[nodiscard]] std::span<const ValueId> arguments() const { return arguments_; }
  [[nodiscard]] std::span<const Operation> operations() const { return operations_; }
  // The body's values and their shapes, in value order.
  [[nodiscard]] ValueSet values() const { return ValueSet(shapes_); }
  [[nodiscard]] const ValueShapeTable& value_shapes() const { return shapes_; }

 private:
  friend class ComputeGraph;  // lends the builder to a body's callback

  bool lent_ = false;      // set while a body's callback holds the builder
  bool detached_ = false;  // set once the graph's contents were replaced
  std::vector<ValueId> arguments_;
  std::vector<Operation> operations_;
  ValueShapeTable shapes_;  // the body's value set and shape map in one
  std::uint32_t& next_operation_;
  std::uint32_t& next_value_;
};

}  // namespace orlim::codegen::graph
