#pragma once
// Shorthands and gtest printers shared by the lowering's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <variant>
#include <vector>

#include "mid_graph_verifier.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/mid/lower.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/support/render.hpp"

namespace orlim::codegen::mid {

inline const Precision kF16 = Precision::F16{};
inline const Precision kF32 = Precision::F32{};

// The row-major layout that most fixtures record for their inputs.
inline const Layout kRowMajor = Layout::row_major(Sharding::Rows, 4);

// The value of a graph-building call that the fixture expects to succeed.
template <class T>
T built(std::expected<T, graph::GraphError> result) {
  if (!result) {
    ADD_FAILURE() << "graph building failed: " << result.error();
    throw std::runtime_error("graph building failed");
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline std::vector<MidValueId> ids(std::initializer_list<std::uint32_t> numbers) {
  std::vector<MidValueId> list;
  for (const std::uint32_t number : numbers) list.push_back(MidValueId{number});
  return list;
}

inline MidValue mid_value(std::uint32_t id, graph::TensorShape shape, Precision precision,
                          Layout layout, std::uint32_t origin) {
  return MidValue{MidValueId{id}, TensorType{std::move(shape), {precision, layout}},
                  graph::ValueId{origin}};
}

inline MidOperation cast(std::uint32_t source, std::uint32_t input, std::uint32_t result,
                         Precision from, Precision to, std::uint64_t cost) {
  return MidOperation{graph::OperationId{source}, ids({input}), ids({result}),
                      MidOperationKind::CastPrecision{from, to}, cost};
}

inline MidOperation rearrange(std::uint32_t source, std::uint32_t input, std::uint32_t result,
                              Layout from, Layout to, std::uint64_t cost) {
  return MidOperation{graph::OperationId{source}, ids({input}), ids({result}),
                      MidOperationKind::Rearrange{from, to}, cost};
}

inline MidOperation kernel(std::uint32_t source, std::initializer_list<std::uint32_t> inputs,
                           std::uint32_t result, MidKernel kind, std::uint64_t cost) {
  return MidOperation{graph::OperationId{source}, ids(inputs), ids({result}), std::move(kind),
                      cost};
}

// Reports each invariant that `lowered_graph`, the lowering of `graph`, breaks
// (see mid_graph_verifier.hpp), pricing with the toy model.
void verify(const MidGraph& lowered_graph, const graph::ComputeGraph& graph);

// A lowering with the toy model that must succeed; the result is verified.
MidGraph lowered(const graph::ComputeGraph& graph, const LoweringConfig& config);

// The error of a lowering with the toy model that must fail.
LoweringError rejected(const graph::ComputeGraph& graph, const LoweringConfig& config);

inline void PrintTo(const MidKernel& kernel, std::ostream* out) { *out << describe(kernel); }
inline void PrintTo(const MidOperation& operation, std::ostream* out) {
  *out << describe(operation);
}
inline void PrintTo(const MidValue& value, std::ostream* out) {
  *out << value.id << " " << value.tensor_type << " origin " << to_string(value.origin);
}
inline void PrintTo(const Plan& plan, std::ostream* out) {
  *out << describe(plan.kernel) << " "
       << support::list(plan.inputs, [](const TensorFormat& f) { return to_string(f); }) << " -> "
       << plan.output;
}

}  // namespace orlim::codegen::mid
