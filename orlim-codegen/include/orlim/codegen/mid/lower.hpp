#pragma once
// The lowering of a compute graph to a mid-level graph. Every operation other
// than a repeat gets the first of its cheapest candidate plans, scored as the
// cost of converting its inputs into the plan's formats plus the plan's kernel;
// casts and rearrangements are appended in front of the kernel wherever an
// input's format differs from the plan's. The cost model, any type that meets
// the CostModel concept (cost_model.hpp), is bound at compile time; the
// templates are instantiated for ToyCostModel in the library.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/lower_repeat.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_error.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid {

// How deeply repeats may nest: a top-level repeat's body is at depth 1, a
// repeat inside it opens depth 2, and so on. The lowering recurses once per
// level, so a payload nested deeper is refused, with NoCandidate of the first
// repeat past the limit, before the lowering goes down into it. The graph's
// own repeat makes one level (a body's builder has no repeat); deeper nests
// are hand-made payloads. 64 levels keep the stack small, under sanitizers
// and on small thread stacks too.
inline constexpr std::size_t kMaxRepeatNesting = 64;

// Lowers `graph` into a new MidGraph that owns all its values, operations and
// bodies. Fails, returning only the error, on a tile count of 0 (before
// anything else), a graph input without a configured format, an operation
// input or graph output not lowered yet, an operation result without a shape,
// or an operation without a candidate plan (an operation without a result has
// none).
template <CostModel Costs>
std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph,
                                             const LoweringConfig& config, const Costs& costs);

// Lowers one list of graph operations (the graph's own, or a repeat body's),
// entering each operation's first result into `values`. A repeat goes to
// lower_repeat once it fits its scope, else it fails with NoCandidate of the
// repeat (as one without a payload, the empty box of a kind moved from,
// does): a payload the graph's repeat can make (see lower_repeat), nested
// at most kMaxRepeatNesting deep below `source`, whose results and body
// arguments have, in `shapes` and its body's shapes, the shapes of the values
// they stand for (an iterated argument its sequence's first value's, in the
// graph's shapes). Returns the operations made, in execution order.
template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> lower_operations(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph, const LoweringConfig& config,
    const Costs& costs, LoweringState& state);

// Brings `value` into `target`: a cast if the precision differs, then a
// rearrangement (in the new precision) if the layout differs, each appended to
// `operations` with `source`. Returns `value` itself when nothing changes,
// else the last value made.
template <CostModel Costs>
MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                         const Costs& costs, LoweringState& state,
                         std::vector<MidOperation>& operations);

// What ensure_format would cost for a value of type `from`: the cast plus the
// rearrangement priced in the target precision, saturating.
template <CostModel Costs>
std::uint64_t conversion_cost(const TensorType& from, const TensorFormat& to, const Costs& costs);

// The mid-level value that stands for `value`, or UnknownValue.
std::expected<MidValueId, LoweringError> lookup(const std::map<graph::ValueId, MidValueId>& values,
                                                graph::ValueId value);

// Instantiated once, in the library, for the model that ships with it.
extern template std::expected<MidGraph, LoweringError> lower<ToyCostModel>(
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&);
extern template std::expected<std::vector<MidOperation>, LoweringError>
lower_operations<ToyCostModel>(std::span<const graph::Operation>,
                               std::map<graph::ValueId, MidValueId>&,
                               graph::ShapeLookup, const graph::ComputeGraph&, const LoweringConfig&,
                               const ToyCostModel&, LoweringState&);
extern template MidValueId ensure_format<ToyCostModel>(MidValueId, const TensorFormat&,
                                                       graph::OperationId, const ToyCostModel&,
                                                       LoweringState&, std::vector<MidOperation>&);
extern template std::uint64_t conversion_cost<ToyCostModel>(const TensorType&, const TensorFormat&,
                                                            const ToyCostModel&);
extern template std::expected<void, LoweringError> lower_repeat<ToyCostModel>(
    const graph::Operation&, const graph::Repeat&, std::map<graph::ValueId, MidValueId>&,
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&, LoweringState&,
    std::vector<MidOperation>&);

}  // namespace orlim::codegen::mid

// The definitions of the templates above.
#include "orlim/codegen/mid/detail/lower_impl.hpp"  // IWYU pragma: export
