#pragma once
// An independent check of a lowered graph, shared by the lowering's tests and
// its fuzz target. It walks the graph in execution order, a repeat's iterated
// values and inputs, then its body, then its results, and reports every
// broken invariant:
// - values are numbered from 0 by position, and each is made exactly once,
//   in numbering order: inputs, then each operation's results, a repeat's
//   body arguments and body values before its own results;
// - every identifier indexes `values`, and an operation reads only values
//   already made in its own scope (a body sees its arguments and its own
//   results, nothing outside);
// - every value has the shape that the compute graph gives its origin in the
//   value's scope: the graph's value shapes at the top level, a body's own
//   in that body (lowered operations, conversions aside, stand for the
//   scope's graph operations in order); each yield has its graph yield's;
// - a cast or rearrangement makes one value from one, keeps its origin and
//   changes exactly its own field, from the input's to the result's;
// - a conversion carries the source of the operation that consumes it: the
//   next operation of its list that is not a conversion, or the repeat whose
//   body it ends;
// - a repeat's counts agree with its inputs, results, arguments and yields;
//   its body arguments have the types of the values they stand for, each
//   iterated sequence shares one format, and each yield and each result has
//   the type of its carried input;
// - every operation's estimated cost is what the cost model gives for its
//   types, a body's cost is the sum of its operations', a repeat costs its
//   body times its count and the graph its top-level operations (all
//   saturating).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/detail/shape_of.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/codegen/saturating.hpp"
#include "orlim/support/render.hpp"

namespace orlim::codegen::mid {

inline std::string describe(const MidKernel& kernel) {
  struct Render {
    std::string operator()(const MidKernel::Gemm& k) const {
      return support::record(
          "Gemm", {{"multiply", to_string(k.multiply)}, {"accumulate", to_string(k.accumulate)}});
    }
    std::string operator()(MidKernel::Gelu) const { return "Gelu"; }
    std::string operator()(MidKernel::Add) const { return "Add"; }
    std::string operator()(MidKernel::FlashAttention k) const {
      return support::record("FlashAttention", {{"accumulate", to_string(k.accumulate)}});
    }
  };
  return std::visit(Render{}, kernel.variant);
}

inline std::string describe(const MidOperation& operation) {
  struct Render {
    std::string operator()(const MidKernel& k) const { return "Kernel(" + describe(k) + ")"; }
    std::string operator()(const MidOperationKind::CastPrecision& k) const {
      return support::record("CastPrecision",
                             {{"from", to_string(k.from)}, {"to", to_string(k.to)}});
    }
    std::string operator()(const MidOperationKind::Rearrange& k) const {
      return support::record("Rearrange", {{"from", to_string(k.from)}, {"to", to_string(k.to)}});
    }
    std::string operator()(const MidRepeat& r) const {
      return "Repeat(count " + std::to_string(r.count) + ", " +
             std::to_string(r.body.operations.size()) + " body operations)";
    }
  };
  const auto ids = [](std::span<const MidValueId> list) {
    return support::list(list, [](MidValueId id) { return std::to_string(id.number); });
  };
  return support::record(
      "MidOperation",
      {{"source", operation.source ? to_string(*operation.source) : std::string("none")},
       {"inputs", ids(operation.inputs)},
       {"results", ids(operation.results)},
       {"kind", std::visit(Render{}, operation.kind.variant)},
       {"estimated_cost", std::to_string(operation.estimated_cost)}});
}

template <CostModel Costs>
class MidGraphVerifier {
 public:
  MidGraphVerifier(const MidGraph& lowered, const graph::ComputeGraph& source, const Costs& costs)
      : graph_(lowered),
        source_(source),
        costs_(costs),
        scope_of_(lowered.values.size(), kUnmade) {}

  // Every broken invariant, in walk order; empty when the graph is sound.
  std::vector<std::string> run() && {
    for (std::size_t i = 0; i < graph_.values.size(); ++i) {
      if (graph_.values[i].id.index() != i) {
        fail("value at position " + std::to_string(i) + " has the identifier " +
             to_string(graph_.values[i].id));
      }
    }
    const Shapes top_shapes = [this](graph::ValueId value) {
      return detail::shape_of(source_.value_shapes(), value);
    };
    const graph::OperationView source_operations = source_.operations();
    const std::vector<graph::Operation> top_operations(source_operations.begin(),
                                                       source_operations.end());
    const Shaped top{&top_shapes, top_operations};
    for (const MidInput& input : graph_.inputs) {
      make(input.value, kTop, "input " + input.name, top.shapes);
    }
    const std::uint64_t total = operations(graph_.operations, kTop, std::nullopt, top);
    for (const MidValueId output : graph_.outputs) read(output, kTop, "an output");
    if (graph_.estimated_cost != total) {
      fail("estimated cost " + std::to_string(graph_.estimated_cost) +
           ", the top-level operations add up to " + std::to_string(total));
    }
    if (next_ != graph_.values.size()) {
      fail(std::to_string(graph_.values.size() - next_) + " values are never made");
    }
    return std::move(problems_);
  }

 private:
  static constexpr std::size_t kUnmade = static_cast<std::size_t>(-1);
  static constexpr std::size_t kTop = 0;

  // The shape a scope's shape map gives a value, or null.
  using Shapes = std::function<const graph::TensorShape*(graph::ValueId)>;

  // The compute graph's side of one scope: its shape map and its operations;
  // no shapes where the lowered scope stands for no graph scope.
  struct Shaped {
    const Shapes* shapes = nullptr;
    std::span<const graph::Operation> operations;
  };

  void fail(std::string problem) { problems_.push_back(std::move(problem)); }

  [[nodiscard]] bool indexes(MidValueId id) const { return id.index() < graph_.values.size(); }

  [[nodiscard]] const TensorType* type_of(MidValueId id) const {
    return indexes(id) ? &graph_.values[id.index()].tensor_type : nullptr;
  }

  // `id` is made in `scope`; it must be the next value in numbering order,
  // with the shape that `shapes` gives its origin.
  void make(MidValueId id, std::size_t scope, const std::string& by, const Shapes* shapes) {
    if (!indexes(id)) return fail(by + " makes " + to_string(id) + ", which is not a value");
    if (scope_of_[id.index()] != kUnmade) return fail(by + " makes " + to_string(id) + " again");
    if (id.index() != next_) {
      fail(by + " makes " + to_string(id) + " where " + to_string(MidValueId{next_}) +
           " comes next");
    }
    scope_of_[id.index()] = scope;
    next_ = id.index() + 1;
    expect_shape(id, graph_.values[id.index()].origin, shapes, by);
  }

  // `id` has the shape that `shapes` gives the graph value `value`.
  void expect_shape(MidValueId id, graph::ValueId value, const Shapes* shapes,
                    const std::string& by) {
    if (shapes == nullptr || !indexes(id)) return;
    const graph::TensorShape& actual = graph_.values[id.index()].tensor_type.shape;
    const graph::TensorShape* expected = (*shapes)(value);
    if (expected == nullptr) {
      fail(by + ": " + to_string(id) + " stands for " + to_string(value) +
           ", which has no shape in the graph");
    } else if (actual != *expected) {
      fail(by + ": " + to_string(id) + " has the shape " + to_string(actual) +
           ", the graph gives " + to_string(value) + " " + to_string(*expected));
    }
  }

  // `id` is read in `scope`; it must be made there already.
  void read(MidValueId id, std::size_t scope, const std::string& by) {
    if (!indexes(id)) return fail(by + " reads " + to_string(id) + ", which is not a value");
    const std::size_t made_in = scope_of_[id.index()];
    if (made_in == kUnmade) return fail(by + " reads " + to_string(id) + " before it is made");
    if (made_in != scope) fail(by + " reads " + to_string(id) + " from another scope");
  }

  // The operations of one list; returns their summed cost. `graph_side` is the
  // graph scope that the list stands for.
  std::uint64_t operations(std::span<const MidOperation> list, std::size_t scope,
                           std::optional<graph::OperationId> enclosing, const Shaped& graph_side) {
    // The source each conversion must carry: its consumer's, found walking back.
    std::vector<std::optional<graph::OperationId>> consumer(list.size());
    std::optional<graph::OperationId> next_consumer = enclosing;
    for (std::size_t i = list.size(); i-- > 0;) {
      consumer[i] = next_consumer;
      if (!is_conversion(list[i])) next_consumer = list[i].source;
    }
    std::uint64_t total = 0;
    std::size_t lowered = 0;  // operations other than conversions so far
    for (std::size_t i = 0; i < list.size(); ++i) {
      const MidOperation& operation = list[i];
      if (!operation.source) fail(describe(operation) + " has no source");
      if (is_conversion(operation) && (!consumer[i] || operation.source != consumer[i])) {
        fail(describe(operation) + " does not carry the source of the operation it feeds");
      }
      const graph::Operation* source = nullptr;
      if (!is_conversion(operation) && lowered++ < graph_side.operations.size()) {
        source = &graph_side.operations[lowered - 1];
      }
      std::visit(Visit{*this, operation, scope, graph_side.shapes, source}, operation.kind.variant);
      total = saturating_add(total, operation.estimated_cost);
    }
    if (graph_side.shapes != nullptr && lowered != graph_side.operations.size()) {
      fail(std::to_string(lowered) + " operations stand for " +
           std::to_string(graph_side.operations.size()) + " graph operations");
    }
    return total;
  }

  static bool is_conversion(const MidOperation& operation) {
    return std::holds_alternative<MidOperationKind::CastPrecision>(operation.kind.variant) ||
           std::holds_alternative<MidOperationKind::Rearrange>(operation.kind.variant);
  }

  void expect_cost(const MidOperation& operation, std::uint64_t expected) {
    if (operation.estimated_cost != expected) {
      fail(describe(operation) + " should cost " + std::to_string(expected));
    }
  }

  void expect_type(const MidOperation& operation, const std::string& what, MidValueId id,
                   const TensorType* expected) {
    const TensorType* actual = type_of(id);
    if (actual != nullptr && expected != nullptr && *actual != *expected) {
      fail(describe(operation) + ": " + what + " " + to_string(id) + " has type " +
           to_string(*actual) + ", expected " + to_string(*expected));
    }
  }

  void kernel(const MidOperation& operation, const MidKernel& kernel, std::size_t scope,
              const Shapes* shapes) {
    std::vector<TensorType> inputs;
    for (const MidValueId input : operation.inputs) {
      read(input, scope, describe(operation));
      if (const TensorType* type = type_of(input)) inputs.push_back(*type);
    }
    if (operation.results.size() != 1) return fail(describe(operation) + " has not one result");
    make(operation.results[0], scope, describe(operation), shapes);
    const TensorType* output = type_of(operation.results[0]);
    if (output != nullptr && inputs.size() == operation.inputs.size()) {
      expect_cost(operation, costs_.kernel_cost(kernel, inputs, *output));
    }
  }

  // A conversion: `change` turns the input's type into the result's and
  // returns the cost the model gives for it.
  template <class Change>
  void conversion(const MidOperation& operation, std::size_t scope, const Shapes* shapes,
                  Change change) {
    if (operation.inputs.size() != 1 || operation.results.size() != 1) {
      return fail(describe(operation) + " does not make one value from one");
    }
    const MidValueId input = operation.inputs[0];
    const MidValueId result = operation.results[0];
    read(input, scope, describe(operation));
    make(result, scope, describe(operation), shapes);
    if (!indexes(input) || !indexes(result)) return;
    const MidValue& from = graph_.values[input.index()];
    TensorType expected = from.tensor_type;
    expect_cost(operation, change(expected));
    expect_type(operation, "result", result, &expected);
    if (graph_.values[result.index()].origin != from.origin) {
      fail(describe(operation) + " does not keep the origin");
    }
  }

  void repeat(const MidOperation& operation, const MidRepeat& repeat, std::size_t scope,
              const Shapes* shapes, const graph::Operation* source) {
    const std::string by = describe(operation);
    const MidRegion& body = repeat.body;
    const auto* graph_repeat =
        source == nullptr ? nullptr : source->kind.repeat();
    if (shapes != nullptr && graph_repeat == nullptr) fail(by + " stands for no graph repeat");
    const Shapes inner_shapes = [graph_repeat](graph::ValueId value) {
      return detail::shape_of(graph_repeat->body.value_shapes, value);
    };
    const Shaped inner_side =
        graph_repeat == nullptr ? Shaped{} : Shaped{&inner_shapes, graph_repeat->body.operations};
    if (repeat.count == 0) fail(by + " repeats 0 times");
    if (operation.inputs.size() != repeat.carried_inputs + repeat.invariant_inputs ||
        operation.results.size() != repeat.carried_inputs ||
        body.yields.size() != repeat.carried_inputs ||
        body.arguments.size() != operation.inputs.size() + repeat.iterated_inputs.size()) {
      fail(by + ": inputs, results, yields or arguments do not match the counts " +
           std::to_string(repeat.carried_inputs) + " carried, " +
           std::to_string(repeat.invariant_inputs) + " invariant");
    }

    // What each body argument stands for: an input, or a sequence's first value.
    std::vector<const TensorType*> argument_types;
    for (const std::vector<MidValueId>& sequence : repeat.iterated_inputs) {
      if (sequence.size() < repeat.count || sequence.empty()) {
        fail(by + " iterates a sequence of " + std::to_string(sequence.size()) + " values");
      }
      for (const MidValueId value : sequence) read(value, scope, by);
    }
    for (const MidValueId input : operation.inputs) {
      read(input, scope, by);
      argument_types.push_back(type_of(input));
    }
    for (const std::vector<MidValueId>& sequence : repeat.iterated_inputs) {
      const TensorType* first = sequence.empty() ? nullptr : type_of(sequence.front());
      for (const MidValueId value : sequence) {
        const TensorType* type = type_of(value);
        if (type != nullptr && first != nullptr && type->format != first->format) {
          fail(by + ": iterated value " + to_string(value) + " is not in its first value's format");
        }
      }
      argument_types.push_back(first);
    }

    const std::size_t inner = ++scopes_;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      make(body.arguments[i], inner, by + " argument", inner_side.shapes);
      if (i < argument_types.size()) {
        expect_type(operation, "argument", body.arguments[i], argument_types[i]);
      }
    }
    const std::uint64_t body_cost =
        operations(body.operations, inner, operation.source, inner_side);
    for (std::size_t i = 0; i < body.yields.size(); ++i) {
      read(body.yields[i], inner, by + " yield");
      if (graph_repeat != nullptr && i < graph_repeat->body.yields.size()) {
        expect_shape(body.yields[i], graph_repeat->body.yields[i], inner_side.shapes,
                     by + " yield");
      }
      if (i < operation.inputs.size()) {
        expect_type(operation, "yield", body.yields[i], type_of(operation.inputs[i]));
      }
    }
    if (body.estimated_cost != body_cost) {
      fail(by + ": body cost " + std::to_string(body.estimated_cost) +
           ", its operations add up to " + std::to_string(body_cost));
    }
    expect_cost(operation, saturating_mul(body_cost, repeat.count));

    for (std::size_t i = 0; i < operation.results.size(); ++i) {
      make(operation.results[i], scope, by, shapes);
      if (i < operation.inputs.size()) {
        expect_type(operation, "result", operation.results[i], type_of(operation.inputs[i]));
      }
    }
  }

  struct Visit {
    MidGraphVerifier& verifier;
    const MidOperation& operation;
    std::size_t scope;
    const Shapes* shapes;
    const graph::Operation* source;  // the graph operation it stands for, if any

    void operator()(const MidKernel& kernel) const {
      verifier.kernel(operation, kernel, scope, shapes);
    }
    void operator()(const MidOperationKind::CastPrecision& cast) const {
      verifier.conversion(operation, scope, shapes, [&](TensorType& type) {
        if (type.format.precision != cast.from || cast.from == cast.to) {
          verifier.fail(describe(operation) + " does not cast from its input's precision");
        }
        type.format.precision = cast.to;
        return verifier.costs_.cast_cost(type.shape, cast.from, cast.to);
      });
    }
    void operator()(const MidOperationKind::Rearrange& move) const {
      verifier.conversion(operation, scope, shapes, [&](TensorType& type) {
        if (type.format.layout != move.from || move.from == move.to) {
          verifier.fail(describe(operation) + " does not rearrange from its input's layout");
        }
        type.format.layout = move.to;
        return verifier.costs_.rearrange_cost(type.shape, type.format.precision, move.from,
                                              move.to);
      });
    }
    void operator()(const MidRepeat& repeat) const {
      verifier.repeat(operation, repeat, scope, shapes, source);
    }
  };

  const MidGraph& graph_;
  const graph::ComputeGraph& source_;
  const Costs& costs_;
  std::vector<std::size_t> scope_of_;  // per value, the scope that made it
  std::uint32_t next_ = 0;             // the value to be made next
  std::size_t scopes_ = kTop;          // scopes opened so far
  std::vector<std::string> problems_;
};

// Every broken invariant of `lowered`, the lowering of `source`, priced with
// `costs`; empty when sound.
template <CostModel Costs>
std::vector<std::string> verify_mid_graph(const MidGraph& lowered,
                                          const graph::ComputeGraph& source, const Costs& costs) {
  return MidGraphVerifier<Costs>(lowered, source, costs).run();
}

}  // namespace orlim::codegen::mid
