/*
 * Builds a compute graph of named inputs, operations, value sequences and outputs, and keeps each
 * value's shape in shapes_. Counters hand out operation, value and sequence identifiers in order,
 * and each counter moves on only after every step that can fail has passed. Each building call
 * first fails with BodyInProgress while a body builder is lent out. A repeat goes start_repeat,
 * then the body's builder, then finish_repeat, which appends the Repeat operation. Moving or
 * swapping contents marks any lent builder detached, so finish_repeat then turns it away.
 */
#include "orlim/codegen/graph/compute_graph.hpp"

#include <array>
#include <utility>

#include "graph/builder_routines.hpp"
#include "orlim/codegen/reserve_more.hpp"

namespace orlim::codegen::graph {

// The source's counters go back to 0. Any builder the source lent out is marked detached, because
// the contents it was lent for now belong to this graph.
ComputeGraph::ComputeGraph(ComputeGraph&& other) noexcept
    : inputs_(std::move(other.inputs_)),
      sequences_(std::move(other.sequences_)),
      operations_(std::move(other.operations_)),
      outputs_(std::move(other.outputs_)),
      shapes_(std::move(other.shapes_)),
      next_operation_(std::exchange(other.next_operation_, 0)),
      next_value_(std::exchange(other.next_value_, 0)),
      next_sequence_(std::exchange(other.next_sequence_, 0)) {
  other.note_replaced();
}

// The copy is made first, so if copying throws, this graph stays as it was.
ComputeGraph& ComputeGraph::operator=(const ComputeGraph& other) {
  if (this != &other) {
    ComputeGraph copy(other);  // all or nothing
    swap_contents(copy);
  }
  return *this;
}

// The old contents go into the temporary and are destroyed with it. swap_contents detaches the
// builders lent by either graph.
ComputeGraph& ComputeGraph::operator=(ComputeGraph&& other) noexcept {
  if (this != &other) {
    ComputeGraph taken(std::move(other));
    swap_contents(taken);
  }
  return *this;
}

// Only the lent builder's detached_ flag changes. lent_body_ itself is left as it is.
void ComputeGraph::note_replaced() noexcept {
  if (lent_body_.builder != nullptr) lent_body_.builder->detached_ = true;
}

// Both graphs detach their lent builders, since the contents behind each builder move to the other
// graph. lent_body_ is not swapped.
void ComputeGraph::swap_contents(ComputeGraph& other) noexcept {
  note_replaced();
  other.note_replaced();
  inputs_.swap(other.inputs_);
  sequences_.swap(other.sequences_);
  operations_.swap(other.operations_);
  outputs_.swap(other.outputs_);
  shapes_.swap(other.shapes_);
  std::swap(next_operation_, other.next_operation_);
  std::swap(next_value_, other.next_value_);
  std::swap(next_sequence_, other.next_sequence_);
}

// Every building call checks this first: while a body builder is lent out, the graph's contents
// must not change.
std::expected<void, GraphError> ComputeGraph::no_body_in_progress() const {
  if (lent_body_.builder != nullptr) return std::unexpected(GraphError::BodyInProgress{});
  return {};
}

// The new value takes the current counter. For example, with next_value_ at 5 the input gets value
// 5 and the counter becomes 6. A failure leaves the counter, the inputs and the table unchanged.
std::expected<ValueId, GraphError> ComputeGraph::input(std::string_view name, GraphInputKind kind,
                                                       TensorShape shape) {
  if (auto free = no_body_in_progress(); !free) return std::unexpected(std::move(free).error());
  auto owned = nonempty(name);
  if (!owned) return std::unexpected(std::move(owned).error());
  if (!can_take(next_value_, 1)) return std::unexpected(GraphError::IdentifiersExhausted{});
  const ValueId value{next_value_};
  // What can fail comes first: the record, the room for it, the table's entry.
  GraphInput record{std::move(*owned), kind, value, shape};
  reserve_more(inputs_, 1);
  shapes_.insert(value, std::move(shape));
  inputs_.push_back(std::move(record));
  ++next_value_;
  return value;
}

std::expected<ValueId, GraphError> ComputeGraph::host_input(std::string_view name,
                                                            std::span<const std::uint32_t> shape) {
  return input(name, GraphInputKind::Host, TensorShape(shape));
}

std::expected<ValueId, GraphError> ComputeGraph::parameter(std::string_view name,
                                                           std::span<const std::uint32_t> shape) {
  return input(name, GraphInputKind::Parameter, TensorShape(shape));
}

// The result's shape comes from the inputs' shapes by inference, and an unknown input fails before
// inference runs.
std::expected<ValueId, GraphError> ComputeGraph::gemm(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Gemm{}, inputs);
}

std::expected<ValueId, GraphError> ComputeGraph::add(ValueId left, ValueId right) {
  const std::array inputs{left, right};
  return inferred_result(OperationKind::Add{}, inputs);
}

std::expected<ValueId, GraphError> ComputeGraph::flash_attention(ValueId query, ValueId key,
                                                                 ValueId value) {
  const std::array inputs{query, key, value};
  return inferred_result(OperationKind::FlashAttention{}, inputs);
}

// The shared path of gemm, add and flash_attention: the body check, and then one inferred result
// with the next value identifier.
std::expected<ValueId, GraphError> ComputeGraph::inferred_result(const OperationKind& kind,
                                                                 IdentifierList<ValueId> inputs) {
  if (auto free = no_body_in_progress(); !free) return std::unexpected(std::move(free).error());
  return append_inferred_operation(operations_, shapes_, next_operation_, next_value_, kind,
                                   inputs);
}

// Here the caller supplies the result shapes. The results take consecutive value identifiers, one
// per shape, in order.
std::expected<std::vector<ValueId>, GraphError> ComputeGraph::operation(
    OperationKind kind, IdentifierList<ValueId> inputs, std::vector<TensorShape> result_shapes) {
  if (auto free = no_body_in_progress(); !free) return std::unexpected(std::move(free).error());
  return append_operation(operations_, shapes_, next_operation_, next_value_, std::move(kind),
                          inputs, std::move(result_shapes));
}

// An unknown value fails the call and leaves the old list in place.
std::expected<void, GraphError> ComputeGraph::set_outputs(IdentifierList<ValueId> outputs) {
  if (auto free = no_body_in_progress(); !free) return free;
  if (auto valid = validate_inputs(shapes_, outputs); !valid) return valid;
  // A new list: `outputs` may be a view of the current one.
  outputs_ = std::vector<ValueId>(outputs.begin(), outputs.end());
  return {};
}

// Every value must share the first value's shape. An empty list is accepted. The counter moves
// only after the sequence is stored.
std::expected<ValueSequenceId, GraphError> ComputeGraph::value_sequence(
    std::string_view name, IdentifierList<ValueId> values) {
  if (auto free = no_body_in_progress(); !free) return std::unexpected(std::move(free).error());
  auto owned = nonempty(name);
  if (!owned) return std::unexpected(std::move(owned).error());
  if (auto valid = validate_inputs(shapes_, values); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  if (!values.empty()) {
    // The lookup finds the value, since validate_inputs has just checked every entry.
    const TensorShape& first = *shapes_.find(values.front());
    for (std::size_t entry = 1; entry < values.size(); ++entry) {
      if (*shapes_.find(values[entry]) != first) {
        // The error carries the position of the first mismatch. For example, with values a, b, c
        // where only c differs, the error is SequenceShape{2}.
        return std::unexpected(GraphError::SequenceShape{entry});
      }
    }
  }
  if (!can_take(next_sequence_, 1)) return std::unexpected(GraphError::IdentifiersExhausted{});
  const ValueSequenceId id{next_sequence_};
  sequences_.push_back(
      ValueSequence{id, std::move(*owned), std::vector<ValueId>(values.begin(), values.end())});
  ++next_sequence_;
  return id;
}

// Checks the repeat and picks out the body's argument identifiers without taking them, so a
// failure here uses no identifiers.
auto ComputeGraph::start_repeat(std::uint32_t count, std::span<const ValueId> carried,
                                std::span<const ValueId> invariants,
                                std::span<const ValueSequenceId> iterated)
    -> std::expected<RepeatStart, GraphError> {
  if (auto free = no_body_in_progress(); !free) return std::unexpected(std::move(free).error());
  if (count == 0) return std::unexpected(GraphError::EmptyRepeat{});
  if (auto valid = validate_inputs(shapes_, carried); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  if (auto valid = validate_inputs(shapes_, invariants); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  for (const ValueSequenceId id : iterated) {
    // Each iterated sequence must exist and hold at least `count` values, one for each iteration.
    if (id.index() >= sequences_.size()) return std::unexpected(GraphError::UnknownSequence{id});
    const std::size_t available = sequences_[id.index()].values.size();
    if (available < count) {
      return std::unexpected(GraphError::ShortSequence{id, available, count});
    }
  }
  // The body's arguments: repeat takes them once the body's builder is made.
  auto arguments = next_values(next_value_, carried.size() + invariants.size() + iterated.size());
  if (!arguments) return std::unexpected(std::move(arguments).error());

  RepeatStart start;
  start.argument_shapes.reserve(arguments->size());
  for (const ValueId value : carried) start.argument_shapes.push_back(*shapes_.find(value));
  for (const ValueId value : invariants) start.argument_shapes.push_back(*shapes_.find(value));
  for (const ValueSequenceId id : iterated) {
    // An iterated argument takes the shape of its sequence's first value, which value_sequence
    // made common to all its entries.
    start.argument_shapes.push_back(*shapes_.find(sequences_[id.index()].values.front()));
  }
  const auto split_invariant = static_cast<std::ptrdiff_t>(carried.size());
  const auto split_iterated = split_invariant + static_cast<std::ptrdiff_t>(invariants.size());
  start.repeat_arguments.carried.assign(arguments->begin(), arguments->begin() + split_invariant);
  start.repeat_arguments.invariants.assign(arguments->begin() + split_invariant,
                                           arguments->begin() + split_iterated);
  start.repeat_arguments.iterated.assign(arguments->begin() + split_iterated, arguments->end());
  start.arguments = std::move(*arguments);
  start.count = count;
  start.carried.assign(carried.begin(), carried.end());
  start.invariants.assign(invariants.begin(), invariants.end());
  start.iterated.assign(iterated.begin(), iterated.end());
  return start;
}

// Appends the Repeat operation for a finished body. A detached body, a wrong yield count, or a
// yield whose shape in the body differs from its carried value's starting shape each fails before
// the body is consumed.
std::expected<std::vector<ValueId>, GraphError> ComputeGraph::finish_repeat(
    RepeatStart start, RegionBuilder& body, std::span<const ValueId> yields) {
  if (body.detached_) return std::unexpected(GraphError::BodyInProgress{});
  const std::size_t carried = start.carried.size();
  if (yields.size() != carried) {
    return std::unexpected(GraphError::YieldArity{carried, yields.size()});
  }
  // The carried values' shapes as the repeat started: the shapes its results take.
  std::vector<TensorShape> result_shapes(
      start.argument_shapes.begin(),
      start.argument_shapes.begin() + static_cast<std::ptrdiff_t>(carried));
  for (std::size_t index = 0; index < yields.size(); ++index) {
    const TensorShape* found = body.value_shapes().find(yields[index]);
    if (found == nullptr || *found != result_shapes[index]) {
      return std::unexpected(GraphError::YieldShape{index});
    }
  }
  // The builder is consumed here, and its region moves into the Repeat kind.
  auto region = std::move(body).finish(yields);
  if (!region) return std::unexpected(std::move(region).error());

  // The operation's inputs are the carried values followed by the invariants. The iterated
  // sequences travel inside the kind by identifier.
  std::vector<ValueId> inputs = std::move(start.carried);
  inputs.insert(inputs.end(), start.invariants.begin(), start.invariants.end());
  OperationKind kind = Repeat{start.count, carried, start.invariants.size(),
                              std::move(start.iterated), std::move(*region)};
  return operation(std::move(kind), inputs, std::move(result_shapes));
}

// Returns a copy of the shape, or nullopt when the value is not in this graph's table.
std::optional<TensorShape> ComputeGraph::value_shape(ValueId value) const {
  const TensorShape* found = shapes_.find(value);
  if (found == nullptr) return std::nullopt;
  return *found;
}

}  // namespace orlim::codegen::graph
