#include "orlim/codegen/mid/lower.hpp"

namespace orlim::codegen::mid {

std::expected<MidValueId, LoweringError> lookup(const std::map<graph::ValueId, MidValueId>& values,
                                                graph::ValueId value) {
  const auto found = values.find(value);
  if (found == values.end()) return std::unexpected(LoweringError::UnknownValue{value});
  return found->second;
}

namespace detail {

std::expected<std::vector<MidValueId>, LoweringError> lookup_all(
    const std::map<graph::ValueId, MidValueId>& values,
    std::span<const graph::ValueId> graph_values) {
  std::vector<MidValueId> ids;
  ids.reserve(graph_values.size());
  for (const graph::ValueId value : graph_values) {
    const auto id = lookup(values, value);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

std::vector<TensorType> types_of(const LoweringState& state, std::span<const MidValueId> ids) {
  std::vector<TensorType> types;
  types.reserve(ids.size());
  for (const MidValueId id : ids) types.push_back(state.get(id).tensor_type);
  return types;
}

MidValueId append_conversion(MidValueId value, TensorType type, MidOperationKind kind,
                             std::uint64_t cost, graph::OperationId source, LoweringState& state,
                             std::vector<MidOperation>& operations) {
  const MidValueId made = state.value(state.get(value).origin, std::move(type));
  operations.push_back(MidOperation{source, {value}, {made}, std::move(kind), cost});
  return made;
}

std::uint64_t total_cost(std::span<const MidOperation> operations) {
  std::uint64_t total = 0;
  for (const MidOperation& operation : operations) {
    total = saturating_add(total, operation.estimated_cost);
  }
  return total;
}

const graph::ValueSequence* iterated_sequence(const graph::ComputeGraph& graph,
                                              graph::ValueSequenceId id) {
  const std::span<const graph::ValueSequence> sequences = graph.sequences();
  if (id.index() >= sequences.size()) return nullptr;
  const graph::ValueSequence& sequence = sequences[id.index()];
  return sequence.values.empty() ? nullptr : &sequence;
}

}  // namespace detail

template std::expected<MidGraph, LoweringError> lower<ToyCostModel>(const graph::ComputeGraph&,
                                                                    const LoweringConfig&,
                                                                    const ToyCostModel&);
template std::expected<std::vector<MidOperation>, LoweringError> lower_operations<ToyCostModel>(
    std::span<const graph::Operation>, std::map<graph::ValueId, MidValueId>&,
    const std::map<graph::ValueId, graph::TensorShape>&, const graph::ComputeGraph&,
    const LoweringConfig&, const ToyCostModel&, LoweringState&);
template MidValueId ensure_format<ToyCostModel>(MidValueId, const TensorFormat&,
                                                graph::OperationId, const ToyCostModel&,
                                                LoweringState&, std::vector<MidOperation>&);
template std::uint64_t conversion_cost<ToyCostModel>(const TensorType&, const TensorFormat&,
                                                     const ToyCostModel&);
template std::expected<void, LoweringError> lower_repeat<ToyCostModel>(
    const graph::Operation&, const graph::Repeat&, std::map<graph::ValueId, MidValueId>&,
    const graph::ComputeGraph&, const LoweringConfig&, const ToyCostModel&, LoweringState&,
    std::vector<MidOperation>&);

}  // namespace orlim::codegen::mid
