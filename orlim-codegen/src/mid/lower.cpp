#include "orlim/codegen/mid/lower.hpp"

namespace orlim::codegen::mid {

std::expected<MidValueId, LoweringError> lookup(const std::map<graph::ValueId, MidValueId>& values,
                                                graph::ValueId value) {
  const auto found = values.find(value);
  if (found == values.end()) return std::unexpected(LoweringError::UnknownValue{value});
  return found->second;
}

namespace detail {

std::expected<void, LoweringError> lookup_into(const std::map<graph::ValueId, MidValueId>& values,
                                               std::span<const graph::ValueId> graph_values,
                                               std::vector<MidValueId>& ids) {
  ids.clear();
  for (const graph::ValueId value : graph_values) {
    const auto id = lookup(values, value);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return {};
}

std::expected<std::vector<MidValueId>, LoweringError> lookup_all(
    const std::map<graph::ValueId, MidValueId>& values,
    std::span<const graph::ValueId> graph_values) {
  std::vector<MidValueId> ids;
  ids.reserve(graph_values.size());
  if (auto found = lookup_into(values, graph_values, ids); !found) {
    return std::unexpected(found.error());
  }
  return ids;
}

void TypeBuffer::push(const graph::TensorShape& shape, const TensorFormat& format) {
  if (used_ < slots_.size()) {
    TensorType& slot = slots_[used_];
    slot.shape.dimensions.assign(shape.dimensions.begin(), shape.dimensions.end());
    slot.format = format;
  } else {
    slots_.push_back(TensorType{shape, format});
  }
  ++used_;
}

void fill_types(TypeBuffer& buffer, const LoweringState& state, std::span<const MidValueId> ids) {
  buffer.clear();
  for (const MidValueId id : ids) {
    const TensorType& type = state.get(id).tensor_type;
    buffer.push(type.shape, type.format);
  }
}

MidValueId append_conversion(MidValueId value, const TensorFormat& format, MidOperationKind kind,
                             std::uint64_t cost, graph::OperationId source, LoweringState& state,
                             std::vector<MidOperation>& operations) {
  const MidValue& from = state.get(value);
  const MidValueId made = state.value(from.origin, TensorType{from.tensor_type.shape, format});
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

bool well_formed(const graph::Operation& operation, const graph::Repeat& repeat,
                 const graph::ComputeGraph& graph) {
  const std::size_t inputs = operation.inputs.size();
  const std::size_t carried = repeat.carried_inputs;
  if (repeat.count == 0 || carried > inputs || inputs - carried != repeat.invariant_inputs ||
      operation.results.size() != carried || repeat.body.yields.size() != carried ||
      repeat.body.arguments.size() != inputs + repeat.iterated_inputs.size()) {
    return false;
  }
  const std::span<const graph::ValueSequence> sequences = graph.sequences();
  return std::ranges::all_of(repeat.iterated_inputs, [&](graph::ValueSequenceId id) {
    return id.index() < sequences.size() && sequences[id.index()].values.size() >= repeat.count;
  });
}

namespace {

// Whether both shapes are there and equal.
bool same_shape(const graph::TensorShape* one, const graph::TensorShape* other) {
  return one != nullptr && other != nullptr && *one == *other;
}

}  // namespace

bool results_keep_carried_shapes(const graph::Operation& operation,
                                 graph::ShapeLookup shapes) {
  const std::size_t paired = std::min(operation.results.size(), operation.inputs.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (!same_shape(shape_of(shapes, operation.results[i]),
                    shape_of(shapes, operation.inputs[i]))) {
      return false;
    }
  }
  return true;
}

bool arguments_keep_outer_shapes(const graph::Operation& operation, const graph::Repeat& repeat,
                                 graph::ShapeLookup shapes,
                                 const graph::ComputeGraph& graph) {
  const std::span<const graph::ValueId> arguments = repeat.body.arguments;
  const auto& body_shapes = repeat.body.value_shapes;
  const std::size_t inputs = operation.inputs.size();
  for (std::size_t i = 0; i < inputs; ++i) {
    if (!same_shape(shape_of(body_shapes, arguments[i]), shape_of(shapes, operation.inputs[i]))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
    const graph::ValueSequence& sequence = graph.sequences()[repeat.iterated_inputs[i].index()];
    if (!same_shape(shape_of(body_shapes, arguments[inputs + i]),
                    shape_of(graph.value_shapes(), sequence.values.front()))) {
      return false;
    }
  }
  return true;
}

bool fits_scope(const graph::Operation& operation, const graph::Repeat& repeat,
                graph::ShapeLookup shapes,
                const graph::ComputeGraph& graph) {
  return well_formed(operation, repeat, graph) && results_keep_carried_shapes(operation, shapes) &&
         arguments_keep_outer_shapes(operation, repeat, shapes, graph);
}

}  // namespace detail

template std::expected<MidGraph, LoweringError> lower<ToyCostModel>(const graph::ComputeGraph&,
                                                                    const LoweringConfig&,
                                                                    const ToyCostModel&);
template std::expected<std::vector<MidOperation>, LoweringError> lower_operations<ToyCostModel>(
    std::span<const graph::Operation>, std::map<graph::ValueId, MidValueId>&,
    graph::ShapeLookup, const graph::ComputeGraph&,
    const LoweringConfig&, const ToyCostModel&, LoweringState&);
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
