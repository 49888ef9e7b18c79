#pragma once
// The records a ComputeGraph stores: inputs, value sequences, operations with
// their kinds, and repeat payloads with their body regions.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "orlim/codegen/box.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/segmented_vector.hpp"
#include "orlim/codegen/small_vector.hpp"

namespace orlim::codegen::graph {

enum class GraphInputKind : std::uint8_t { Host = 0, Parameter = 1 };

struct GraphInput {
  std::string name;
  GraphInputKind kind;
  ValueId value;
  TensorShape shape;
  friend bool operator==(const GraphInput&, const GraphInput&) = default;
};

struct ValueSequence {
  ValueSequenceId id;
  std::string name;
  std::vector<ValueId> values;
  friend bool operator==(const ValueSequence&, const ValueSequence&) = default;
};

struct Operation;

// The body of a repeat. Its values (arguments and results of its operations)
// live here alone, never in the graph's value set.
struct Region {
  std::vector<ValueId> arguments;  // carried, then invariant, then one per iterated sequence
  std::vector<Operation> operations;
  std::vector<ValueId> yields;  // one per carried value
  std::map<ValueId, TensorShape> value_shapes;
  friend bool operator==(const Region&, const Region&) = default;
};

struct Repeat {
  std::uint32_t count;
  std::size_t carried_inputs;
  std::size_t invariant_inputs;
  std::vector<ValueSequenceId> iterated_inputs;
  Region body;
  friend bool operator==(const Repeat&, const Repeat&) = default;
};

struct OperationKind {
  struct Gemm {
    friend constexpr bool operator==(Gemm, Gemm) = default;
  };
  struct Gelu {
    friend constexpr bool operator==(Gelu, Gelu) = default;
  };
  struct Add {
    friend constexpr bool operator==(Add, Add) = default;
  };
  struct FlashAttention {
    friend constexpr bool operator==(FlashAttention, FlashAttention) = default;
  };
  using Repeat = graph::Repeat;

  // The alternatives in declaration order; their index numbers the kinds 0 to 4.
  // A repeat's payload, far larger than the others, is kept out of line so
  // that every operation stays small; the box reads as a `const Repeat&`.
  using Variant = std::variant<Gemm, Gelu, Add, FlashAttention, Box<Repeat>>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  OperationKind(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  template <class Alternative>
  [[nodiscard]] bool is() const {
    if constexpr (std::is_same_v<Alternative, Repeat>) {
      return std::holds_alternative<Box<Repeat>>(variant);
    } else {
      return std::holds_alternative<Alternative>(variant);
    }
  }

  // The repeat payload, or null for any other kind.
  [[nodiscard]] const Repeat* repeat() const {
    const auto* boxed = std::get_if<Box<Repeat>>(&variant);
    return boxed == nullptr ? nullptr : boxed->get();
  }
  [[nodiscard]] Repeat* repeat() {
    auto* boxed = std::get_if<Box<Repeat>>(&variant);
    return boxed == nullptr ? nullptr : boxed->get();
  }

  friend bool operator==(const OperationKind&, const OperationKind&) = default;
};

// An operation keeps two inputs (a matrix product's or an addition's) and two
// results inside itself, so the common operations allocate nothing and stay
// small (56 bytes); flash attention's three inputs and a repeat's longer
// lists go to the heap.
struct Operation {
  using Inputs = SmallVector<ValueId, 2>;
  using Results = SmallVector<ValueId, 2>;

  OperationId id;
  Inputs inputs;
  Results results;  // consecutive numbers, in result order
  OperationKind kind;
  friend bool operator==(const Operation&, const Operation&) = default;
};

// The graph's own operation list, which only grows and never moves an
// operation, and the read-only view of it that the graph lends out.
using OperationList = SegmentedVector<Operation>;
using OperationView = OperationList::View;

}  // namespace orlim::codegen::graph
