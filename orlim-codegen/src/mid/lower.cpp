/*
 * Holds the non-template helpers for lowering a compute graph to the mid-level graph, and
 * instantiates the lowering templates for ToyCostModel. lookup turns a graph value into its
 * lowered id. extent_of counts, for an operation list, what it will make and which values it
 * enters. well_formed checks a Repeat's counts against its operation and against the graph's
 * sequences. value_map_for and copy_entries carry the value mapping between a std::map and a
 * ValueMap sized for the list.
 */
#include "orlim/codegen/mid/lower.hpp"

namespace orlim::codegen::mid {

std::expected<MidValueId, LoweringError> lookup(const std::map<graph::ValueId, MidValueId>& values,
                                                graph::ValueId value) {
  const auto found = values.find(value);
  // A value that has not been lowered yet is an error carrying that value, never a default id.
  if (found == values.end()) return std::unexpected(LoweringError::UnknownValue{value});
  return found->second;
}

namespace detail {

namespace {

template <class Operations>
ListExtent extent_of_list(const Operations& source) {
  // Each input adds 2, but only up to kMostPlanInputs. An operation with 5 inputs therefore adds 1
  // + 2 x 3 = 7.
  constexpr std::size_t kMostPlanInputs = 3;
  ListExtent extent;
  for (const graph::Operation& operation : source) {
    if (operation.kind.is<graph::Repeat>()) {
      // A Repeat adds itself plus one per result and enters every result. For example, 2 results
      // add 3 and enter both. Other operations enter only their first result, if they have one.
      extent.made += 1 + operation.results.size();
      for (const graph::ValueId result : operation.results) extent.entered.add(result);
    } else {
      extent.made += 1 + 2 * std::min(operation.inputs.size(), kMostPlanInputs);
      if (!operation.results.empty()) extent.entered.add(operation.results.front());
    }
  }
  return extent;
}

}  // namespace

// Both overloads go through the same template, so a span and a view over the same operations give
// the same extent.
ListExtent extent_of(std::span<const graph::Operation> source) { return extent_of_list(source); }
ListExtent extent_of(graph::OperationView source) { return extent_of_list(source); }

bool well_formed(const graph::Operation& operation, const graph::Repeat& repeat,
                 const graph::ComputeGraph& graph) {
  const std::size_t inputs = operation.inputs.size();
  const std::size_t carried = repeat.carried_inputs;
  // Each carried input needs exactly one result and one yield. The remaining inputs must equal
  // invariant_inputs. The body takes one argument per input plus one per iterated sequence.
  // Example: 5 inputs with 2 carried need 3 invariant, 2 results, 2 yields and 5 + k arguments for
  // k iterated sequences. A count of 0 always fails.
  if (repeat.count == 0 || carried > inputs || inputs - carried != repeat.invariant_inputs ||
      operation.results.size() != carried || repeat.body.yields.size() != carried ||
      repeat.body.arguments.size() != inputs + repeat.iterated_inputs.size()) {
    return false;
  }
  const std::span<const graph::ValueSequence> sequences = graph.sequences();
  // Each iterated sequence id must be in range and hold at least count values. An empty iterated
  // list passes.
  return std::ranges::all_of(repeat.iterated_inputs, [&](graph::ValueSequenceId id) {
    return id.index() < sequences.size() && sequences[id.index()].values.size() >= repeat.count;
  });
}

ValueMap value_map_for(const std::map<graph::ValueId, MidValueId>& values,
                       std::span<const graph::Operation> source) {
  // The range covers both the values the list will enter and those already mapped, so the map is
  // sized for every value it may receive.
  ValueRange range = extent_of(source).entered;
  for (const auto& entry : values) range.add(entry.first);
  ValueMap map(range);
  for (const auto& [value, id] : values) map.enter(value, id);
  return map;
}

void copy_entries(const ValueMap& from, std::map<graph::ValueId, MidValueId>& to) {
  // insert_or_assign lets an entry made while lowering the list replace an earlier one for the
  // same value.
  from.each([&](graph::ValueId value, MidValueId id) { to.insert_or_assign(value, id); });
}

}  // namespace detail

// Explicit instantiations for ToyCostModel, built once in this file.
template std::expected<MidGraph, LoweringError> lower<ToyCostModel>(const graph::ComputeGraph&,
                                                                    const LoweringConfig&,
                                                                    const ToyCostModel&);
template std::expected<std::vector<MidOperation>, LoweringError> lower_operations<ToyCostModel>(
    std::span<const graph::Operation>, std::map<graph::ValueId, MidValueId>&, graph::ShapeLookup,
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&, LoweringState&);
template MidValueId ensure_format<ToyCostModel>(MidValueId, const TensorFormat&, graph::OperationId,
                                                const ToyCostModel&, LoweringState&,
                                                std::vector<MidOperation>&);
template std::uint64_t conversion_cost<ToyCostModel>(const TensorType&, const TensorFormat&,
                                                     const ToyCostModel&);
template std::expected<void, LoweringError> lower_repeat<ToyCostModel>(
    const graph::Operation&, const graph::Repeat&, std::map<graph::ValueId, MidValueId>&,
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&, LoweringState&,
    std::vector<MidOperation>&);

}  // namespace orlim::codegen::mid
