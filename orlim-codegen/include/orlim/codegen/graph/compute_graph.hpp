#pragma once
// The tensor compute graph and its builder.

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/identifier_list.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::graph {

// Every call validates completely before it changes anything, so a rejected
// call leaves the graph, counters included, as it was (repeat excepted: the
// identifiers its body took stay consumed). A call that runs out of memory
// passes std::bad_alloc (or std::length_error) on and leaves the graph as a
// rejected call does; nothing else is ever thrown.
//
// A graph is a value: copies are independent, and a moved-from graph equals a
// new one, ready to build on. Self-move-assignment leaves a graph as it was.
class ComputeGraph {
 public:
  ComputeGraph() = default;
  ComputeGraph(const ComputeGraph& other) = default;
  ComputeGraph(ComputeGraph&& other) noexcept;
  ComputeGraph& operator=(const ComputeGraph& other);
  ComputeGraph& operator=(ComputeGraph&& other) noexcept;
  ~ComputeGraph() = default;

  // Inputs: a named host input or parameter of the given shape.
  std::expected<ValueId, GraphError> host_input(std::string_view name,
                                                std::span<const std::uint32_t> shape);
  std::expected<ValueId, GraphError> host_input(std::string_view name,
                                                std::initializer_list<std::uint32_t> shape) {
    return host_input(name, std::span<const std::uint32_t>(shape.begin(), shape.size()));
  }
  std::expected<ValueId, GraphError> parameter(std::string_view name,
                                               std::span<const std::uint32_t> shape);
  std::expected<ValueId, GraphError> parameter(std::string_view name,
                                               std::initializer_list<std::uint32_t> shape) {
    return parameter(name, std::span<const std::uint32_t>(shape.begin(), shape.size()));
  }
  std::expected<ValueId, GraphError> input(std::string_view name, GraphInputKind kind,
                                           TensorShape shape);

  // Computing operations with inferred result shapes.
  std::expected<ValueId, GraphError> gemm(ValueId left, ValueId right);
  std::expected<ValueId, GraphError> add(ValueId left, ValueId right);
  std::expected<ValueId, GraphError> flash_attention(ValueId query, ValueId key, ValueId value);
  std::expected<ValueId, GraphError> inferred_result(const OperationKind& kind,
                                                     IdentifierList<ValueId> inputs);

  // Any operation with explicit result shapes; checks only that the inputs
  // are graph values.
  std::expected<std::vector<ValueId>, GraphError> operation(OperationKind kind,
                                                            IdentifierList<ValueId> inputs,
                                                            std::vector<TensorShape> result_shapes);

  std::expected<void, GraphError> set_outputs(IdentifierList<ValueId> outputs);

  // Registers a named, ordered list of graph values of one common shape.
  std::expected<ValueSequenceId, GraphError> value_sequence(std::string_view name,
                                                            IdentifierList<ValueId> values);

  // Adds a repeat of `count` iterations over the carried values, the invariant
  // values and the iterated sequences. `build(RegionBuilder&, const
  // RepeatArguments&)` is called at most once to build the body and returns its
  // yields (one per carried value) or an error, which is returned unchanged.
  // While it runs, the body is built only through the RegionBuilder: every
  // builder call on this graph fails with BodyInProgress. Assigning the graph,
  // or moving from it, meanwhile detaches the body from it: the body's later
  // calls fail with BodyInProgress and take no identifier from any graph, and
  // so does the repeat (unless the callback returns an error of its own, which
  // is returned). The graph then holds exactly what was assigned, or nothing
  // if moved from, and contents moved away stay as they were at the move.
  // Returns the repeat's results, one per carried value. Once the body's
  // arguments have been taken, a failure leaves the identifiers consumed.
  template <class Build>
    requires std::is_invocable_r_v<std::expected<std::vector<ValueId>, GraphError>, Build&,
                                   RegionBuilder&, const RepeatArguments&>
  std::expected<std::vector<ValueId>, GraphError> repeat(std::uint32_t count,
                                                         IdentifierList<ValueId> carried,
                                                         IdentifierList<ValueId> invariants,
                                                         IdentifierList<ValueSequenceId> iterated,
                                                         Build&& build) {
    auto start = start_repeat(count, carried, invariants, iterated);
    if (!start) return std::unexpected(std::move(start).error());
    const auto arguments = static_cast<std::uint32_t>(start->arguments.size());
    RegionBuilder body(std::move(start->arguments), start->argument_shapes, next_operation_,
                       next_value_);
    next_value_ += arguments;  // checked by start_repeat
    auto yields = [&]() -> std::expected<std::vector<ValueId>, GraphError> {
      const BodyGuard guard(lent_body_, body);
      return std::invoke(build, body, std::as_const(start->repeat_arguments));
    }();
    if (!yields) return std::unexpected(std::move(yields).error());
    return finish_repeat(std::move(*start), body, *yields);
  }

  // Read accessors. The views refer to this graph object: they stay valid
  // until the graph next changes, and end when it is moved from, moved to or
  // assigned.
  [[nodiscard]] std::span<const GraphInput> inputs() const { return inputs_; }
  [[nodiscard]] std::span<const ValueSequence> sequences() const { return sequences_; }
  [[nodiscard]] OperationView operations() const { return operations_.view(); }
  [[nodiscard]] std::span<const ValueId> outputs() const { return outputs_; }
  [[nodiscard]] std::optional<TensorShape> value_shape(ValueId value) const;
  // The graph-level values with their shapes, and the values alone, in value
  // order (with contains, find and iteration).
  [[nodiscard]] const ValueShapeTable& value_shapes() const { return shapes_; }
  [[nodiscard]] ValueSet values() const { return ValueSet(shapes_); }
  [[nodiscard]] std::uint32_t next_operation() const { return next_operation_; }
  [[nodiscard]] std::uint32_t next_value() const { return next_value_; }
  [[nodiscard]] std::uint32_t next_sequence() const { return next_sequence_; }

  friend bool operator==(const ComputeGraph&, const ComputeGraph&) = default;

 private:
  friend struct ComputeGraphTestAccess;

  // The body being built, while its callback runs. It belongs to the graph
  // object, not to its contents: a copy is a graph of its own that builds no
  // body, assigning another graph keeps this object's body, and graphs
  // compare without it. Replacing the contents (assigning the graph, or moving
  // from it) detaches the body: its arguments and identifiers belong to the
  // contents that are gone, so its later calls and its repeat fail with
  // BodyInProgress.
  struct LentBody {
    RegionBuilder* builder = nullptr;
    LentBody() = default;
    LentBody(const LentBody& /*other*/) noexcept {}
    LentBody& operator=(const LentBody& /*other*/) noexcept { return *this; }
    ~LentBody() = default;
    friend bool operator==(const LentBody&, const LentBody&) { return true; }
  };
  // Lends the body's builder, and marks the graph as building it, for the
  // callback's run, whichever way it ends.
  class BodyGuard {
   public:
    BodyGuard(LentBody& lent, RegionBuilder& body) : lent_(lent), body_(body) {
      lent_.builder = &body_;
      body_.lent_ = true;
    }
    BodyGuard(const BodyGuard&) = delete;
    BodyGuard& operator=(const BodyGuard&) = delete;
    ~BodyGuard() {
      lent_.builder = nullptr;
      body_.lent_ = false;
    }

   private:
    LentBody& lent_;
    RegionBuilder& body_;
  };
  // Exchanges everything but the lent body.
  void swap_contents(ComputeGraph& other) noexcept;
  // Detaches the body being built, if any: the contents are being replaced.
  void note_replaced() noexcept;

  // BodyInProgress while a body is being built: the first check of every
  // builder call.
  [[nodiscard]] std::expected<void, GraphError> no_body_in_progress() const;

  struct RepeatStart {
    std::uint32_t count = 0;
    std::vector<ValueId> carried;
    std::vector<ValueId> invariants;
    std::vector<ValueSequenceId> iterated;
    std::vector<ValueId> arguments;
    std::vector<TensorShape> argument_shapes;  // the carried values' shapes first
    RepeatArguments repeat_arguments;
  };
  // The checks of a repeat and its argument values, before the body is built;
  // takes no identifier. The lists are copied: the callback may change
  // whatever the caller's lists live in.
  std::expected<RepeatStart, GraphError> start_repeat(std::uint32_t count,
                                                      std::span<const ValueId> carried,
                                                      std::span<const ValueId> invariants,
                                                      std::span<const ValueSequenceId> iterated);
  // The yield checks and the repeat operation, once the body is built.
  std::expected<std::vector<ValueId>, GraphError> finish_repeat(RepeatStart start,
                                                                RegionBuilder& body,
                                                                std::span<const ValueId> yields);

  std::vector<GraphInput> inputs_;
  std::vector<ValueSequence> sequences_;
  OperationList operations_;  // never moves an operation as it grows
  std::vector<ValueId> outputs_;
  ValueShapeTable shapes_;  // the value set and the shape map in one
  std::uint32_t next_operation_ = 0;
  std::uint32_t next_value_ = 0;
  std::uint32_t next_sequence_ = 0;
  LentBody lent_body_;
};

}  // namespace orlim::codegen::graph
