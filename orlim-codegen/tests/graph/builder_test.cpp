/*
 * Exercises ComputeGraph's building calls: inputs, gemm, add, generic operations and outputs draw
 * numbers from the graph's value and operation counters in call order, and gemm and add infer
 * their result shapes from their inputs. A finished graph, including one of a hundred operations,
 * is read back through its inputs, operations, outputs and shape map. Each rejected call tried
 * here, whether for an empty name, an unknown value, a mismatched shape or an exhausted counter,
 * must leave the graph equal to a snapshot taken before it and hand out no numbers. Copies, moves
 * and self-assignment behave as values, and a moved-from graph acts as a new one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "graph/builder_routines.hpp"
#include "graph_test_access.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::codegen::graph {
namespace {

TEST(Builder, IdentifiersFollowTheCalls) {
  ComputeGraph graph;
  EXPECT_EQ(graph.host_input("left", {2, 1, 32, 64}), ValueId{0});
  EXPECT_EQ(graph.parameter("right", {1, 3, 64, 16}), ValueId{1});
  EXPECT_EQ(graph.gemm(ValueId{0}, ValueId{1}), ValueId{2});
  ASSERT_EQ(graph.operations().size(), 1U);
  EXPECT_EQ(graph.operations()[0].id, OperationId{0});
  // The batch dimensions broadcast pairwise, 2 with 1 giving 2 and 1 with 3 giving 3, while the
  // trailing matrices [32, 64] times [64, 16] give [32, 16].
  EXPECT_EQ(graph.value_shape(ValueId{2}), (TensorShape{2, 3, 32, 16}));
  // Three values and one operation have been handed out, so the counters stand at 3 and 1.
  EXPECT_EQ(graph.next_value(), 3U);
  EXPECT_EQ(graph.next_operation(), 1U);
}

TEST(Builder, OperationIdIsTakenBeforeResults) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {4});
  // The generic call takes its result shapes as given, here three of different ranks for a Gelu
  // over [4], one of them rank 0; x holds value 0, so the results are 1, 2 and 3 while the
  // operation takes number 0.
  const auto results = graph.operation(OperationKind::Gelu{}, {{x}},
                                       {TensorShape{4}, TensorShape{2}, TensorShape{}});
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<ValueId>{ValueId{1}, ValueId{2}, ValueId{3}}));
  EXPECT_EQ(graph.operations()[0].id, OperationId{0});
  EXPECT_EQ(graph.value_shape(ValueId{3}), TensorShape{});
  // Zero results and any number of inputs are accepted.
  EXPECT_EQ(graph.operation(OperationKind::Add{}, {{x, x, x}}, {}), std::vector<ValueId>{});
  // An operation with no results still takes the next operation number.
  EXPECT_EQ(graph.operations()[1].id, OperationId{1});
}

TEST(Builder, ReadsBackAFinishedGraph) {
  ComputeGraph graph;
  const ValueId left = *graph.host_input("left", {32, 64});
  const ValueId right = *graph.parameter("right", {64, 16});
  const ValueId product = *graph.gemm(left, right);
  ASSERT_TRUE(graph.set_outputs({{product}}));

  ASSERT_EQ(graph.inputs().size(), 2U);
  EXPECT_EQ(graph.inputs()[0],
            (GraphInput{"left", GraphInputKind::Host, ValueId{0}, TensorShape{32, 64}}));
  EXPECT_EQ(graph.inputs()[1],
            (GraphInput{"right", GraphInputKind::Parameter, ValueId{1}, TensorShape{64, 16}}));
  ASSERT_EQ(graph.operations().size(), 1U);
  EXPECT_EQ(
      graph.operations()[0],
      (Operation{OperationId{0}, {ValueId{0}, ValueId{1}}, {ValueId{2}}, OperationKind::Gemm{}}));
  EXPECT_EQ(std::vector<ValueId>(graph.outputs().begin(), graph.outputs().end()),
            std::vector<ValueId>{ValueId{2}});
  // The shape map holds both inputs and the gemm result, keyed by value number.
  const std::map<ValueId, TensorShape> shapes{{ValueId{0}, TensorShape{32, 64}},
                                              {ValueId{1}, TensorShape{64, 16}},
                                              {ValueId{2}, TensorShape{32, 16}}};
  EXPECT_EQ(graph.value_shapes(), shapes);
}

// A graph long enough that its operations fill several storage segments
// reads back in creation order and keeps its value semantics.
TEST(Builder, LongGraphsReadBackAndCopyAsValues) {
  constexpr std::uint32_t kOperations = 100;
  ComputeGraph graph;
  ValueId x = *graph.host_input("x", {8, 8});
  const ValueId w = *graph.parameter("w", {8, 8});
  for (std::uint32_t i = 0; i < kOperations; ++i) x = *graph.gemm(x, w);

  const OperationView operations = graph.operations();
  ASSERT_EQ(operations.size(), kOperations);
  std::uint32_t position = 0;
  for (const Operation& operation : operations) {
    // Values 0 and 1 are x and w, and operation i writes value i + 2, so operation 0 reads x and
    // each later one reads its predecessor's result; operation 3, for example, reads value 4 and
    // writes value 5.
    const ValueId input{position == 0 ? 0 : position + 1};
    EXPECT_EQ(
        operation,
        (Operation{
            OperationId{position}, {input, w}, {ValueId{position + 2}}, OperationKind::Gemm{}}))
        << position;
    ++position;
  }
  // After the loop x names the last result, value 101.
  EXPECT_EQ(operations.back().results[0], x);

  ComputeGraph copy = graph;
  EXPECT_EQ(copy, graph);
  // An operation added to the copy must leave the original's hundred operations untouched.
  ASSERT_TRUE(copy.add(x, x));
  EXPECT_NE(copy, graph);
  EXPECT_EQ(graph.operations().size(), kOperations);
  const ComputeGraph moved = std::move(copy);
  // The moved-to graph keeps the hundred gemms plus the add.
  EXPECT_EQ(moved.operations().size(), kOperations + 1);
  copy = graph;  // a moved-from graph takes a new value
  EXPECT_EQ(copy, graph);
}

TEST(Builder, InputsTakeAnyNameAndShape) {
  ComputeGraph graph;
  EXPECT_EQ(graph.host_input("x", {1}), ValueId{0});
  // Names need not be unique: a second x gets its own value.
  EXPECT_EQ(graph.host_input("x", {1}), ValueId{1});
  // A blank name passes the empty-name check, and a rank-0 shape is accepted.
  EXPECT_EQ(graph.host_input(" ", {}), ValueId{2});
  // A zero dimension is accepted as well.
  EXPECT_EQ(graph.host_input("zero", {0, 4}), ValueId{3});
  // The generic input call numbers from the same value counter as host inputs.
  EXPECT_EQ(graph.input("p", GraphInputKind::Parameter, TensorShape{7}), ValueId{4});
  // Inputs are listed in creation order, so index 2 is the blank-named one.
  EXPECT_EQ(graph.inputs()[2].name, " ");
  EXPECT_EQ(graph.value_shape(ValueId{2}), TensorShape{});
  EXPECT_EQ(graph.inputs()[4].kind, GraphInputKind::Parameter);
}

TEST(Builder, AddOfOneValueWithItself) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {3});
  ASSERT_TRUE(graph.add(a, a));
  // Both uses are recorded, so an operation's inputs may repeat a value.
  EXPECT_EQ(graph.operations()[0].inputs, (std::vector<ValueId>{a, a}));
}

TEST(Builder, OutputsAreReplacedWhole) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {1});
  ASSERT_TRUE(graph.set_outputs({{x, x}}));
  // Duplicate outputs are kept as two entries.
  EXPECT_EQ(graph.outputs().size(), 2U);
  // Only value 0 exists, so 42 is unknown and the whole list is refused.
  EXPECT_EQ(graph.set_outputs({{x, ValueId{42}}}).error(),
            GraphError(GraphError::UnknownValue{ValueId{42}}));
  // The refused call left the earlier two outputs in place.
  EXPECT_EQ(graph.outputs().size(), 2U);
  // An empty list clears the outputs.
  ASSERT_TRUE(graph.set_outputs({}));
  EXPECT_TRUE(graph.outputs().empty());
}

TEST(Builder, ValueShapeOfUnknownValueIsAbsent) {
  ComputeGraph graph;
  // No value has been handed out yet, so even 0 has no shape.
  EXPECT_EQ(graph.value_shape(ValueId{0}), std::nullopt);
  (void)graph.host_input("x", {1});
  // Only value 0 exists now; 1 is still absent.
  EXPECT_EQ(graph.value_shape(ValueId{1}), std::nullopt);
}

// Every rejected call leaves the graph, counters included, exactly as it was.
TEST(Builder, RejectedCallsChangeNothing) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {32, 64});
  const ValueId b = *graph.host_input("b", {32, 16});
  const ValueId v = *graph.host_input("v", {4});
  const ComputeGraph before = graph;

  struct Case {
    const char* name;
    std::function<std::expected<void, GraphError>(ComputeGraph&)> call;
    GraphError error;
  };
  // Turns any result into one without a value, so calls returning an identifier, a list or nothing
  // fit the one std::function type.
  const auto drop = [](auto result) -> std::expected<void, GraphError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The shapes give the errors: a is [32, 64] and b is [32, 16], so gemm(a, b) meets 64 against
  // 32, and add(a, v) meets trailing 64 against v's 4; gemm checks its left argument first, so 8
  // is named rather than 9.
  const Case cases[] = {
      {"empty host input name", [&](ComputeGraph& g) { return drop(g.host_input("", {1})); },
       GraphError::EmptyName{}},
      {"empty parameter name", [&](ComputeGraph& g) { return drop(g.parameter("", {1})); },
       GraphError::EmptyName{}},
      {"unknown right", [&](ComputeGraph& g) { return drop(g.gemm(a, ValueId{9})); },
       GraphError::UnknownValue{ValueId{9}}},
      {"first unknown wins", [&](ComputeGraph& g) { return drop(g.gemm(ValueId{8}, ValueId{9})); },
       GraphError::UnknownValue{ValueId{8}}},
      {"inner mismatch", [&](ComputeGraph& g) { return drop(g.gemm(a, b)); },
       GraphError::InvalidShape{"GEMM inner dimensions do not match"}},
      {"add broadcast", [&](ComputeGraph& g) { return drop(g.add(a, v)); },
       GraphError::InvalidShape{"dimensions 64 and 4 cannot be broadcast"}},
      {"attention unknown key",
       [&](ComputeGraph& g) { return drop(g.flash_attention(a, ValueId{7}, ValueId{6})); },
       GraphError::UnknownValue{ValueId{7}}},
      {"generic operation",
       [&](ComputeGraph& g) {
         // The generic call checks its inputs although its result shapes are given; a is known and
         // 5 is not, since only values 0 to 2 exist.
         return drop(g.operation(OperationKind::Gelu{}, {{a, ValueId{5}}}, {TensorShape{1}}));
       },
       GraphError::UnknownValue{ValueId{5}}},
      {"outputs",
       [&](ComputeGraph& g) {
         // set_outputs already returns a result without a value, so it needs no drop.
         return g.set_outputs({{a, ValueId{3}}});
       },
       GraphError::UnknownValue{ValueId{3}}},
  };
  for (const Case& c : cases) {
    const auto result = c.call(graph);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(graph, before) << c.name;
  }
  // The next call receives the numbers the rejected ones would have.
  EXPECT_EQ(graph.gemm(a, *graph.parameter("w", {64, 8})), ValueId{4});
  // Parameter w took value 3 and the gemm value 4, and the gemm is operation 0, so none of the
  // rejected gemm, add, attention or generic calls took an operation number.
  EXPECT_EQ(graph.operations()[0].id, OperationId{0});
}

TEST(Builder, ExhaustedCountersRefuseTheCall) {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", {2, 2});
  // Puts the operation and value counters at kLastIdentifier and the sequence counter at 0; x
  // already holds value 0.
  ComputeGraphTestAccess::set_counters(graph, kLastIdentifier, kLastIdentifier, 0);

  // One identifier is left of each: an input may take the last value number...
  ComputeGraph last_input = graph;
  // The last number is handed out; the counter is then past the end, so the next input fails.
  EXPECT_EQ(last_input.host_input("y", {1}), ValueId{kLastIdentifier});
  EXPECT_EQ(last_input.host_input("z", {1}).error(),
            GraphError(GraphError::IdentifiersExhausted{}));

  // ...and an operation with one result the last operation and value numbers.
  ComputeGraph last_operation = graph;
  // add takes operation number kLastIdentifier and value number kLastIdentifier.
  EXPECT_EQ(last_operation.add(x, x), ValueId{kLastIdentifier});

  // Two results do not fit: the call is refused whole.
  const ComputeGraph before = graph;
  // Two results would need kLastIdentifier and kLastIdentifier + 1.
  EXPECT_EQ(graph.operation(OperationKind::Gelu{}, {{x}}, {TensorShape{1}, TensorShape{1}}).error(),
            GraphError(GraphError::IdentifiersExhausted{}));
  EXPECT_EQ(graph, before);

  // Operation and sequence counters now stand past their end while value numbers start again at 0.
  ComputeGraphTestAccess::set_counters(graph, kLastIdentifier + 1, 0, kLastIdentifier + 1);
  // Value numbers are free, yet add fails because no operation number is left.
  EXPECT_EQ(graph.add(x, x).error(), GraphError(GraphError::IdentifiersExhausted{}));
  // Only the sequence counter limits this call, and it is past its end.
  EXPECT_EQ(graph.value_sequence("s", {{x}}).error(),
            GraphError(GraphError::IdentifiersExhausted{}));
}

// The calls of a small graph, made on `graph`; the same calls on equal graphs
// give equal graphs.
void build_some(ComputeGraph& graph) {
  // x, w and y take values 0, 1 and 2, the gemm operation 0 and the sequence number 0; the ASSERTs
  // return from this helper only.
  const ValueId x = *graph.host_input("x", {4, 4});
  const ValueId w = *graph.parameter("w", {4, 4});
  const ValueId y = *graph.gemm(x, w);
  ASSERT_TRUE(graph.value_sequence("s", {{x, y}}));
  ASSERT_TRUE(graph.set_outputs({{y}}));
}

// A moved-from graph equals a new one and builds exactly as a new one does,
// whether it was moved from by construction or by assignment.
TEST(Builder, MovedFromGraphIsANewGraph) {
  ComputeGraph fresh;
  build_some(fresh);
  for (const bool by_assignment : {false, true}) {
    ComputeGraph source;
    build_some(source);
    const ComputeGraph target = [&] {
      if (!by_assignment) return ComputeGraph(std::move(source));
      ComputeGraph assigned;
      (void)assigned.host_input("old", {1});
      // The target already holds an input, which the assignment must replace entirely.
      assigned = std::move(source);
      return assigned;
    }();
    EXPECT_EQ(target, fresh);
    // NOLINTBEGIN(bugprone-use-after-move)
    EXPECT_EQ(source, ComputeGraph());
    // The counters restart at 0 as well.
    EXPECT_EQ(source.next_value(), 0U);
    EXPECT_TRUE(source.values().empty());
    EXPECT_EQ(source.operations().size(), 0U);
    // Rebuilding on the moved-from graph hands out the same numbers as on a new one.
    build_some(source);
    EXPECT_EQ(source, fresh);
    // NOLINTEND(bugprone-use-after-move)
  }
}

TEST(Builder, SelfAssignmentKeepsTheGraph) {
  ComputeGraph graph;
  build_some(graph);
  const ComputeGraph before = graph;
  ComputeGraph& alias = graph;
  graph = alias;
  EXPECT_EQ(graph, before);
  // Move self-assignment likewise keeps the graph.
  graph = std::move(alias);
  EXPECT_EQ(graph, before);  // NOLINT(bugprone-use-after-move)
  // x and w are values 0 and 1, both [4, 4], and y holds 2, so the sum takes value 3 with shape
  // [4, 4].
  ASSERT_TRUE(graph.add(ValueId{0}, ValueId{1}));
  EXPECT_EQ(graph.value_shape(ValueId{3}), (TensorShape{4, 4}));
}

// A repeat kind whose payload has been moved out is refused before anything
// is taken; inference refuses it as it refuses every repeat.
TEST(Builder, RepeatWithoutPayloadIsRefused) {
  ComputeGraph graph;
  build_some(graph);
  // Count 1, one carried input, no invariant inputs, no sequences and an empty body.
  OperationKind emptied = Repeat{1, 1, 0, {}, Region{}};
  const OperationKind taken = std::move(emptied);
  // The kind still reports Repeat though its payload has moved into taken.
  ASSERT_TRUE(emptied.is<Repeat>());  // NOLINT(bugprone-use-after-move)
  const ComputeGraph before = graph;
  // Value 0 exists, so the missing payload is what is refused.
  EXPECT_EQ(graph.operation(emptied, {{ValueId{0}}}, {TensorShape{4, 4}}),
            std::unexpected(GraphError(GraphError::EmptyRepeat{})));
  // With an unknown input that error comes first: inputs are checked before the payload.
  EXPECT_EQ(graph.operation(emptied, {{ValueId{9}}}, {}),
            std::unexpected(GraphError(GraphError::UnknownValue{ValueId{9}})));
  EXPECT_EQ(graph.inferred_result(emptied, {{ValueId{0}}}),
            std::unexpected(GraphError(
                GraphError::InvalidShape{"repeat result shapes are defined by carried values"})));
  EXPECT_EQ(graph, before);

  // The builder draws numbers from these caller-owned counters; value 0 is its single argument.
  std::uint32_t next_operation = 0;
  std::uint32_t next_value = 1;
  RegionBuilder body({ValueId{0}}, std::vector<TensorShape>{TensorShape{4}}, next_operation,
                     next_value);
  EXPECT_EQ(body.operation(emptied, {{ValueId{0}}}, {}),
            std::unexpected(GraphError(GraphError::EmptyRepeat{})));
  // The refused call added no operation and took no value number.
  EXPECT_TRUE(body.operations().empty());
  EXPECT_EQ(next_value, 1U);
}

}  // namespace
}  // namespace orlim::codegen::graph
