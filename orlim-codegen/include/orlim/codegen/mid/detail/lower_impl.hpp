#pragma once
// The templates of the lowering (lower.hpp, lower_repeat.hpp). The steps
// share one LoweringContext; each list of operations has a ValueMap of its
// own, and the shape map of its scope, read through shape_of.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/detail/lowering_context.hpp"
#include "orlim/codegen/mid/detail/plan_buffer.hpp"
#include "orlim/codegen/mid/detail/repeat_fit.hpp"
#include "orlim/codegen/mid/detail/shape_of.hpp"
#include "orlim/codegen/mid/detail/type_buffer.hpp"
#include "orlim/codegen/mid/detail/value_map.hpp"
#include "orlim/codegen/mid/lower.hpp"
#include "orlim/codegen/mid/lower_repeat.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_error.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/codegen/reserve_more.hpp"
#include "orlim/codegen/saturating.hpp"

namespace orlim::codegen::mid {

namespace detail {

// The mid-level value that stands for `value` in `values`, or UnknownValue.
inline std::expected<MidValueId, LoweringError> lookup(const ValueMap& values,
                                                       graph::ValueId value) {
  const std::optional<MidValueId> found = values.find(value);
  if (!found) return std::unexpected(LoweringError::UnknownValue{value});
  return *found;
}

// Each value through lookup, in order, into `ids`; the first miss fails.
template <class List>
std::expected<void, LoweringError> lookup_into(const ValueMap& values,
                                               std::span<const graph::ValueId> graph_values,
                                               List& ids) {
  ids.clear();
  ids.reserve(graph_values.size());
  for (const graph::ValueId value : graph_values) {
    const MidValueId id = values.find_or_none(value);
    if (id == ValueMap::kNone) return std::unexpected(LoweringError::UnknownValue{value});
    ids.push_back(id);
  }
  return {};
}

// What lowering a list of operations makes room for, found in one pass.
struct ListExtent {
  // The most operations, and the most values, that lowering the list makes in
  // its own list: a kernel and two conversions for each of the first three
  // inputs of an operation (no plan takes more); a repeat and its results. A
  // repeat's sequence conversions and body make room for themselves.
  std::size_t made = 0;
  // The values the list enters into its value map: the first result of each
  // operation, all results of a repeat.
  ValueRange entered;
};

ListExtent extent_of(std::span<const graph::Operation> source);
ListExtent extent_of(graph::OperationView source);

// A list of one entry, made straight inside the record that it initialises
// rather than in a temporary that is then moved.
template <class List>
struct OneEntry {
  MidValueId id;
  operator List() const { return List(1, id); }  // NOLINT(google-explicit-constructor)
};

// Makes a value of format `format` from `value` (same shape, same origin)
// with one conversion operation of `kind`, built in place.
template <class Kind>
MidValueId append_conversion(MidValueId value, const TensorFormat& format, const Kind& kind,
                             std::uint64_t cost, graph::OperationId source, LoweringState& state,
                             std::vector<MidOperation>& operations) {
  const MidValue& from = state.get(value);
  const MidValueId made = state.value(from.origin, TensorType{from.tensor_type.shape, format});
  operations.emplace_back(source, OneEntry<MidInputs>{value}, OneEntry<MidResults>{made}, kind,
                          cost);
  return made;
}

// What converting a value of type `from` into `to` costs. The rearrangement
// is priced in the target precision, as convert performs it.
template <CostModel Costs>
ConversionCosts conversion_costs(const TensorType& from, const TensorFormat& to,
                                 const Costs& costs) {
  const TensorFormat& held = from.format;
  ConversionCosts priced;
  if (held.precision != to.precision) {
    priced.cast = costs.cast_cost(from.shape, held.precision, to.precision);
  }
  if (held.layout != to.layout) {
    priced.rearrange = costs.rearrange_cost(from.shape, to.precision, held.layout, to.layout);
  }
  return priced;
}

// ensure_format with the costs already known: `priced` is what
// conversion_costs gives for the value and `target`.
inline MidValueId convert(MidValueId value, const TensorFormat& target, graph::OperationId source,
                          const ConversionCosts& priced, LoweringState& state,
                          std::vector<MidOperation>& operations) {
  // Copied field by field (a whole copy is read back piecewise, which stalls);
  // not referred to, as the arena may move while conversions are added.
  const Precision held_precision = state.get(value).tensor_type.format.precision;
  const Layout held_layout = state.get(value).tensor_type.format.layout;
  MidValueId current = value;
  if (held_precision != target.precision) {
    current = append_conversion(current, TensorFormat{target.precision, held_layout},
                                MidOperationKind::CastPrecision{held_precision, target.precision},
                                priced.cast, source, state, operations);
  }
  if (held_layout != target.layout) {
    current =
        append_conversion(current, target, MidOperationKind::Rearrange{held_layout, target.layout},
                          priced.rearrange, source, state, operations);
  }
  return current;
}

// The sum of the operations' estimated costs, saturating.
inline std::uint64_t total_cost(std::span<const MidOperation> operations) {
  std::uint64_t total = 0;
  for (const MidOperation& operation : operations) {
    total = saturating_add(total, operation.estimated_cost);
  }
  return total;
}

// The kernel's cost for the types in `buffer`: its inputs, then its output.
template <CostModel Costs>
std::uint64_t kernel_cost_of(const MidKernel& kernel, const TypeBuffer& buffer,
                             const Costs& costs) {
  const std::span<const TensorType> types = buffer.view();
  return costs.kernel_cost(kernel, types.first(types.size() - 1), types.back());
}

// A plan's score: converting the inputs into its formats plus its kernel.
struct Score {
  std::uint64_t total;
  std::uint64_t kernel;
};

// Lays out in `planned` the kernel's types under `plan`: the first `paired`
// input shapes in the plan's input formats, then the output shape in its
// output format. The plans of one operation share the shapes, so when
// `planned` already holds them for as many inputs only the formats change.
inline void lay_out_planned(const Plan& plan, std::size_t paired,
                            std::span<const TensorType> input_types,
                            const graph::TensorShape& output_shape, bool shapes_laid,
                            TypeBuffer& planned) {
  if (shapes_laid && planned.size() == paired + 1) {
    for (std::size_t i = 0; i < paired; ++i) planned.set_format(i, plan.inputs[i]);
    planned.set_format(paired, plan.output);
    return;
  }
  planned.clear();
  for (std::size_t i = 0; i < paired; ++i) planned.push(input_types[i].shape, plan.inputs[i]);
  planned.push(output_shape, plan.output);
}

// Inputs and plan formats pair up position by position, up to the shorter
// list; `planned` is left holding the kernel's types and `conversions` the
// costs of converting each paired input. `shapes_laid` tells that `planned`
// holds this operation's shapes from an earlier plan.
template <CostModel Costs>
Score plan_score(const Plan& plan, std::span<const TensorType> input_types,
                 const graph::TensorShape& output_shape, const Costs& costs, TypeBuffer& planned,
                 bool shapes_laid, ConversionList& conversions) {
  const std::size_t paired = std::min(input_types.size(), plan.inputs.size());
  std::uint64_t conversion = 0;
  conversions.clear();
  for (std::size_t i = 0; i < paired; ++i) {
    const ConversionCosts priced = conversion_costs(input_types[i], plan.inputs[i], costs);
    conversions.push_back(priced);
    conversion = saturating_add(conversion, saturating_add(priced.cast, priced.rearrange));
  }
  lay_out_planned(plan, paired, input_types, output_shape, shapes_laid, planned);
  const std::uint64_t kernel = kernel_cost_of(plan.kernel, planned, costs);
  return Score{saturating_add(conversion, kernel), kernel};
}

// The plan chosen for an operation and its kernel's cost.
struct Choice {
  const Plan* plan = nullptr;
  std::uint64_t kernel_cost = 0;
};

// The first of the cheapest plans; no plan when there is none. The chosen
// plan's kernel runs on the converted inputs, which have exactly the planned
// types, so its score's kernel term is the kernel operation's cost; and its
// conversions, left in `scratch.chosen_conversions`, are the ones made.
template <CostModel Costs>
Choice cheapest(std::span<const Plan> candidates, std::span<const TensorType> input_types,
                const graph::TensorShape& output_shape, const Costs& costs, Scratch& scratch) {
  Choice chosen;
  std::uint64_t lowest = 0;
  for (const Plan& plan : candidates) {
    const Score score = plan_score(plan, input_types, output_shape, costs, scratch.planned_types,
                                   chosen.plan != nullptr, scratch.trial_conversions);
    if (chosen.plan == nullptr || score.total < lowest) {
      chosen = Choice{&plan, score.kernel};
      lowest = score.total;
      std::swap(scratch.chosen_conversions, scratch.trial_conversions);
    }
  }
  return chosen;
}

// Lowers one operation other than a repeat: its conversions, then its kernel.
template <CostModel Costs, class Shapes>
std::expected<void, LoweringError> lower_kernel_operation(LoweringContext<Costs>& context,
                                                          const graph::Operation& operation,
                                                          ValueMap& values, const Shapes& shapes,
                                                          std::vector<MidOperation>& operations) {
  Scratch& scratch = context.scratch;
  std::vector<MidValueId>& input_ids = scratch.input_ids;
  if (auto found = lookup_into(values, operation.inputs, input_ids); !found) return found;
  scratch.input_types.fill(context.state, input_ids);
  const std::span<const TensorType> input_types = scratch.input_types.view();

  // Every kernel makes one result: an operation without one has no plan.
  if (operation.results.empty()) return std::unexpected(LoweringError::NoCandidate{operation.id});
  const graph::ValueId result_value = operation.results.front();
  const graph::TensorShape* output_shape = shape_of(shapes, result_value);
  if (output_shape == nullptr) return std::unexpected(LoweringError::MissingShape{result_value});

  fill_plans(operation, input_types, context.config, scratch.plans);
  const Choice choice =
      cheapest(scratch.plans.view(), input_types, *output_shape, context.costs, scratch);
  if (choice.plan == nullptr) return std::unexpected(LoweringError::NoCandidate{operation.id});
  const Plan& plan = *choice.plan;

  const std::size_t paired = std::min(input_ids.size(), plan.inputs.size());
  MidInputs converted;
  converted.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    converted.push_back(convert(input_ids[i], plan.inputs[i], operation.id,
                                scratch.chosen_conversions[i], context.state, operations));
  }
  const MidValueId result =
      context.state.value(result_value, TensorType{*output_shape, plan.output});
  operations.emplace_back(operation.id, std::move(converted), OneEntry<MidResults>{result},
                          plan.kernel, choice.kernel_cost);
  values.enter(result_value, result);
  return {};
}

template <CostModel Costs>
std::expected<void, LoweringError> lower_fitting_repeat(
    LoweringContext<Costs>& context, const graph::Operation& operation, const graph::Repeat& repeat,
    ValueMap& values, std::vector<MidOperation>& operations, std::size_t depth);

// Lowers one operation of a list nested `depth` repeats deep. A repeat is
// lowered once it fits its scope and its body stays within kMaxRepeatNesting.
template <CostModel Costs, class Shapes>
std::expected<void, LoweringError> lower_one(LoweringContext<Costs>& context,
                                             const graph::Operation& operation, ValueMap& values,
                                             const Shapes& shapes, std::size_t depth,
                                             std::vector<MidOperation>& operations) {
  const auto* repeat = operation.kind.repeat();
  if (repeat == nullptr) {
    return lower_kernel_operation(context, operation, values, shapes, operations);
  }
  if (depth >= kMaxRepeatNesting || !fits_scope(operation, *repeat, shapes, context.graph)) {
    return std::unexpected(LoweringError::NoCandidate{operation.id});
  }
  return lower_fitting_repeat(context, operation, *repeat, values, operations, depth + 1);
}

// Appends the lowering of `source`, a list nested `depth` repeats deep (0 at
// the top), to `operations`; returns the summed cost of what it appended.
template <CostModel Costs, class Operations, class Shapes>
std::expected<std::uint64_t, LoweringError> lower_list(LoweringContext<Costs>& context,
                                                       const Operations& source, ValueMap& values,
                                                       const Shapes& shapes, std::size_t depth,
                                                       std::vector<MidOperation>& operations) {
  std::uint64_t cost = 0;
  for (const graph::Operation& operation : source) {
    const std::size_t before = operations.size();
    auto lowered = lower_one(context, operation, values, shapes, depth, operations);
    if (!lowered) return std::unexpected(std::move(lowered).error());
    cost = saturating_add(cost, total_cost(std::span(operations).subspan(before)));
  }
  return cost;
}

// lower_repeat for a repeat that fits its scope, whose body lies `depth`
// repeats deep.
template <CostModel Costs>
std::expected<void, LoweringError> lower_fitting_repeat(
    LoweringContext<Costs>& context, const graph::Operation& operation, const graph::Repeat& repeat,
    ValueMap& values, std::vector<MidOperation>& operations, std::size_t depth) {
  LoweringState& state = context.state;
  MidInputs inputs;
  if (auto found = lookup_into(values, operation.inputs, inputs); !found) return found;

  // Each iterated sequence, brought to the format of its first value.
  std::vector<std::vector<MidValueId>> iterated_inputs;
  iterated_inputs.reserve(repeat.iterated_inputs.size());
  for (const graph::ValueSequenceId id : repeat.iterated_inputs) {
    std::vector<MidValueId> members;
    const auto found = lookup_into(values, context.graph.sequences()[id.index()].values, members);
    if (!found) return std::unexpected(found.error());
    const TensorFormat first = state.get(members.front()).tensor_type.format;
    for (MidValueId& member : members) {
      member = ensure_format(member, first, operation.id, context.costs, state, operations);
    }
    iterated_inputs.push_back(std::move(members));
  }

  // The body sees only its arguments, typed as the inputs they stand for
  // (an iterated argument as its sequence's first value).
  const graph::Region& body = repeat.body;
  ListExtent extent = extent_of(body.operations);
  // The arguments, the body's own list, the yields' conversions, the results.
  reserve_more(state.values, body.arguments.size() + extent.made + 2 * body.yields.size() +
                                 operation.results.size());
  for (const graph::ValueId argument : body.arguments) extent.entered.add(argument);
  ValueMap body_values(extent.entered);
  std::vector<MidValueId> arguments;
  arguments.reserve(body.arguments.size());
  for (std::size_t i = 0; i < body.arguments.size(); ++i) {
    const MidValueId stands_for =
        i < inputs.size() ? inputs[i] : iterated_inputs[i - inputs.size()].front();
    const MidValueId argument = state.value(body.arguments[i], state.get(stands_for).tensor_type);
    body_values.enter(body.arguments[i], argument);
    arguments.push_back(argument);
  }
  std::vector<MidOperation> body_operations;
  body_operations.reserve(extent.made + 2 * body.yields.size());
  auto lowered =
      lower_list(context, body.operations, body_values, body.value_shapes, depth, body_operations);
  if (!lowered) return std::unexpected(std::move(lowered).error());
  const std::size_t before_yields = body_operations.size();

  // Each yield goes back to the format of the carried input at its position;
  // a yield of another shape would change the carried value's type.
  std::vector<MidValueId> yields;
  yields.reserve(body.yields.size());
  for (std::size_t index = 0; index < body.yields.size(); ++index) {
    const auto yield = lookup(body_values, body.yields[index]);
    if (!yield) return std::unexpected(yield.error());
    const TensorType& carried = state.get(inputs[index]).tensor_type;
    if (state.get(*yield).tensor_type.shape != carried.shape) {
      return std::unexpected(LoweringError::NoCandidate{operation.id});
    }
    const TensorFormat target = carried.format;
    yields.push_back(
        ensure_format(*yield, target, operation.id, context.costs, state, body_operations));
  }
  const std::uint64_t body_cost =
      saturating_add(*lowered, total_cost(std::span(body_operations).subspan(before_yields)));

  // One result per carried input, of exactly its type.
  MidResults results;
  results.reserve(operation.results.size());
  for (std::size_t i = 0; i < operation.results.size(); ++i) {
    const MidValueId result = state.value(operation.results[i], state.get(inputs[i]).tensor_type);
    values.enter(operation.results[i], result);
    results.push_back(result);
  }

  MidRepeat lowered_repeat{
      repeat.count, repeat.carried_inputs, repeat.invariant_inputs, std::move(iterated_inputs),
      MidRegion{std::move(arguments), std::move(body_operations), std::move(yields), body_cost}};
  operations.push_back(MidOperation{operation.id, std::move(inputs), std::move(results),
                                    std::move(lowered_repeat),
                                    saturating_mul(body_cost, repeat.count)});
  return {};
}

// A value map that holds `values` and room for what lowering `source` enters.
ValueMap value_map_for(const std::map<graph::ValueId, MidValueId>& values,
                       std::span<const graph::Operation> source);

// Enters every entry of `from` into `to`.
void copy_entries(const ValueMap& from, std::map<graph::ValueId, MidValueId>& to);

}  // namespace detail

template <CostModel Costs>
std::uint64_t conversion_cost(const TensorType& from, const TensorFormat& to, const Costs& costs) {
  const detail::ConversionCosts priced = detail::conversion_costs(from, to, costs);
  return saturating_add(priced.cast, priced.rearrange);
}

template <CostModel Costs>
MidValueId ensure_format(MidValueId value, const TensorFormat& target, graph::OperationId source,
                         const Costs& costs, LoweringState& state,
                         std::vector<MidOperation>& operations) {
  const detail::ConversionCosts priced =
      detail::conversion_costs(state.get(value).tensor_type, target, costs);
  return detail::convert(value, target, source, priced, state, operations);
}

template <CostModel Costs>
std::expected<std::vector<MidOperation>, LoweringError> lower_operations(
    std::span<const graph::Operation> source, std::map<graph::ValueId, MidValueId>& values,
    graph::ShapeLookup shapes, const graph::ComputeGraph& graph, const LoweringConfig& config,
    const Costs& costs, LoweringState& state) {
  detail::ValueMap map = detail::value_map_for(values, source);
  detail::Scratch scratch;
  detail::LoweringContext<Costs> context{graph, config, costs, state, scratch};
  std::vector<MidOperation> operations;
  operations.reserve(detail::extent_of(source).made);
  auto lowered = detail::lower_list(context, source, map, shapes, 0, operations);
  if (!lowered) return std::unexpected(std::move(lowered).error());
  detail::copy_entries(map, values);
  return operations;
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
  detail::ValueMap map = detail::value_map_for(values, std::span(&operation, 1));
  detail::Scratch scratch;
  detail::LoweringContext<Costs> context{graph, config, costs, state, scratch};
  auto lowered = detail::lower_fitting_repeat(context, operation, repeat, map, operations, 1);
  if (!lowered) return lowered;
  detail::copy_entries(map, values);
  return {};
}

template <CostModel Costs>
std::expected<MidGraph, LoweringError> lower(const graph::ComputeGraph& graph,
                                             const LoweringConfig& config, const Costs& costs) {
  if (config.tile_count == 0) return std::unexpected(LoweringError::EmptyTileGroup{});

  const graph::OperationView source = graph.operations();
  detail::ListExtent extent = detail::extent_of(source);
  LoweringState state;
  state.values.reserve(graph.inputs().size() + extent.made);
  for (const graph::GraphInput& input : graph.inputs()) extent.entered.add(input.value);
  detail::ValueMap values(extent.entered);
  std::vector<MidInput> inputs;
  inputs.reserve(graph.inputs().size());
  for (const graph::GraphInput& input : graph.inputs()) {
    const auto format = config.inputs.find(input.value);
    if (format == config.inputs.end()) {
      return std::unexpected(LoweringError::MissingInputType{input.value});
    }
    const MidValueId id = state.value(input.value, TensorType{input.shape, format->second});
    values.enter(input.value, id);
    inputs.push_back(MidInput{input.name, input.kind, id});
  }

  detail::Scratch scratch;
  detail::LoweringContext<Costs> context{graph, config, costs, state, scratch};
  std::vector<MidOperation> operations;
  operations.reserve(extent.made);
  auto lowered = detail::lower_list(context, source, values, graph.value_shapes(), 0, operations);
  if (!lowered) return std::unexpected(std::move(lowered).error());
  std::vector<MidValueId> outputs;
  if (auto found = detail::lookup_into(values, graph.outputs(), outputs); !found) {
    return std::unexpected(std::move(found).error());
  }

  return MidGraph{std::move(inputs), std::move(state.values), std::move(operations),
                  std::move(outputs), *lowered};
}

}  // namespace orlim::codegen::mid
