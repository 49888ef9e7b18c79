#pragma once
// The error of every graph-building call.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orlim/codegen/graph/ids.hpp"

namespace orlim::codegen::graph {

struct GraphError {
  struct EmptyName {
    friend bool operator==(EmptyName, EmptyName) = default;
  };
  struct UnknownValue {
    ValueId value;
    friend bool operator==(UnknownValue, UnknownValue) = default;
  };
  struct UnknownSequence {
    ValueSequenceId sequence;
    friend bool operator==(UnknownSequence, UnknownSequence) = default;
  };
  struct EmptyRepeat {
    friend bool operator==(EmptyRepeat, EmptyRepeat) = default;
  };
  struct ShortSequence {
    ValueSequenceId sequence;
    std::size_t available;
    std::uint32_t required;
    friend bool operator==(ShortSequence, ShortSequence) = default;
  };
  struct YieldArity {
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(YieldArity, YieldArity) = default;
  };
  struct InvalidShape {
    std::string message;
    friend bool operator==(const InvalidShape&, const InvalidShape&) = default;
  };
  struct SequenceShape {
    std::size_t entry;
    friend bool operator==(SequenceShape, SequenceShape) = default;
  };
  struct YieldShape {
    std::size_t index;
    friend bool operator==(YieldShape, YieldShape) = default;
  };
  // A call would need an identifier past the last number a counter can hand
  // out (2^32 - 2), or, from the counters of a hand-made body builder, a
  // number the body already holds: counters never wrap and no number is
  // handed out twice, so the call is refused.
  struct IdentifiersExhausted {
    friend bool operator==(IdentifiersExhausted, IdentifiersExhausted) = default;
  };
  // A builder call was made on a graph whose repeat body is being built: the
  // body's callback builds only through its RegionBuilder, and the call is
  // refused before it takes or changes anything.
  struct BodyInProgress {
    friend bool operator==(BodyInProgress, BodyInProgress) = default;
  };

  using Variant =
      std::variant<EmptyName, UnknownValue, UnknownSequence, EmptyRepeat, ShortSequence, YieldArity,
                   InvalidShape, SequenceShape, YieldShape, IdentifiersExhausted, BodyInProgress>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  GraphError(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend bool operator==(const GraphError&, const GraphError&) = default;
};

// `UnknownValue(ValueId(3))`, `YieldArity { expected: 1, actual: 2 }`, ...
std::string to_string(const GraphError& error);
std::ostream& operator<<(std::ostream& out, const GraphError& error);

}  // namespace orlim::codegen::graph
