#pragma once
// The steps shared by the graph's builder and the repeat body's builder. Each
// works on whichever values with their shapes, operation list and counters it
// is given: the graph's own, or a body's with the graph's counters.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::graph {

// The last number a counter hands out: counters never wrap, and 2^32 - 1 is
// never a valid identifier.
inline constexpr std::uint32_t kLastIdentifier = 0xFFFF'FFFEU;

// The name as owned text, or EmptyName.
std::expected<std::string, GraphError> nonempty(std::string_view name);

// UnknownValue of the first input, in order, that is not in `values`.
std::expected<void, GraphError> validate_inputs(ShapeLookup values,
                                                std::span<const ValueId> inputs);

// True when `count` more identifiers can be taken from `counter`.
constexpr bool can_take(std::uint32_t counter, std::size_t count) {
  return count == 0 || (counter <= kLastIdentifier && count - 1 <= kLastIdentifier - counter);
}

// The `count` identifiers that the counter at `next_value` hands out next, or
// IdentifiersExhausted when it cannot supply them all. Takes nothing: the
// caller moves the counter on once nothing else can fail.
std::expected<std::vector<ValueId>, GraphError> next_values(std::uint32_t next_value,
                                                            std::size_t count);

// The two appending steps below work on the graph's operation list
// (OperationList) and on a body's (std::vector<Operation>).

// Checks the inputs against `values`, takes the operation's identifier and
// then one value per result shape, records the results with their shapes and
// appends the operation. Nothing changes when it fails, nor when memory runs
// out. A repeat kind without its payload (moved from) is EmptyRepeat.
template <class Operations>
std::expected<std::vector<ValueId>, GraphError> append_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, OperationKind kind, std::span<const ValueId> inputs,
    std::vector<TensorShape> result_shapes);

// Infers the one result shape of `kind` over `inputs` from the shapes of
// `values` and appends the operation: the step behind every call that adds a
// computing operation.
template <class Operations>
std::expected<ValueId, GraphError> append_inferred_operation(
    Operations& operations, ValueShapeTable& values, std::uint32_t& next_operation,
    std::uint32_t& next_value, const OperationKind& kind, std::span<const ValueId> inputs);

}  // namespace orlim::codegen::graph
