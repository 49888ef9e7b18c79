#pragma once
// The error of a lowering.

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orlim/codegen/graph/ids.hpp"

namespace orlim::codegen::mid {

struct LoweringError {
  // The configuration's tile count is 0.
  struct EmptyTileGroup {
    friend bool operator==(EmptyTileGroup, EmptyTileGroup) = default;
  };
  // A graph input whose value has no configured format.
  struct MissingInputType {
    graph::ValueId value;
    friend bool operator==(MissingInputType, MissingInputType) = default;
  };
  // An operation result without a shape in its graph or body.
  struct MissingShape {
    graph::ValueId value;
    friend bool operator==(MissingShape, MissingShape) = default;
  };
  // An operation that no candidate plan implements.
  struct NoCandidate {
    graph::OperationId operation;
    friend bool operator==(NoCandidate, NoCandidate) = default;
  };
  // A value named before it was lowered in the current scope.
  struct UnknownValue {
    graph::ValueId value;
    friend bool operator==(UnknownValue, UnknownValue) = default;
  };

  using Variant =
      std::variant<EmptyTileGroup, MissingInputType, MissingShape, NoCandidate, UnknownValue>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  LoweringError(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend bool operator==(const LoweringError&, const LoweringError&) = default;
};

// `EmptyTileGroup`, `MissingInputType(ValueId(3))`, `NoCandidate(OperationId(2))`, ...
std::string to_string(const LoweringError& error);
std::ostream& operator<<(std::ostream& out, const LoweringError& error);

}  // namespace orlim::codegen::mid
