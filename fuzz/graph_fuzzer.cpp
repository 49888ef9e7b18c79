// Fuzzes graph building. The input becomes a sequence of builder calls on one
// ComputeGraph (inputs of odd shapes, the computing operations, the generic
// operation with any kind and arity, value sequences, outputs and repeats whose
// bodies are built from the input too), naming unknown values, body values
// outside their body and shapes that do not fit. Between calls it moves,
// copies and swaps that graph with a second one it keeps, and goes on building
// on whichever of the two the input picks. After every call it checks what a
// caller relies on and traps on the first violation:
// - a rejected call fails with the error of its first failing check and leaves
//   the graph as it was; a repeat whose body was built leaves its value and
//   operation counters where the body left them;
// - identifiers only grow, and each call takes exactly the next ones;
// - every operation reads only values known when it was added: graph values at
//   the top level, the body's own values in a body;
// - inferred result shapes are what infer_shape gives;
// - value_shapes() has exactly the keys of values(), and a body's shape map
//   exactly its arguments and results;
// - a moved-to graph equals the graph before the move and a moved-from one a
//   new graph, and building on it starts over as on a new graph; a copy equals
//   its original; a self-move or self-copy changes nothing; a call on one
//   graph leaves the other as it was;
// - once a body's callback assigns the graph or moves it away, every later
//   body call and the repeat itself fail with BodyInProgress, and both graphs
//   stay exactly as the replacement left them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "byte_reader.hpp"
#include "fuzz_target.hpp"
#include "graph_from_bytes.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/graph/shape_inference.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace {

using orlim::codegen::graph::ComputeGraph;
using orlim::codegen::graph::GraphError;
using orlim::codegen::graph::GraphInput;
using orlim::codegen::graph::GraphInputKind;
using orlim::codegen::graph::infer_shape;
using orlim::codegen::graph::Operation;
using orlim::codegen::graph::OperationId;
using orlim::codegen::graph::OperationKind;
using orlim::codegen::graph::Region;
using orlim::codegen::graph::RegionBuilder;
using orlim::codegen::graph::Repeat;
using orlim::codegen::graph::RepeatArguments;
using orlim::codegen::graph::ShapeLookup;
using orlim::codegen::graph::TensorShape;
using orlim::codegen::graph::ValueId;
using orlim::codegen::graph::ValueSequence;
using orlim::codegen::graph::ValueSequenceId;
using orlim::fuzz::ByteReader;
using orlim::fuzz::GraphChoices;
using orlim::fuzz::kMaxArity;
using orlim::fuzz::kMaxName;
using orlim::fuzz::kMaxSequenceLength;

using Values = std::vector<ValueId>;
using Shapes = std::map<ValueId, TensorShape>;
using Results = std::expected<Values, GraphError>;

// Bounds that keep one input's run short (the others are in graph_from_bytes.hpp).
constexpr std::size_t kMaxCalls = 64;
constexpr std::size_t kMaxBodyCalls = 8;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

template <class ValueSet>
bool contains_all(const ValueSet& values, std::span<const ValueId> wanted) {
  return std::ranges::all_of(wanted, [&](ValueId value) { return values.contains(value); });
}

template <class ValueSet>
std::optional<ValueId> first_unknown(const ValueSet& values, std::span<const ValueId> inputs) {
  for (const ValueId input : inputs) {
    if (!values.contains(input)) return input;
  }
  return std::nullopt;
}

template <class Shapes, class ValueSet>
bool keys_are(const Shapes& shapes, const ValueSet& values) {
  return std::ranges::equal(shapes, values, {}, [](const auto& entry) { return entry.first; });
}

template <class T>
bool is_prefix(std::span<const T> prefix, std::span<const T> whole) {
  return prefix.size() <= whole.size() && std::ranges::equal(prefix, whole.first(prefix.size()));
}

// The element count with 64-bit saturation, computed apart from TensorShape.
std::uint64_t expected_elements(const TensorShape& shape) {
  if (std::ranges::find(shape.dimensions, 0U) != shape.dimensions.end()) return 0;
  std::uint64_t product = 1;
  for (const std::uint32_t dimension : shape.dimensions) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    product = product > max / dimension ? max : product * dimension;
  }
  return product;
}

void check_error(const GraphError& error) { require(!to_string(error).empty()); }

void check_shape(const TensorShape& shape) {
  require(shape.elements() == expected_elements(shape));
  require(!to_string(shape).empty());
}

// What a call that adds an operation may change: the graph's or a body's
// operations, values and shapes, and the graph's two identifier counters.
struct Scope {
  std::vector<Operation> operations;
  std::set<ValueId> values;
  Shapes shapes;
  std::uint32_t next_operation = 0;
  std::uint32_t next_value = 0;
  friend bool operator==(const Scope&, const Scope&) = default;
};

// The operations, values and shapes of the graph or of a body (`scope`), with
// the counters of the graph, which a body shares.
template <class Builder>
Scope scope_of(const Builder& scope, const ComputeGraph& graph) {
  const auto operations = scope.operations();
  const auto values = scope.values();
  return Scope{{operations.begin(), operations.end()},
               {values.begin(), values.end()},
               scope.value_shapes().to_map(),
               graph.next_operation(),
               graph.next_value()};
}

Scope scope_of(const ComputeGraph& graph) { return scope_of(graph, graph); }

// The result shapes a call that adds an operation must give, or its error: the
// first input outside the scope, then for an inferred kind the shape error.
std::expected<std::vector<TensorShape>, GraphError> predict(const Scope& before,
                                                            const OperationKind* inferred,
                                                            std::span<const ValueId> inputs,
                                                            std::vector<TensorShape> shapes) {
  if (const auto unknown = first_unknown(before.values, inputs)) {
    return std::unexpected(GraphError::UnknownValue{*unknown});
  }
  if (inferred == nullptr) return shapes;
  auto shape = infer_shape(*inferred, inputs, before.shapes);
  if (!shape) return std::unexpected(std::move(shape).error());
  return std::vector<TensorShape>{std::move(*shape)};
}

// A call that adds one operation: it fails with the predicted error and
// changes nothing, or appends the operation with the next identifiers and
// records exactly its results.
void check_added(const Scope& before, const Scope& after, const OperationKind& kind,
                 std::span<const ValueId> inputs,
                 const std::expected<std::vector<TensorShape>, GraphError>& predicted,
                 const Results& got) {
  if (!predicted) {
    require(!got && got.error() == predicted.error() && after == before);
    check_error(got.error());
    return;
  }
  require(got.has_value() && got->size() == predicted->size());
  Scope expected = before;
  ++expected.next_operation;
  for (std::size_t i = 0; i < got->size(); ++i) {
    const ValueId result{expected.next_value++};
    require((*got)[i] == result);
    expected.values.insert(result);
    expected.shapes.emplace(result, (*predicted)[i]);
    check_shape((*predicted)[i]);
  }
  expected.operations.push_back(Operation{OperationId{before.next_operation},
                                          Values(inputs.begin(), inputs.end()), *got, kind});
  require(after == expected);
}

Results as_results(const std::expected<ValueId, GraphError>& got) {
  if (!got) return std::unexpected(got.error());
  return Values{*got};
}

// The graph apart from the operations, values and counters that an added
// operation changes.
bool same_rest(const ComputeGraph& a, const ComputeGraph& b) {
  return std::ranges::equal(a.inputs(), b.inputs()) &&
         std::ranges::equal(a.sequences(), b.sequences()) &&
         std::ranges::equal(a.outputs(), b.outputs()) && a.next_sequence() == b.next_sequence();
}

// The graph apart from its value and operation counters.
bool same_contents(const ComputeGraph& a, const ComputeGraph& b) {
  return same_rest(a, b) && std::ranges::equal(a.operations(), b.operations()) &&
         a.values() == b.values() && a.value_shapes() == b.value_shapes();
}

// What the fuzzer knows of a graph that the graph does not tell: which of its
// operations it added with an inferred shape and which by repeat. It goes
// wherever the graph's contents go.
struct Model {
  std::set<std::uint32_t> inferred;
  std::set<std::uint32_t> repeats;
};

// A new graph and everything it reads as, each through its own accessor.
void require_new(const ComputeGraph& graph) {
  require(graph == ComputeGraph{} && graph.next_value() == 0 && graph.next_operation() == 0 &&
          graph.next_sequence() == 0 && graph.inputs().empty() && graph.sequences().empty() &&
          graph.operations().empty() && graph.outputs().empty());
  require(graph.values().empty() && graph.values().size() == 0 &&
          graph.values().begin() == graph.values().end() && graph.value_shapes().empty() &&
          graph.value_shapes().size() == 0 &&
          graph.value_shapes().begin() == graph.value_shapes().end() &&
          graph.value_shapes().to_map().empty() && !graph.value_shape(ValueId{0}).has_value());
}

// Everything the fuzzer learned while a repeat's body was built.
struct BodyRecord {
  bool built = false;
  std::optional<GraphError> error;  // returned by the callback
  Values yields;
  Values arguments;
  Scope scope;  // the body as the callback left it
  // Both graphs as the callback's last replacement of the graph left them.
  std::optional<ComputeGraph> replaced;
  std::optional<ComputeGraph> other_after_replacement;
};

class GraphFuzzer {
 public:
  explicit GraphFuzzer(ByteReader& in) : in_(in) {}

  void run() {
    for (std::size_t call = 0; call < kMaxCalls && !in_.empty(); ++call) {
      const std::size_t choice = in_.in_range<std::size_t>(0, 11);
      if (choice == 11) {
        move_or_copy();
      } else {
        const std::array counters{graph_.next_value(), graph_.next_operation(),
                                  graph_.next_sequence()};
        const ComputeGraph other = other_;
        traded_in_body_ = false;
        step(choice);
        // A body's callback may have traded the two graphs' contents.
        require(traded_in_body_ ||
                (graph_.next_value() >= counters[0] && graph_.next_operation() >= counters[1] &&
                 graph_.next_sequence() >= counters[2] && other_ == other));
      }
      verify_graph(graph_, model_);
      verify_graph(other_, other_model_);
    }
  }

 private:
  // One builder call on graph_.
  void step(std::size_t choice) {
    switch (choice) {
      case 0:
        return call_input(GraphInputKind::Host);
      case 1:
        return call_input(GraphInputKind::Parameter);
      case 2:
        return call_input(in_.boolean() ? GraphInputKind::Host : GraphInputKind::Parameter);
      case 3:
        return call_inferred(OperationKind::Gemm{}, 2);
      case 4:
        return call_inferred(OperationKind::Add{}, 2);
      case 5:
        return call_inferred(OperationKind::FlashAttention{}, 3);
      case 6: {
        const OperationKind kind = choose_.kind();
        return call_inferred(kind, in_.in_range<std::size_t>(0, kMaxArity));
      }
      case 7:
        return call_operation();
      case 8:
        return call_value_sequence();
      case 9:
        return call_set_outputs();
      default:
        return call_repeat();
    }
  }

  // --- graph-level calls ---

  void call_input(GraphInputKind kind) {
    const std::string name = in_.text(kMaxName);
    const TensorShape shape = choose_.shape(graph_.value_shapes());
    const ComputeGraph before = graph_;
    const auto got = kind == GraphInputKind::Host && in_.boolean()
                         ? graph_.host_input(name, shape.dimensions)
                     : kind == GraphInputKind::Parameter && in_.boolean()
                         ? graph_.parameter(name, shape.dimensions)
                         : graph_.input(name, kind, shape);
    if (name.empty()) {
      require(!got && got.error() == GraphError{GraphError::EmptyName{}} && graph_ == before);
      return;
    }
    const ValueId value{before.next_value()};
    require(got.has_value() && *got == value);
    require(graph_.next_value() == before.next_value() + 1U &&
            graph_.next_operation() == before.next_operation());
    require(graph_.inputs().size() == before.inputs().size() + 1 &&
            is_prefix(before.inputs(), graph_.inputs()) &&
            graph_.inputs().back() == GraphInput{name, kind, value, shape});
    Shapes shapes = before.value_shapes().to_map();
    shapes.emplace(value, shape);
    require(graph_.value_shapes() == shapes);
    require(std::ranges::equal(graph_.operations(), before.operations()) &&
            std::ranges::equal(graph_.sequences(), before.sequences()) &&
            std::ranges::equal(graph_.outputs(), before.outputs()));
    check_shape(shape);
    choose_.hand_out(std::span(&value, 1));
  }

  void call_inferred(const OperationKind& kind, std::size_t arity) {
    Values inputs;
    for (std::size_t i = 0; i < arity; ++i) inputs.push_back(choose_.value(graph_.values()));
    const ComputeGraph before = graph_;
    const Scope scope = scope_of(graph_);
    const auto got = kind.is<OperationKind::Gemm>() && arity == 2 && in_.boolean()
                         ? graph_.gemm(inputs[0], inputs[1])
                     : kind.is<OperationKind::Add>() && arity == 2 && in_.boolean()
                         ? graph_.add(inputs[0], inputs[1])
                     : kind.is<OperationKind::FlashAttention>() && arity == 3 && in_.boolean()
                         ? graph_.flash_attention(inputs[0], inputs[1], inputs[2])
                         : graph_.inferred_result(kind, inputs);
    check_added(scope, scope_of(graph_), kind, inputs, predict(scope, &kind, inputs, {}),
                as_results(got));
    require(got ? same_rest(graph_, before) : graph_ == before);
    if (got) {
      model_.inferred.insert(graph_.operations().back().id.number);
      choose_.hand_out(std::span(&*got, 1));
    }
  }

  void call_operation() {
    const OperationKind kind = choose_.kind();
    const Values inputs = choose_.values(graph_.values(), kMaxArity);
    const std::vector<TensorShape> shapes = choose_.shapes(graph_.value_shapes());
    const ComputeGraph before = graph_;
    const Scope scope = scope_of(graph_);
    const auto got = graph_.operation(kind, inputs, shapes);
    check_added(scope, scope_of(graph_), kind, inputs, predict(scope, nullptr, inputs, shapes),
                got);
    require(got ? same_rest(graph_, before) : graph_ == before);
    if (got) choose_.hand_out(*got);
  }

  void call_value_sequence() {
    const std::string name = in_.text(kMaxName);
    const Values values = choose_.values(graph_.values(), kMaxSequenceLength);
    const ComputeGraph before = graph_;
    const auto got = graph_.value_sequence(name, values);

    std::optional<GraphError> expected;
    if (name.empty()) {
      expected = GraphError::EmptyName{};
    } else if (const auto unknown = first_unknown(before.values(), values)) {
      expected = GraphError::UnknownValue{*unknown};
    } else {
      for (std::size_t entry = 1; entry < values.size() && !expected; ++entry) {
        if (*before.value_shape(values[entry]) != *before.value_shape(values[0])) {
          expected = GraphError::SequenceShape{entry};
        }
      }
    }
    if (expected) {
      require(!got && got.error() == *expected && graph_ == before);
      check_error(got.error());
      return;
    }
    const ValueSequenceId id{before.next_sequence()};
    require(got.has_value() && *got == id && graph_.next_sequence() == id.number + 1U);
    require(graph_.sequences().size() == before.sequences().size() + 1 &&
            is_prefix(before.sequences(), graph_.sequences()) &&
            graph_.sequences().back() == ValueSequence{id, name, values});
    require(scope_of(graph_) == scope_of(before) &&
            std::ranges::equal(graph_.inputs(), before.inputs()) &&
            std::ranges::equal(graph_.outputs(), before.outputs()));
  }

  void call_set_outputs() {
    const Values outputs = choose_.values(graph_.values(), kMaxArity);
    const ComputeGraph before = graph_;
    const auto got = graph_.set_outputs(outputs);
    if (const auto unknown = first_unknown(before.values(), outputs)) {
      require(!got && got.error() == GraphError{GraphError::UnknownValue{*unknown}} &&
              graph_ == before);
      return;
    }
    require(got.has_value() && std::ranges::equal(graph_.outputs(), outputs));
    require(scope_of(graph_) == scope_of(before) &&
            std::ranges::equal(graph_.inputs(), before.inputs()) &&
            std::ranges::equal(graph_.sequences(), before.sequences()) &&
            graph_.next_sequence() == before.next_sequence());
  }

  // --- repeat ---

  void call_repeat() {
    const std::uint32_t count = choose_.count();
    const Values carried = choose_.values(graph_.values(), kMaxArity);
    const Values invariants = choose_.values(graph_.values(), kMaxArity);
    std::vector<ValueSequenceId> iterated(in_.in_range<std::size_t>(0, 3));
    for (ValueSequenceId& sequence : iterated) sequence = choose_.sequence();

    const ComputeGraph before = graph_;
    BodyRecord record;
    const auto got = graph_.repeat(
        count, carried, invariants, iterated,
        [&](RegionBuilder& body, const RepeatArguments& arguments) -> Results {
          return build_body(before, carried, invariants, iterated, body, arguments, record);
        });

    if (const auto error = start_error(before, count, carried, invariants, iterated)) {
      require(!record.built && !got && got.error() == *error && graph_ == before);
      check_error(got.error());
      return;
    }
    require(record.built);
    if (record.replaced) {
      // The callback's own error, else BodyInProgress, whatever the yields.
      require(!got && got.error() == record.error.value_or(GraphError::BodyInProgress{}));
      require(graph_ == *record.replaced && other_ == *record.other_after_replacement);
      check_error(got.error());
      return;
    }
    // The identifiers the body took stay taken whatever happens next.
    const std::optional<GraphError> error =
        record.error ? record.error : yield_error(before, carried, record);
    if (error) {
      require(!got && got.error() == *error && same_contents(graph_, before));
      require(graph_.next_value() == record.scope.next_value &&
              graph_.next_operation() == record.scope.next_operation);
      check_error(got.error());
      return;
    }

    Scope expected = scope_of(before);
    expected.next_operation = record.scope.next_operation + 1U;
    expected.next_value = record.scope.next_value;
    Values results;
    for (const ValueId value : carried) {
      const ValueId result{expected.next_value++};
      results.push_back(result);
      expected.values.insert(result);
      expected.shapes.emplace(result, *before.value_shape(value));
    }
    Values inputs = carried;
    inputs.insert(inputs.end(), invariants.begin(), invariants.end());
    Region region{record.arguments, record.scope.operations, record.yields, record.scope.shapes};
    expected.operations.push_back(
        Operation{OperationId{record.scope.next_operation}, inputs, results,
                  Repeat{count, carried.size(), invariants.size(), iterated, std::move(region)}});
    require(got.has_value() && *got == results);
    require(scope_of(graph_) == expected && same_rest(graph_, before));
    model_.repeats.insert(record.scope.next_operation);
    choose_.hand_out(results);
  }

  // The error of a repeat's checks before its body is built, if any.
  static std::optional<GraphError> start_error(const ComputeGraph& before, std::uint32_t count,
                                               std::span<const ValueId> carried,
                                               std::span<const ValueId> invariants,
                                               std::span<const ValueSequenceId> iterated) {
    if (count == 0) return GraphError::EmptyRepeat{};
    for (const auto values : {carried, invariants}) {
      if (const auto unknown = first_unknown(before.values(), values)) {
        return GraphError::UnknownValue{*unknown};
      }
    }
    for (const ValueSequenceId id : iterated) {
      if (id.index() >= before.sequences().size()) return GraphError::UnknownSequence{id};
      const std::size_t available = before.sequences()[id.index()].values.size();
      if (available < count) return GraphError::ShortSequence{id, available, count};
    }
    return std::nullopt;
  }

  // The error of the yield checks once the body is built, if any.
  static std::optional<GraphError> yield_error(const ComputeGraph& before,
                                               std::span<const ValueId> carried,
                                               const BodyRecord& record) {
    if (record.yields.size() != carried.size()) {
      return GraphError::YieldArity{carried.size(), record.yields.size()};
    }
    for (std::size_t index = 0; index < carried.size(); ++index) {
      const auto found = record.scope.shapes.find(record.yields[index]);
      if (found == record.scope.shapes.end() ||
          found->second != *before.value_shape(carried[index])) {
        return GraphError::YieldShape{index};
      }
    }
    return std::nullopt;
  }

  // The body callback: checks what the repeat hands it, makes up to
  // kMaxBodyCalls body calls, then returns an error or the yields.
  Results build_body(const ComputeGraph& before, std::span<const ValueId> carried,
                     std::span<const ValueId> invariants, std::span<const ValueSequenceId> iterated,
                     RegionBuilder& body, const RepeatArguments& arguments, BodyRecord& record) {
    require(!record.built);
    record.built = true;
    check_arguments(before, carried, invariants, iterated, body, arguments);
    record.arguments.assign(body.arguments().begin(), body.arguments().end());
    choose_.hand_out(record.arguments);
    check_graph_calls_refused();

    std::optional<GraphError> last_error;
    const std::size_t calls = in_.in_range<std::size_t>(0, kMaxBodyCalls);
    for (std::size_t call = 0; call < calls; ++call) {
      const int action = in_.in_range(0, 8);
      if (action == 8) {
        trade_during_body(record);
        continue;
      }
      if (action == 0) {
        // A callback may give up with any error, which repeat returns unchanged.
        record.error = last_error ? *last_error : GraphError{GraphError::EmptyName{}};
        record.scope = scope_of(body, graph_);
        return std::unexpected(*record.error);
      }
      const Results got = body_call(body, record.replaced.has_value());
      require(record.replaced
                  ? graph_ == *record.replaced && other_ == *record.other_after_replacement
                  : same_contents(graph_, before));
      require(std::ranges::equal(body.arguments(), record.arguments));
      if (!got) last_error = got.error();
    }
    record.yields = choose_.yields(body, before, carried);
    record.scope = scope_of(body, graph_);
    return record.yields;
  }

  // Every builder call on the graph, with arguments that would be accepted
  // outside the body where the graph allows it, is refused while the body is
  // built; the inner repeat's callback is never called.
  void check_graph_calls_refused() {
    const ComputeGraph during = graph_;
    const Values some = graph_.values().empty() ? Values{} : Values{*graph_.values().begin()};
    const auto refused = [&](const auto& got) {
      require(!got && got.error() == GraphError{GraphError::BodyInProgress{}} && graph_ == during &&
              graph_.next_value() == during.next_value() &&
              graph_.next_operation() == during.next_operation());
      check_error(got.error());
    };
    refused(graph_.host_input("h", {1}));
    refused(graph_.parameter("p", {1}));
    refused(graph_.input("i", GraphInputKind::Host, TensorShape{}));
    refused(graph_.inferred_result(OperationKind::Gelu{}, some));
    refused(graph_.operation(OperationKind::Gelu{}, some, {}));
    refused(graph_.set_outputs(some));
    refused(graph_.value_sequence("s", some));
    refused(graph_.repeat(1, some, {}, {}, [](RegionBuilder&, const RepeatArguments&) -> Results {
      __builtin_trap();
    }));
    if (!some.empty()) {
      refused(graph_.gemm(some[0], some[0]));
      refused(graph_.add(some[0], some[0]));
      refused(graph_.flash_attention(some[0], some[0], some[0]));
    }
  }

  void check_arguments(const ComputeGraph& before, std::span<const ValueId> carried,
                       std::span<const ValueId> invariants,
                       std::span<const ValueSequenceId> iterated, const RegionBuilder& body,
                       const RepeatArguments& arguments) {
    require(arguments.carried.size() == carried.size() &&
            arguments.invariants.size() == invariants.size() &&
            arguments.iterated.size() == iterated.size());
    // The arguments are the next values, carried then invariant then iterated.
    Values expected;
    Shapes shapes;
    std::uint32_t next = before.next_value();
    const auto take = [&](const TensorShape& shape) {
      const ValueId value{next++};
      expected.push_back(value);
      shapes.emplace(value, shape);
    };
    for (const ValueId value : carried) take(*before.value_shape(value));
    for (const ValueId value : invariants) take(*before.value_shape(value));
    for (const ValueSequenceId id : iterated) {
      take(*before.value_shape(before.sequences()[id.index()].values.front()));
    }
    Values grouped = arguments.carried;
    grouped.insert(grouped.end(), arguments.invariants.begin(), arguments.invariants.end());
    grouped.insert(grouped.end(), arguments.iterated.begin(), arguments.iterated.end());
    require(grouped == expected && std::ranges::equal(body.arguments(), expected));
    require(body.value_shapes() == shapes && keys_are(shapes, body.values()) &&
            body.operations().empty());
    require(graph_.next_value() == next && graph_.next_operation() == before.next_operation() &&
            same_contents(graph_, before));
  }

  // One call of the body's builder, checked like the graph's own; a detached
  // body's calls fail with BodyInProgress and change nothing.
  Results body_call(RegionBuilder& body, bool detached) {
    const Scope before = scope_of(body, graph_);
    const auto predicted = [&](const OperationKind* inferred, std::span<const ValueId> inputs,
                               std::vector<TensorShape> shapes) {
      if (detached) {
        return std::expected<std::vector<TensorShape>, GraphError>(
            std::unexpected(GraphError::BodyInProgress{}));
      }
      return predict(before, inferred, inputs, std::move(shapes));
    };
    Results got;
    switch (in_.in_range(0, 2)) {
      case 0: {
        const Values inputs{choose_.value(body.values()), choose_.value(body.values())};
        const OperationKind kind = OperationKind::Gemm{};
        got = as_results(body.gemm(inputs[0], inputs[1]));
        check_added(before, scope_of(body, graph_), kind, inputs, predicted(&kind, inputs, {}),
                    got);
        if (got) model_.inferred.insert(body.operations().back().id.number);
        break;
      }
      case 1: {
        const OperationKind kind = choose_.kind();
        const Values inputs = choose_.values(body.values(), kMaxArity);
        got = as_results(body.inferred_result(kind, inputs));
        check_added(before, scope_of(body, graph_), kind, inputs, predicted(&kind, inputs, {}),
                    got);
        if (got) model_.inferred.insert(body.operations().back().id.number);
        break;
      }
      default: {
        const OperationKind kind = choose_.kind();
        const Values inputs = choose_.values(body.values(), kMaxArity);
        const std::vector<TensorShape> shapes = choose_.shapes(body.value_shapes());
        got = body.operation(kind, inputs, shapes);
        check_added(before, scope_of(body, graph_), kind, inputs,
                    predicted(nullptr, inputs, shapes), got);
        break;
      }
    }
    if (got) choose_.hand_out(*got);
    return got;
  }

  // --- moves and copies ---

  // A move, copy or swap of move_or_copy made from inside a body's callback.
  // Once graph_'s contents have been replaced the body is detached; from then
  // on both graphs must stay as the trades left them. graph_ refuses builder
  // calls throughout, whatever it holds.
  void trade_during_body(BodyRecord& record) {
    if (move_or_copy() || record.replaced) {
      record.replaced = graph_;
      record.other_after_replacement = other_;
    }
    traded_in_body_ = true;
    check_graph_calls_refused();
  }

  // Moves, copies or swaps graph_ and other_, or moves or copies graph_ onto
  // itself, checking both graphs after each assignment; each model follows
  // its graph's contents, and a moved-from graph's starts over. Returns
  // whether graph_'s contents were replaced (assigned or moved away).
  bool move_or_copy() {
    const ComputeGraph before = graph_;
    const ComputeGraph other_before = other_;
    switch (in_.in_range(0, 4)) {
      case 0: {
        // Moved into a new graph, then over other_.
        ComputeGraph moved(std::move(graph_));
        require(moved == before);
        require_new(graph_);
        other_ = std::move(moved);
        require(other_ == before);
        require_new(moved);
        other_model_ = std::exchange(model_, Model{});
        return true;
      }
      case 1:
        graph_ = std::move(other_);
        require(graph_ == other_before);
        require_new(other_);
        model_ = std::exchange(other_model_, Model{});
        return true;
      case 2: {
        // Copied into a new graph, then over other_, and back over graph_:
        // equal contents, assigned all the same.
        const ComputeGraph copy(graph_);
        require(copy == before && graph_ == before);
        other_ = copy;
        require(other_ == before && copy == before && graph_ == before);
        graph_ = other_;
        require(graph_ == before && other_ == before);
        other_model_ = model_;
        return true;
      }
      case 3: {
        // A swap through a third graph: every graph is moved from and to.
        ComputeGraph held(std::move(graph_));
        require_new(graph_);
        graph_ = std::move(other_);
        require_new(other_);
        other_ = std::move(held);
        require_new(held);
        require(graph_ == other_before && other_ == before);
        std::swap(model_, other_model_);
        return true;
      }
      default: {
        // Self-moves and self-copies replace nothing.
        ComputeGraph& same = graph_;  // named apart, so no compiler sees a self-move
        graph_ = std::move(same);
        require(graph_ == before);
        graph_ = same;
        require(graph_ == before && other_ == other_before);
        return false;
      }
    }
  }

  // --- the whole graph ---

  static void verify_graph(const ComputeGraph& graph, const Model& model) {
    const auto values = graph.values();
    require(keys_are(graph.value_shapes(), values) &&
            static_cast<std::size_t>(std::distance(values.begin(), values.end())) == values.size());
    require(std::ranges::all_of(values,
                                [&](ValueId value) { return value.number < graph.next_value(); }));
    require(graph.next_sequence() == graph.sequences().size());
    for (std::size_t i = 0; i < graph.sequences().size(); ++i) {
      const ValueSequence& sequence = graph.sequences()[i];
      require(sequence.id.number == i && !sequence.name.empty() &&
              contains_all(values, sequence.values));
    }
    for (const GraphInput& input : graph.inputs()) {
      require(!input.name.empty() && graph.value_shape(input.value) == input.shape);
    }
    require(contains_all(values, graph.outputs()));
    std::optional<std::uint32_t> previous;
    for (const Operation& operation : graph.operations()) {
      require(operation.id.number < graph.next_operation() &&
              (!previous || *previous < operation.id.number));
      previous = operation.id.number;
      require(contains_all(values, operation.inputs) && contains_all(values, operation.results));
      verify_results(operation, graph.value_shapes(), model);
      if (model.repeats.contains(operation.id.number)) verify_region(graph, operation, model);
    }
  }

  // Results are consecutive, made after the inputs, and an inferred result has
  // the shape infer_shape gives.
  static void verify_results(const Operation& operation, ShapeLookup shapes, const Model& model) {
    for (std::size_t i = 0; i < operation.results.size(); ++i) {
      require(operation.results[i].number == operation.results[0].number + i);
    }
    if (!operation.results.empty()) {
      require(std::ranges::all_of(operation.inputs,
                                  [&](ValueId input) { return input < operation.results[0]; }));
    }
    if (model.inferred.contains(operation.id.number)) {
      const auto shape = infer_shape(operation.kind, operation.inputs, shapes);
      require(operation.results.size() == 1 && shape.has_value() &&
              *shapes.find(operation.results[0]) == *shape);
    }
  }

  // A repeat's body reads only its own values, in order, and yields one value
  // of each carried value's shape; none of its values is a graph value.
  static void verify_region(const ComputeGraph& graph, const Operation& operation,
                            const Model& model) {
    const Repeat& repeat = *operation.kind.repeat();
    const Region& body = repeat.body;
    require(repeat.count >= 1 &&
            operation.inputs.size() == repeat.carried_inputs + repeat.invariant_inputs &&
            operation.results.size() == repeat.carried_inputs &&
            body.arguments.size() == operation.inputs.size() + repeat.iterated_inputs.size());
    for (const ValueSequenceId id : repeat.iterated_inputs) {
      require(id.index() < graph.sequences().size() &&
              graph.sequences()[id.index()].values.size() >= repeat.count);
    }
    std::set<ValueId> known(body.arguments.begin(), body.arguments.end());
    require(known.size() == body.arguments.size());
    for (const Operation& inner : body.operations) {
      require(inner.id.number < operation.id.number && contains_all(known, inner.inputs));
      for (const ValueId result : inner.results) require(known.insert(result).second);
      verify_results(inner, body.value_shapes, model);
    }
    require(keys_are(body.value_shapes, known));
    require(
        std::ranges::none_of(known, [&](ValueId value) { return graph.values().contains(value); }));
    require(body.yields.size() == repeat.carried_inputs);
    for (std::size_t i = 0; i < body.yields.size(); ++i) {
      require(known.contains(body.yields[i]) &&
              body.value_shapes.at(body.yields[i]) == *graph.value_shape(operation.inputs[i]) &&
              graph.value_shape(operation.results[i]) == graph.value_shape(operation.inputs[i]));
    }
  }

  ByteReader& in_;
  ComputeGraph graph_;  // the graph that builder calls go to
  Model model_;
  ComputeGraph other_;  // the graph that moves, copies and swaps trade with graph_
  Model other_model_;
  bool traded_in_body_ = false;  // a body's callback traded graphs during this step
  GraphChoices choose_{in_, graph_};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  GraphFuzzer(in).run();
  return 0;
}
