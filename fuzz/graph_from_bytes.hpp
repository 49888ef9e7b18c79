#pragma once
// Turns a fuzzer's input bytes into the arguments of graph-building calls:
// values of a scope (and now and then values outside it, or numbers never
// handed out), shapes of small, zero and huge dimensions, repeat counts, any
// operation kind with a made-up repeat payload, sequence identifiers and the
// yields of a repeat body. The fuzz targets that build graphs share these
// choices, so one input steers them the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "byte_reader.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::fuzz {

// Bounds that keep one input's run short.
inline constexpr std::size_t kMaxArity = 4;
inline constexpr std::size_t kMaxSequenceLength = 6;
inline constexpr std::size_t kMaxResults = 3;
inline constexpr std::size_t kMaxRank = 5;
inline constexpr std::size_t kMaxName = 4;

// Small dimensions meet often enough to give valid products; the large ones
// push element counts past 64 bits.
inline constexpr std::array<std::uint32_t, 12> kDimensions{
    0, 1, 1, 2, 2, 3, 4, 16, 65536, 0x8000'0000U, 0xFFFF'FFFEU, 0xFFFF'FFFFU};
inline constexpr std::array<std::uint32_t, 8> kCounts{0, 1, 1, 2, 2, 3, 5, 0xFFFF'FFFFU};

class GraphChoices {
 public:
  using ValueId = codegen::graph::ValueId;
  using Values = std::vector<ValueId>;

  // `graph` is the graph being built; the choices read its values, counters
  // and sequences as they are when each choice is made.
  GraphChoices(ByteReader& in, const codegen::graph::ComputeGraph& graph)
      : in_(in), graph_(graph) {}

  // Mostly a value of the scope (any set of values in value order), otherwise
  // any value handed out so far (body values and outer values included), a
  // number not handed out yet, or any number.
  template <class ValueSet>
  ValueId value(const ValueSet& scope) {
    switch (in_.in_range(0, 7)) {
      case 0:
        return ValueId{in_.take<std::uint32_t>()};
      case 1:
        return ValueId{graph_.next_value() + in_.in_range<std::uint32_t>(0, 2)};
      case 2:
        if (!handed_out_.empty()) return handed_out_[in_.index(handed_out_.size())];
        break;
      case 3:
        return member(graph_.values());
      default:
        break;
    }
    return member(scope);
  }

  // One member of `values`, or a small number when there is none.
  template <class ValueSet>
  ValueId member(const ValueSet& values) {
    if (values.empty()) return ValueId{in_.take<std::uint8_t>()};
    return *std::next(values.begin(), static_cast<std::ptrdiff_t>(in_.index(values.size())));
  }

  // A list of values; sometimes one value repeated, which makes sequences of
  // one shape easy to reach.
  template <class ValueSet>
  Values values(const ValueSet& scope, std::size_t max_length) {
    const std::size_t length = in_.in_range<std::size_t>(0, max_length);
    Values chosen;
    if (in_.boolean()) {
      chosen.assign(length, value(scope));
      return chosen;
    }
    for (std::size_t i = 0; i < length; ++i) chosen.push_back(value(scope));
    return chosen;
  }

  // A shape of the scope (any map of values to shapes in value order) now and
  // then, so that shapes meet; otherwise any rank up to kMaxRank with small,
  // zero and huge dimensions.
  template <class Shapes>
  codegen::graph::TensorShape shape(const Shapes& scope) {
    if (!scope.empty() && in_.in_range(0, 3) == 0) {
      return std::next(scope.begin(), static_cast<std::ptrdiff_t>(in_.index(scope.size())))->second;
    }
    codegen::graph::TensorShape chosen;
    const std::size_t rank = in_.in_range<std::size_t>(0, kMaxRank);
    for (std::size_t i = 0; i < rank; ++i) {
      const std::size_t choice = in_.in_range<std::size_t>(0, kDimensions.size());
      chosen.dimensions.push_back(choice < kDimensions.size() ? kDimensions[choice]
                                                              : in_.take<std::uint32_t>());
    }
    return chosen;
  }

  template <class Shapes>
  std::vector<codegen::graph::TensorShape> shapes(const Shapes& scope) {
    std::vector<codegen::graph::TensorShape> chosen(in_.in_range<std::size_t>(0, kMaxResults));
    for (codegen::graph::TensorShape& entry : chosen) entry = shape(scope);
    return chosen;
  }

  std::uint32_t count() {
    const std::size_t choice = in_.in_range<std::size_t>(0, kCounts.size());
    return choice < kCounts.size() ? kCounts[choice] : in_.take<std::uint32_t>();
  }

  // Any kind; a repeat kind carries a made-up payload with an empty body that
  // no builder call checks.
  codegen::graph::OperationKind kind() {
    using codegen::graph::OperationKind;
    switch (in_.in_range(0, 4)) {
      case 0:
        return OperationKind::Gemm{};
      case 1:
        return OperationKind::Gelu{};
      case 2:
        return OperationKind::Add{};
      case 3:
        return OperationKind::FlashAttention{};
      default:
        break;
    }
    codegen::graph::Repeat payload{
        count(), in_.in_range<std::size_t>(0, 3), in_.in_range<std::size_t>(0, 3), {}, {}};
    payload.iterated_inputs.resize(in_.in_range<std::size_t>(0, 2));
    for (codegen::graph::ValueSequenceId& id : payload.iterated_inputs) id = sequence();
    return payload;
  }

  // Mostly a sequence of the graph or the next one to be registered,
  // sometimes any number.
  codegen::graph::ValueSequenceId sequence() {
    if (in_.in_range(0, 7) == 0) return codegen::graph::ValueSequenceId{in_.take<std::uint32_t>()};
    return codegen::graph::ValueSequenceId{in_.in_range<std::uint32_t>(0, graph_.next_sequence())};
  }

  // Mostly one yield per carried value, each a body value of the carried
  // value's shape in `graph` when there is one; sometimes a wrong number, or
  // any value.
  Values yields(const codegen::graph::RegionBuilder& body,
                const codegen::graph::ComputeGraph& graph, std::span<const ValueId> carried) {
    const std::size_t arity =
        in_.in_range(0, 3) == 0 ? in_.in_range<std::size_t>(0, carried.size() + 1) : carried.size();
    Values chosen;
    for (std::size_t i = 0; i < arity; ++i) {
      Values fitting;
      if (i < carried.size()) {
        const codegen::graph::TensorShape wanted = *graph.value_shape(carried[i]);
        for (const auto& [candidate, candidate_shape] : body.value_shapes()) {
          if (candidate_shape == wanted) fitting.push_back(candidate);
        }
      }
      chosen.push_back(!fitting.empty() && in_.in_range(0, 3) != 0
                           ? fitting[in_.index(fitting.size())]
                           : value(body.values()));
    }
    return chosen;
  }

  // Values that later choices may name again, wherever they belong.
  void hand_out(std::span<const ValueId> handed) {
    handed_out_.insert(handed_out_.end(), handed.begin(), handed.end());
  }

 private:
  ByteReader& in_;
  const codegen::graph::ComputeGraph& graph_;
  Values handed_out_;  // every value handed out, body values included
};

}  // namespace orlim::fuzz
