#pragma once
// Identifiers of the compute graph: values, operations and value sequences.

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>

namespace orlim::codegen::graph {

// A value: a graph input, an operation result or an argument of a repeat body.
struct ValueId {
  std::uint32_t number;
  friend constexpr auto operator<=>(ValueId, ValueId) = default;
};

// An operation, at the top level or in a repeat body.
struct OperationId {
  std::uint32_t number;
  friend constexpr bool operator==(OperationId, OperationId) = default;
};

// A value sequence; the number is the sequence's position in its graph.
struct ValueSequenceId {
  std::uint32_t number;
  [[nodiscard]] constexpr std::uint32_t index() const { return number; }
  friend constexpr bool operator==(ValueSequenceId, ValueSequenceId) = default;
};

std::string to_string(ValueId id);
std::string to_string(OperationId id);
std::string to_string(ValueSequenceId id);
std::ostream& operator<<(std::ostream& out, ValueId id);
std::ostream& operator<<(std::ostream& out, OperationId id);
std::ostream& operator<<(std::ostream& out, ValueSequenceId id);

}  // namespace orlim::codegen::graph
