#pragma once
// The lowering of a compute graph to a mid-level graph. Every operation other
// than a repeat gets the first of its cheapest candidate plans, scored as the
// cost of converting its inputs into the plan's formats plus the plan's kernel;
// casts and rearrangements are appended in front of the kernel wherever an
// input's format differs from the plan's. The cost model is bound at compile
// time; the templates are instantiated for ToyCostModel in the library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <utility>
#include <variant>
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
#include "orlim/codegen/mid/plans.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/codegen/saturating.hpp"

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
// repeat: a payload the graph's repeat can make (see lower_repeat), nested
// at most kMaxRepeatNesting deep below `source`, whose results and body
// arguments have, in `shapes` and its body's shapes, the shapes of the values
// they stand for (an iterated argument its sequence's first value's, in the
// graph's shapes). Returns the operations made, in execution order.
template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> lower_operations(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state);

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

namespace detail {

// The shape that a scope's shape map gives `value`, or null.
inline const graph::TensorShape* shape_of(
    graph::ShapeLookup shapes, graph::ValueId value) {
  return shapes.find(value);
}

// lower_operations for a list nested `depth` repeats deep (0 at the top).
template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> lower_nested(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state, std::size_t depth);

// lower_repeat for a repeat that fits its scope, whose body lies `depth` deep.
template <CostModel Costs>
std::expected<void, LoweringError> lower_fitting_repeat(
    const graph::Operation& operation, const graph::Repeat& repeat,
    std::map<graph::ValueId, MidValueId>& values, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state,
    std::vector<MidOperation>& operations, std::size_t depth);

// Each value through lookup, in order, into `ids`; the first miss fails.
std::expected<void, LoweringError> lookup_into(const std::map<graph::ValueId, MidValueId>& values,
                                               std::span<const graph::ValueId> graph_values,
                                               std::vector<MidValueId>& ids);

// The same, into a new list.
std::expected<std::vector<MidValueId>, LoweringError> lookup_all(
    const std::map<graph::ValueId, MidValueId>& values,
    std::span<const graph::ValueId> graph_values);

// Makes a value of format `format` from `value` (same shape, same origin)
// with one conversion operation of `kind`.
MidValueId append_conversion(MidValueId value, const TensorFormat& format, MidOperationKind kind,
                             std::uint64_t cost, graph::OperationId source, LoweringState& state,
                             std::vector<MidOperation>& operations);

// The sum of the operations' estimated costs, saturating.
std::uint64_t total_cost(std::span<const MidOperation> operations);

// Whether a repeat payload is one that the graph's repeat can make: a count
// of at least 1; the operation's inputs and results, the body's arguments and
// yields as many as the counts give; every iterated sequence held by the
// graph, with at least `count` values. (Yield shapes are tested once the body
// is lowered.)
bool well_formed(const graph::Operation& operation, const graph::Repeat& repeat,
                 const graph::ComputeGraph& graph);

// Whether each result of a repeat has, in its scope's shape map, the shape of
// the carried input at its position, as the graph's repeat makes them: the
// lowering gives each result its carried input's type, so any other shape
// would part the lowered value from the graph's.
bool results_keep_carried_shapes(const graph::Operation& operation,
                                 graph::ShapeLookup shapes);

// Whether each body argument of a well-formed repeat has, in the body's shape
// map, the shape of what it stands for, as the graph's repeat makes them: a
// carried or invariant input's shape in its scope's `shapes`, an iterated
// sequence's first value's in the graph's. The lowering gives each argument
// the type of what it stands for, so any other shape, or none, would part the
// lowered argument from the body's.
bool arguments_keep_outer_shapes(const graph::Operation& operation, const graph::Repeat& repeat,
                                 graph::ShapeLookup shapes,
                                 const graph::ComputeGraph& graph);

// Whether a repeat fits its scope: well formed, and its results and body
// arguments keep the shapes of the values they stand for.
bool fits_scope(const graph::Operation& operation, const graph::Repeat& repeat,
                graph::ShapeLookup shapes,
                const graph::ComputeGraph& graph);

// A list of tensor types whose entries, shape buffers included, are reused
// from one fill to the next, so that pricing plans allocates nothing once
// the buffers have grown.
class TypeBuffer {
 public:
  void clear() { used_ = 0; }
  void push(const graph::TensorShape& shape, const TensorFormat& format);
  [[nodiscard]] std::span<const TensorType> view() const { return {slots_.data(), used_}; }

 private:
  std::vector<TensorType> slots_;
  std::size_t used_ = 0;
};

// Makes room for `extra` more entries, growing geometrically so that repeated
// calls stay linear overall.
template <class T>
void reserve_more(std::vector<T>& list, std::size_t extra) {
  const std::size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

// Scratch space for lowering one list of operations.
struct Workspace {
  std::vector<MidValueId> input_ids;
  TypeBuffer input_types;
  TypeBuffer kernel_types;  // a kernel's input types, then its output type
};

// Fills `buffer` with the types of `ids`.
void fill_types(TypeBuffer& buffer, const LoweringState& state, std::span<const MidValueId> ids);

// The kernel's cost for the types in `buffer`: its inputs, then its output.
template <CostModel Costs>
std::uint64_t kernel_cost_of(const MidKernel& kernel, const TypeBuffer& buffer,
                             const Costs& costs) {
  const std::span<const TensorType> types = buffer.view();
  return costs.kernel_cost(kernel, types.first(types.size() - 1), types.back());
}

// Conversion of the inputs into the plan's formats plus the plan's kernel.
// Inputs and plan formats pair up position by position, up to the shorter list.
template <CostModel Costs>
std::uint64_t plan_score(const Plan& plan, std::span<const TensorType> input_types,
                         const graph::TensorShape& output_shape, const Costs& costs,
                         TypeBuffer& planned) {
  const std::size_t paired = std::min(input_types.size(), plan.inputs.size());
  std::uint64_t conversion = 0;
  planned.clear();
  for (std::size_t i = 0; i < paired; ++i) {
    conversion = saturating_add(conversion, conversion_cost(input_types[i], plan.inputs[i], costs));
    planned.push(input_types[i].shape, plan.inputs[i]);
  }
  planned.push(output_shape, plan.output);
  return saturating_add(conversion, kernel_cost_of(plan.kernel, planned, costs));
}

// The first of the cheapest plans, or null when there is none.
template <CostModel Costs>
const Plan* cheapest(std::span<const Plan> candidates, std::span<const TensorType> input_types,
                     const graph::TensorShape& output_shape, const Costs& costs,
                     TypeBuffer& planned) {
  const Plan* chosen = nullptr;
  std::uint64_t lowest = 0;
  for (const Plan& plan : candidates) {
    const std::uint64_t score = plan_score(plan, input_types, output_shape, costs, planned);
    if (chosen == nullptr || score < lowest) {
      chosen = &plan;
      lowest = score;
    }
  }
  return chosen;
}

// Lowers one operation other than a repeat: its conversions, then its kernel.
template <CostModel Costs>
std::expected<void, LoweringError> lower_kernel_operation(
    const graph::Operation& operation, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const LoweringConfig& config,
    const Costs& costs, LoweringState& state, std::vector<MidOperation>& operations,
    Workspace& workspace) {
  std::vector<MidValueId>& input_ids = workspace.input_ids;
  if (auto found = lookup_into(values, operation.inputs, input_ids); !found) return found;
  fill_types(workspace.input_types, state, input_ids);
  const std::span<const TensorType> input_types = workspace.input_types.view();

  // Every kernel makes one result: an operation without one has no plan.
  if (operation.results.empty()) return std::unexpected(LoweringError::NoCandidate{operation.id});
  const graph::ValueId result_value = operation.results.front();
  const graph::TensorShape* shape = shapes.find(result_value);
  if (shape == nullptr) return std::unexpected(LoweringError::MissingShape{result_value});
  const graph::TensorShape& output_shape = *shape;

  const std::vector<Plan> candidates = plans(operation, input_types, output_shape, config);
  const Plan* plan =
      cheapest<Costs>(candidates, input_types, output_shape, costs, workspace.kernel_types);
  if (plan == nullptr) return std::unexpected(LoweringError::NoCandidate{operation.id});

  const std::size_t paired = std::min(input_ids.size(), plan->inputs.size());
  std::vector<MidValueId> converted;
  converted.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    converted.push_back(
        ensure_format(input_ids[i], plan->inputs[i], operation.id, costs, state, operations));
  }
  const MidValueId result = state.value(result_value, TensorType{output_shape, plan->output});
  fill_types(workspace.kernel_types, state, converted);
  const TensorType& result_type = state.get(result).tensor_type;
  workspace.kernel_types.push(result_type.shape, result_type.format);
  const std::uint64_t cost = kernel_cost_of(plan->kernel, workspace.kernel_types, costs);
  operations.push_back(
      MidOperation{operation.id, std::move(converted), {result}, plan->kernel, cost});
  values.insert_or_assign(values.end(), result_value, result);
  return {};
}

}  // namespace detail

template <CostModel Costs>
std::uint64_t conversion_cost(const TensorType& from, const TensorFormat& to, const Costs& costs) {
  const TensorFormat& held = from.format;
  const std::uint64_t cast = held.precision == to.precision
                                 ? 0
                                 : costs.cast_cost(from.shape, held.precision, to.precision);
  const std::uint64_t rearrange =
      held.layout == to.layout
          ? 0
          : costs.rearrange_cost(from.shape, to.precision, held.layout, to.layout);
  return saturating_add(cast, rearrange);
}

template <CostModel Costs>
MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                         const Costs& costs, LoweringState& state,
                         std::vector<MidOperation>& operations) {
  const TensorFormat held = state.get(value).tensor_type.format;
  MidValueId current = value;
  if (held.precision != target.precision) {
    const std::uint64_t cost =
        costs.cast_cost(state.get(current).tensor_type.shape, held.precision, target.precision);
    current =
        detail::append_conversion(current, TensorFormat{target.precision, held.layout},
                                  MidOperationKind::CastPrecision{held.precision, target.precision},
                                  cost, source, state, operations);
  }
  if (held.layout != target.layout) {
    const std::uint64_t cost = costs.rearrange_cost(state.get(current).tensor_type.shape,
                                                    target.precision, held.layout, target.layout);
    current = detail::append_conversion(current, target,
                                        MidOperationKind::Rearrange{held.layout, target.layout},
                                        cost, source, state, operations);
  }
  return current;
}

template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> detail::lower_nested(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state, std::size_t depth) {
  std::vector<MidOperation> operations;
  operations.reserve(source.size());
  detail::Workspace workspace;
  for (const graph::Operation& operation : source) {
    const auto* repeat = operation.kind.repeat();
    if (repeat != nullptr &&
        (depth >= kMaxRepeatNesting || !detail::fits_scope(operation, *repeat, shapes, graph))) {
      return std::unexpected(LoweringError::NoCandidate{operation.id});
    }
    auto lowered = repeat != nullptr
                       ? detail::lower_fitting_repeat(operation, *repeat, values, graph, config,
                                                      costs, state, operations, depth + 1)
                       : detail::lower_kernel_operation(operation, values, shapes, config, costs,
                                                        state, operations, workspace);
    if (!lowered) return std::unexpected(std::move(lowered).error());
  }
  return operations;
}

template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> lower_operations(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state) {
  return detail::lower_nested(source, values, shapes, graph, config, costs, state, 0);
}

template <CostModel Costs>
std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph,
                                             const LoweringConfig& config, const Costs& costs) {
  if (config.tile_count == 0) return std::unexpected(LoweringError::EmptyTileGroup{});

  // At least one value per input and per top-level result.
  LoweringState state;
  state.values.reserve(graph.inputs().size() + graph.operations().size());
  std::map<graph::ValueId, MidValueId> values;
  std::vector<MidInput> inputs;
  inputs.reserve(graph.inputs().size());
  for (const graph::GraphInput& input : graph.inputs()) {
    const auto format = config.inputs.find(input.value);
    if (format == config.inputs.end()) {
      return std::unexpected(LoweringError::MissingInputType{input.value});
    }
    const MidValueId id = state.value(input.value, TensorType{input.shape, format->second});
    values.insert_or_assign(values.end(), input.value, id);
    inputs.push_back(MidInput{input.name, input.kind, id});
  }

  auto operations = lower_operations(graph.operations(), values, graph.value_shapes(), graph,
                                     config, costs, state);
  if (!operations) return std::unexpected(std::move(operations).error());
  auto outputs = detail::lookup_all(values, graph.outputs());
  if (!outputs) return std::unexpected(std::move(outputs).error());

  const std::uint64_t cost = detail::total_cost(*operations);
  return MidGraph{std::move(inputs), std::move(state.values), std::move(*operations),
                  std::move(*outputs), cost};
}

template <CostModel Costs>
std::expected<void, LoweringError> lower_repeat(const graph::Operation& operation,
                                                const graph::Repeat& repeat,
                                                std::map<graph::ValueId, MidValueId>& values,
                                                const graph::ComputeGraph& graph,
                                                const LoweringConfig& config, const Costs& costs,
                                                LoweringState& state,
                                                std::vector<MidOperation>& operations) {
  if (!detail::well_formed(operation, repeat, graph)) {
    return std::unexpected(LoweringError::NoCandidate{operation.id});
  }
  return detail::lower_fitting_repeat(operation, repeat, values, graph, config, costs, state,
                                      operations, 1);
}

template <CostModel Costs>
std::expected<void, LoweringError> detail::lower_fitting_repeat(
    const graph::Operation& operation, const graph::Repeat& repeat,
    std::map<graph::ValueId, MidValueId>& values, const graph::ComputeGraph& graph,
    const LoweringConfig& config, const Costs& costs, LoweringState& state,
    std::vector<MidOperation>& operations, std::size_t depth) {
  const auto malformed = [&] { return std::unexpected(LoweringError::NoCandidate{operation.id}); };

  auto inputs = detail::lookup_all(values, operation.inputs);
  if (!inputs) return std::unexpected(std::move(inputs).error());
  std::vector<TensorType> argument_types;
  argument_types.reserve(inputs->size() + repeat.iterated_inputs.size());
  for (const MidValueId input : *inputs) argument_types.push_back(state.get(input).tensor_type);

  // Each iterated sequence, brought to the format of its first value.
  std::vector<std::vector<MidValueId>> iterated_inputs;
  iterated_inputs.reserve(repeat.iterated_inputs.size());
  for (const graph::ValueSequenceId id : repeat.iterated_inputs) {
    auto members = detail::lookup_all(values, graph.sequences()[id.index()].values);
    if (!members) return std::unexpected(std::move(members).error());
    TensorType first_type = state.get(members->front()).tensor_type;
    for (MidValueId& member : *members) {
      member = ensure_format(member, first_type.format, operation.id, costs, state, operations);
    }
    iterated_inputs.push_back(std::move(*members));
    argument_types.push_back(std::move(first_type));
  }

  // The body sees only its arguments, typed as the inputs they stand for.
  const graph::Region& body = repeat.body;
  // At least one value per body value and per result.
  detail::reserve_more(state.values, body.value_shapes.size() + operation.results.size());
  std::map<graph::ValueId, MidValueId> body_values;
  std::vector<MidValueId> arguments;
  arguments.reserve(body.arguments.size());
  for (std::size_t i = 0; i < body.arguments.size(); ++i) {
    const MidValueId argument = state.value(body.arguments[i], std::move(argument_types[i]));
    body_values.insert_or_assign(body.arguments[i], argument);
    arguments.push_back(argument);
  }
  auto body_operations = lower_nested(body.operations, body_values, body.value_shapes, graph,
                                      config, costs, state, depth);
  if (!body_operations) return std::unexpected(std::move(body_operations).error());

  // Each yield goes back to the format of the carried input at its position;
  // a yield of another shape would change the carried value's type.
  std::vector<MidValueId> yields;
  yields.reserve(body.yields.size());
  for (std::size_t index = 0; index < body.yields.size(); ++index) {
    const auto yield = lookup(body_values, body.yields[index]);
    if (!yield) return std::unexpected(yield.error());
    const TensorType& carried = state.get((*inputs)[index]).tensor_type;
    if (state.get(*yield).tensor_type.shape != carried.shape) return malformed();
    const TensorFormat target = carried.format;
    yields.push_back(ensure_format(*yield, target, operation.id, costs, state, *body_operations));
  }
  const std::uint64_t body_cost = detail::total_cost(*body_operations);

  // One result per carried input, of exactly its type.
  std::vector<MidValueId> results;
  results.reserve(operation.results.size());
  for (std::size_t i = 0; i < operation.results.size(); ++i) {
    const MidValueId result =
        state.value(operation.results[i], state.get((*inputs)[i]).tensor_type);
    values.insert_or_assign(operation.results[i], result);
    results.push_back(result);
  }

  MidRepeat lowered{
      repeat.count, repeat.carried_inputs, repeat.invariant_inputs, std::move(iterated_inputs),
      MidRegion{std::move(arguments), std::move(*body_operations), std::move(yields), body_cost}};
  operations.push_back(MidOperation{operation.id, std::move(*inputs), std::move(results),
                                    std::move(lowered), saturating_mul(body_cost, repeat.count)});
  return {};
}

// Instantiated once, in the library, for the model that ships with it.
extern template std::expected<MidGraph, LoweringError> lower<ToyCostModel>(
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&);
extern template std::expected<std::vector<MidOperation>, LoweringError>
lower_operations<ToyCostModel>(std::span<const graph::Operation>,
                               std::map<graph::ValueId, MidValueId>&,
                               graph::ShapeLookup,
                               const graph::ComputeGraph&, const LoweringConfig&,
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
