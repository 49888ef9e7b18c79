#pragma once
// The mid-level graph that a lowering returns: every value has a full tensor
// type, every operation is a concrete kernel, a precision cast, a layout
// rearrangement or a lowered repeat, and every operation carries an estimated
// cost. Also the candidate Plan that the lowering prices.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orlim/codegen/box.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/codegen/small_vector.hpp"

namespace orlim::codegen::mid {

// Position of a value in the lowering's arena, unique across the whole graph,
// repeat bodies included.
struct MidValueId {
  std::uint32_t number;
  [[nodiscard]] constexpr std::uint32_t index() const { return number; }
  friend constexpr auto operator<=>(MidValueId, MidValueId) = default;
};

// The inputs and the results of an operation. Kernels take one to three
// inputs and conversions one, and both make one result, so most lists stay
// inline.
using MidInputs = SmallVector<MidValueId, 2>;
using MidResults = SmallVector<MidValueId, 1>;

// `MidValueId(4)`.
std::string to_string(MidValueId id);
std::ostream& operator<<(std::ostream& out, MidValueId id);

struct MidValue {
  MidValueId id;
  // The origin sits in the type's padding: 56 bytes rather than 64.
  [[no_unique_address]] TensorType tensor_type;
  // The graph value this stands for; converted copies keep their original's.
  graph::ValueId origin;
  friend bool operator==(const MidValue&, const MidValue&) = default;
};

struct MidInput {
  std::string name;
  graph::GraphInputKind kind;
  MidValueId value;
  friend bool operator==(const MidInput&, const MidInput&) = default;
};

struct MidKernel {
  struct Gemm {
    Precision multiply;
    AccumulationPrecision accumulate;
    friend constexpr bool operator==(const Gemm&, const Gemm&) = default;
  };
  struct Gelu {
    friend constexpr bool operator==(Gelu, Gelu) = default;
  };
  struct Add {
    friend constexpr bool operator==(Add, Add) = default;
  };
  struct FlashAttention {
    AccumulationPrecision accumulate;
    friend constexpr bool operator==(FlashAttention, FlashAttention) = default;
  };

  using Variant = std::variant<Gemm, Gelu, Add, FlashAttention>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  constexpr MidKernel(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend constexpr bool operator==(const MidKernel&, const MidKernel&) = default;
};

struct MidOperation;

// The body of a lowered repeat.
struct MidRegion {
  std::vector<MidValueId> arguments;  // carried, invariant, then one per iterated sequence
  std::vector<MidOperation> operations;
  std::vector<MidValueId> yields;  // one per carried value, in the carried formats
  std::uint64_t estimated_cost;    // sum over the body's operations
  friend bool operator==(const MidRegion&, const MidRegion&) = default;
};

struct MidRepeat {
  std::uint32_t count;
  std::size_t carried_inputs;
  std::size_t invariant_inputs;
  // Per iterated sequence, its values in order, each in the format of the
  // sequence's first value.
  std::vector<std::vector<MidValueId>> iterated_inputs;
  MidRegion body;
  friend bool operator==(const MidRepeat&, const MidRepeat&) = default;
};

struct MidOperationKind {
  using Kernel = MidKernel;
  struct CastPrecision {
    Precision from;
    Precision to;
    friend constexpr bool operator==(const CastPrecision&, const CastPrecision&) = default;
  };
  struct Rearrange {
    Layout from;
    Layout to;
    friend constexpr bool operator==(const Rearrange&, const Rearrange&) = default;
  };
  // Boxed: a repeat is rare and large, and would widen every operation.
  using Repeat = Box<MidRepeat>;

  using Variant = std::variant<Kernel, CastPrecision, Rearrange, Repeat>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  MidOperationKind(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  // The lowered repeat, or null for every other kind.
  [[nodiscard]] const MidRepeat* repeat() const {
    const auto* boxed = std::get_if<Repeat>(&variant);
    return boxed == nullptr ? nullptr : boxed->get();
  }
  [[nodiscard]] MidRepeat* repeat() {
    auto* boxed = std::get_if<Repeat>(&variant);
    return boxed == nullptr ? nullptr : boxed->get();
  }

  friend bool operator==(const MidOperationKind&, const MidOperationKind&) = default;
};

struct MidOperation {
  // The graph operation on whose behalf this was made: for a conversion, the
  // operation that consumes the converted value.
  std::optional<graph::OperationId> source;
  MidInputs inputs;
  MidResults results;
  MidOperationKind kind;
  // A kernel's own cost without its conversions; a repeat's body cost times
  // its count.
  std::uint64_t estimated_cost;
  friend bool operator==(const MidOperation&, const MidOperation&) = default;
};

struct MidGraph {
  std::vector<MidInput> inputs;          // in the compute graph's input order
  std::vector<MidValue> values;          // the arena: values[n].id is n
  std::vector<MidOperation> operations;  // top level, in execution order
  std::vector<MidValueId> outputs;
  std::uint64_t estimated_cost;  // sum over the top-level operations
  friend bool operator==(const MidGraph&, const MidGraph&) = default;
};

// One candidate implementation of a graph operation.
struct Plan {
  MidKernel kernel;
  std::vector<TensorFormat> inputs;  // the format each input must have
  TensorFormat output;
  friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace orlim::codegen::mid
