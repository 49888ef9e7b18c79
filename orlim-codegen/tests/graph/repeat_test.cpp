/*
 * Exercises ComputeGraph::repeat, which checks its count, carried and invariant values and
 * iterated sequences, numbers one argument value per list entry from the graph's value counter,
 * lends a RegionBuilder to a callback that builds the body from those arguments, checks the yields
 * against the carried shapes, and records a single Repeat operation whose results take fresh
 * values. Body values are numbered from the graph's counters but never become graph values, and
 * the tests trace exactly which numbers a success or each failure consumes. While a body is being
 * built the graph refuses its own builder calls, and replacing the graph's contents by assignment
 * or move detaches the body, so the repeat fails and takes nothing from the new contents.
 * Hand-made RegionBuilders are also driven directly with caller-owned counters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::codegen::graph {
namespace {

using Yields = std::expected<std::vector<ValueId>, GraphError>;

// A stored copy could take identifiers after its repeat has returned.
static_assert(!std::is_copy_constructible_v<RegionBuilder> &&
              !std::is_move_constructible_v<RegionBuilder> &&
              !std::is_copy_assignable_v<RegionBuilder> &&
              !std::is_move_assignable_v<RegionBuilder>);

// The graph of the worked example: "state" and two weights of [16, 16], and
// the sequence "weights" over the weights.
struct WorkedExample : ::testing::Test {
  // Built afresh for each test by SetUp.
  ComputeGraph graph;
  ValueId state{}, weight0{}, weight1{};
  ValueSequenceId weights{};

  // state takes value 0, weight.0 value 1, weight.1 value 2, and weights becomes sequence 0,
  // leaving the value counter at 3.
  void SetUp() override {
    state = *graph.host_input("state", {16, 16});
    for (int index = 0; index < 2; ++index) {
      const ValueId weight = *graph.parameter("weight." + std::to_string(index), {16, 16});
      (index == 0 ? weight0 : weight1) = weight;
    }
    weights = *graph.value_sequence("weights", {{weight0, weight1}});
  }

  // One gemm of the first carried argument by the first iterated one, both [16, 16], yielding the
  // product or passing its error on; the signature lets it serve directly as a callback.
  static Yields product_of_carried_and_iterated(RegionBuilder& body, const RepeatArguments& args) {
    auto product = body.gemm(args.carried[0], args.iterated[0]);
    if (!product) return std::unexpected(product.error());
    return std::vector<ValueId>{*product};
  }
};

TEST_F(WorkedExample, BuildsTheRepeatAndItsBody) {
  RepeatArguments seen;
  const auto results =
      graph.repeat(2, {{state}}, {}, {{weights}}, [&](RegionBuilder& body, const RepeatArguments& args) {
        seen = args;
        return product_of_carried_and_iterated(body, args);
      });
  ASSERT_TRUE(results) << results.error();
  // Carried argument 3, iterated argument 4 and product 5 were taken first, so the repeat's result
  // is 6.
  EXPECT_EQ(*results, std::vector<ValueId>{ValueId{6}});
  EXPECT_EQ(seen, (RepeatArguments{{ValueId{3}}, {}, {ValueId{4}}}));

  const TensorShape square{16, 16};
  // A region lists its arguments, its operations, its yields and the shape of each body value.
  const Region body{{ValueId{3}, ValueId{4}},
                    {Operation{OperationId{0}, {ValueId{3}, ValueId{4}}, {ValueId{5}},
                               OperationKind::Gemm{}}},
                    {ValueId{5}},
                    {{ValueId{3}, square}, {ValueId{4}, square}, {ValueId{5}, square}}};
  ASSERT_EQ(graph.operations().size(), 1U);
  // The body gemm took operation 0 before the repeat took 1; the repeat's inputs list only state,
  // the sequence being recorded in the payload.
  EXPECT_EQ(graph.operations()[0],
            (Operation{OperationId{1}, {ValueId{0}}, {ValueId{6}},
                       Repeat{2, 1, 0, {ValueSequenceId{0}}, body}}));
  EXPECT_EQ(graph.value_shape(ValueId{6}), square);
  // Values 0 to 6 and operations 0 and 1 have been handed out.
  EXPECT_EQ(graph.next_value(), 7U);
  EXPECT_EQ(graph.next_operation(), 2U);
  // Body values stay in the body.
  EXPECT_EQ(graph.value_shape(ValueId{5}), std::nullopt);
  EXPECT_EQ(graph.add(ValueId{5}, state).error(), GraphError(GraphError::UnknownValue{ValueId{5}}));
  EXPECT_EQ(graph.set_outputs({{ValueId{3}}}).error(),
            GraphError(GraphError::UnknownValue{ValueId{3}}));
  EXPECT_EQ(graph.value_sequence("s", {{ValueId{4}}}).error(),
            GraphError(GraphError::UnknownValue{ValueId{4}}));
}

TEST_F(WorkedExample, CallbackNamingAnOuterValueConsumesOnlyCounters) {
  const auto result = graph.repeat(2, {{state}}, {}, {{weights}},
                                   [&](RegionBuilder& body, const RepeatArguments& args) -> Yields {
                                     // state is a graph value, not one of the body's, so the
                                     // body's gemm refuses it.
                                     auto product = body.gemm(state, args.iterated[0]);
                                     if (!product) return std::unexpected(product.error());
                                     return std::vector<ValueId>{*product};
                                   });
  EXPECT_EQ(result.error(), GraphError(GraphError::UnknownValue{state}));
  EXPECT_EQ(graph.inputs().size(), 3U);
  EXPECT_EQ(graph.sequences().size(), 1U);
  EXPECT_TRUE(graph.operations().empty());
  // The failed repeat added nothing the graph lists.
  EXPECT_EQ(graph.values().size(), 3U);
  // Argument values 3 and 4 stay consumed, but no operation number was taken.
  EXPECT_EQ(graph.next_value(), 5U);
  EXPECT_EQ(graph.next_operation(), 0U);
}

// Failures before the body is built take nothing; those after it keep what
// the arguments and the body took.
TEST_F(WorkedExample, FailureTable) {
  // wide takes value 3, so repeat numbers start at 4; single holds one entry and empty none.
  const ValueId wide = *graph.host_input("wide", {16, 8});
  const ValueSequenceId single = *graph.value_sequence("single", {{weight0}});
  const ValueSequenceId empty = *graph.value_sequence("empty", {});
  const auto yield_product = [](RegionBuilder& body, const RepeatArguments& args) {
    return product_of_carried_and_iterated(body, args);
  };
  // Yields two values where one carried input expects one.
  const auto yield_twice = [](RegionBuilder&, const RepeatArguments& args) -> Yields {
    return std::vector<ValueId>{args.carried[0], args.carried[0]};
  };
  // Yields a graph value, which the body does not hold.
  const auto yield_outer = [&](RegionBuilder&, const RepeatArguments&) -> Yields {
    return std::vector<ValueId>{state};
  };
  // A Gelu whose declared result [16, 8] differs from the carried [16, 16].
  const auto yield_other_shape = [](RegionBuilder& body, const RepeatArguments& args) -> Yields {
    auto narrow = body.operation(OperationKind::Gelu{}, {{args.carried[0]}}, {TensorShape{16, 8}});
    if (!narrow) return std::unexpected(narrow.error());
    return *narrow;
  };
  // Cases failing before the body must never reach this callback.
  const auto never_called = [](RegionBuilder&, const RepeatArguments&) -> Yields {
    ADD_FAILURE() << "body built after a failed check";
    return std::vector<ValueId>{};
  };

  struct Case {
    const char* name;
    std::function<std::expected<std::vector<ValueId>, GraphError>(ComputeGraph&)> call;
    GraphError error;
    // How far each counter moves past the fixture graph's on failure.
    std::uint32_t values_taken;
    std::uint32_t operations_taken;
  };
  // Count 0 is refused before any list is looked at; carried values are checked before invariant
  // ones; single has 1 entry where count 2 needs 2; the empty sequence fails on length before the
  // unknown 9 is reached. The later cases keep their argument numbers and any body numbers: wide
  // [16, 8] times a [16, 16] weight meets 8 against 16 after two arguments, and the Gelu takes a
  // value and an operation before its shape is refused.
  const Case cases[] = {
      {"count 0 first",
       [&](ComputeGraph& g) {
         return g.repeat(0, {{ValueId{99}}}, {{ValueId{98}}}, {{ValueSequenceId{77}}}, never_called);
       },
       GraphError::EmptyRepeat{}, 0, 0},
      {"carried before invariant",
       [&](ComputeGraph& g) {
         return g.repeat(1, {{state, ValueId{90}}}, {{ValueId{91}}}, {}, never_called);
       },
       GraphError::UnknownValue{ValueId{90}}, 0, 0},
      {"unknown invariant",
       [&](ComputeGraph& g) { return g.repeat(1, {}, {{ValueId{91}}}, {}, never_called); },
       GraphError::UnknownValue{ValueId{91}}, 0, 0},
      {"unknown sequence",
       [&](ComputeGraph& g) {
         return g.repeat(1, {}, {}, {{weights, ValueSequenceId{9}}}, never_called);
       },
       GraphError::UnknownSequence{ValueSequenceId{9}}, 0, 0},
      {"short sequence",
       [&](ComputeGraph& g) { return g.repeat(2, {}, {}, {{single}}, never_called); },
       GraphError::ShortSequence{single, 1, 2}, 0, 0},
      {"short before later unknown",
       [&](ComputeGraph& g) {
         return g.repeat(1, {}, {}, {{empty, ValueSequenceId{9}}}, never_called);
       },
       GraphError::ShortSequence{empty, 0, 1}, 0, 0},
      {"callback error",
       [&](ComputeGraph& g) { return g.repeat(2, {{wide}}, {}, {{weights}}, yield_product); },
       GraphError::InvalidShape{"GEMM inner dimensions do not match"}, 2, 0},
      {"yield arity",
       [&](ComputeGraph& g) { return g.repeat(2, {{state}}, {}, {{weights}}, yield_twice); },
       GraphError::YieldArity{1, 2}, 2, 0},
      {"yield of the outer value",
       [&](ComputeGraph& g) { return g.repeat(1, {{state}}, {}, {}, yield_outer); },
       GraphError::YieldShape{0}, 1, 0},
      {"yield of another shape",
       [&](ComputeGraph& g) { return g.repeat(1, {{state}}, {}, {}, yield_other_shape); },
       GraphError::YieldShape{0}, 2, 1},
  };
  for (const Case& c : cases) {
    // Each case runs on its own copy, so counters are measured against the untouched fixture.
    ComputeGraph copy = graph;
    const auto result = c.call(copy);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(copy.operations().size(), graph.operations().size()) << c.name;
    // Body values never join the graph's values, failure or not.
    EXPECT_EQ(copy.values(), graph.values()) << c.name;
    EXPECT_EQ(copy.value_shapes(), graph.value_shapes()) << c.name;
    EXPECT_EQ(copy.sequences().size(), graph.sequences().size()) << c.name;
    EXPECT_EQ(copy.next_value(), graph.next_value() + c.values_taken) << c.name;
    EXPECT_EQ(copy.next_operation(), graph.next_operation() + c.operations_taken) << c.name;
  }
}

// A builder call on the graph from inside a body is refused and changes
// nothing: the repeat leaves the graph exactly as the same repeat without it.
TEST_F(WorkedExample, BuilderCallsDuringABodyAreRefused) {
  const auto drop = [](auto result) -> std::expected<void, GraphError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // Set only if the nested repeat ever runs its callback.
  bool inner_body_built = false;
  struct Case {
    const char* name;
    std::function<std::expected<void, GraphError>(ComputeGraph&)> call;
  };
  // Each call would succeed outside a body.
  const Case cases[] = {
      {"host_input", [&](ComputeGraph& g) { return drop(g.host_input("x", {16, 16})); }},
      {"parameter", [&](ComputeGraph& g) { return drop(g.parameter("w", {16, 16})); }},
      {"input",
       [&](ComputeGraph& g) {
         return drop(g.input("i", GraphInputKind::Host, TensorShape{16, 16}));
       }},
      {"gemm", [&](ComputeGraph& g) { return drop(g.gemm(state, weight0)); }},
      {"add", [&](ComputeGraph& g) { return drop(g.add(state, weight0)); }},
      {"flash_attention",
       [&](ComputeGraph& g) { return drop(g.flash_attention(state, weight0, weight1)); }},
      {"inferred_result",
       [&](ComputeGraph& g) { return drop(g.inferred_result(OperationKind::Gelu{}, {state})); }},
      {"operation",
       [&](ComputeGraph& g) {
         return drop(g.operation(OperationKind::Gelu{}, {state}, {TensorShape{16, 16}}));
       }},
      {"set_outputs", [&](ComputeGraph& g) { return g.set_outputs({state}); }},
      {"value_sequence",
       [&](ComputeGraph& g) { return drop(g.value_sequence("more", {weight1, weight0})); }},
      {"repeat",
       [&](ComputeGraph& g) {
         return drop(g.repeat(1, {state}, {}, {}, [&](RegionBuilder&, const RepeatArguments& args) {
           inner_body_built = true;
           return Yields(args.carried);
         }));
       }},
  };
  // The same repeat with no call inside, to compare each case against.
  ComputeGraph reference = graph;
  ASSERT_TRUE(reference.repeat(2, {state}, {}, {weights}, product_of_carried_and_iterated));
  for (const Case& c : cases) {
    ComputeGraph copy = graph;
    std::optional<std::expected<void, GraphError>> inner;
    const auto results = copy.repeat(2, {state}, {}, {weights},
                                     [&](RegionBuilder& body, const RepeatArguments& args) {
                                       // Calls the graph itself, not the lent builder, while the
                                       // body is in progress.
                                       inner = c.call(copy);
                                       return product_of_carried_and_iterated(body, args);
                                     });
    ASSERT_TRUE(results) << c.name << ": " << results.error();
    ASSERT_TRUE(inner.has_value()) << c.name;
    EXPECT_EQ(*inner, std::unexpected(GraphError::BodyInProgress{})) << c.name;
    // Equality with the reference shows the refused call took nothing and the repeat went on as
    // usual.
    EXPECT_EQ(copy, reference) << c.name;
  }
  // The nested repeat was refused before building its body.
  EXPECT_FALSE(inner_body_built);
}

// A body's arguments and identifiers belong to the graph's contents when the
// body started. Assigning the graph, or moving its contents away, while the
// body is built makes the repeat fail, and adds no repeat to the contents the
// graph then holds.
TEST_F(WorkedExample, ReplacingTheGraphDuringABodyFailsTheRepeat) {
  struct Case {
    const char* name;
    std::function<void(ComputeGraph& graph, ComputeGraph& other)> replace;
  };
  const Case cases[] = {
      {"copy-assigned", [](ComputeGraph& g, ComputeGraph& other) { g = other; }},
      {"move-assigned", [](ComputeGraph& g, ComputeGraph& other) { g = std::move(other); }},
      {"moved from", [](ComputeGraph& g, ComputeGraph& other) { other = std::move(g); }},
      {"moved from by construction",
       [](ComputeGraph& g, ComputeGraph& other) {
         ComputeGraph taken(std::move(g));
         other = taken;
       }},
  };
  for (const Case& c : cases) {
    ComputeGraph copy = graph;
    ComputeGraph other;
    (void)other.host_input("other", {16, 16});
    const auto results = copy.repeat(2, {state}, {}, {weights},
                                     [&](RegionBuilder& body, const RepeatArguments& args) {
                                       c.replace(copy, other);
                                       return product_of_carried_and_iterated(body, args);
                                     });
    // The body still returns a valid product, yet the repeat fails.
    EXPECT_EQ(results, std::unexpected(GraphError::BodyInProgress{})) << c.name;
    // Assigned or moved from, the graph holds contents without the repeat.
    EXPECT_TRUE(copy.operations().empty()) << c.name;
    // The graph's next repeat is not affected.
    EXPECT_EQ(copy.repeat(1, {}, {}, {}, [](RegionBuilder&, const RepeatArguments&) {
      return Yields(std::vector<ValueId>{});
    }),
              Yields(std::vector<ValueId>{}))
        << c.name;
  }
}

// Once the graph is assigned or moved from during a body, the body is
// detached: its calls fail with BodyInProgress and change nothing, neither the
// graph's new contents nor those moved away, though their counters would hand
// out numbers the body already holds.
TEST_F(WorkedExample, ABodyDetachedByReplacingItsGraphTakesNothing) {
  ComputeGraph three_inputs;  // counters at 3: the body's arguments are 3 and 4
  for (const char* name : {"a", "b", "c"}) (void)three_inputs.host_input(name, {16, 16});
  struct Case {
    const char* name;
    std::function<void(ComputeGraph& graph, ComputeGraph& other)> replace;
    bool moved_from;  // else the graph is assigned what `other` held
  };
  const Case cases[] = {
      {"copy-assigned", [](ComputeGraph& g, ComputeGraph& other) { g = other; }, false},
      {"move-assigned", [](ComputeGraph& g, ComputeGraph& other) { g = std::move(other); }, false},
      {"moved from", [](ComputeGraph& g, ComputeGraph& other) { other = std::move(g); }, true},
      {"moved from by construction",
       [](ComputeGraph& g, ComputeGraph& other) {
         ComputeGraph taken(std::move(g));
         other = std::move(taken);
       },
       true},
  };
  for (const Case& c : cases) {
    ComputeGraph copy = graph;
    ComputeGraph other = three_inputs;
    std::optional<ComputeGraph> at_replacement;
    std::optional<ComputeGraph> other_at_replacement;
    std::optional<ComputeGraph> before_replacement;
    std::vector<std::expected<std::vector<ValueId>, GraphError>> later;
    const auto results = copy.repeat(
        2, {state}, {}, {weights}, [&](RegionBuilder& body, const RepeatArguments& args) -> Yields {
          const auto product = body.gemm(args.carried[0], args.iterated[0]);  // 5
          if (!product) return std::unexpected(product.error());
          // Here the graph's counters stand at value 6 and operation 1: arguments 3 and 4, product
          // 5 and the body gemm.
          before_replacement = copy;
          c.replace(copy, other);
          at_replacement = copy;
          other_at_replacement = other;
          // Body state before the detached calls, to show they change nothing.
          const auto body_before = body.value_shapes().to_map();
          const std::size_t operations_before = body.operations().size();
          const auto as_list = [](std::expected<ValueId, GraphError> got) -> Yields {
            if (!got) return std::unexpected(got.error());
            return std::vector<ValueId>{*got};
          };
          later.push_back(as_list(body.gemm(args.carried[0], args.iterated[0])));
          later.push_back(as_list(body.inferred_result(OperationKind::Gelu{}, {*product})));
          later.push_back(body.operation(OperationKind::Gelu{}, {*product}, {TensorShape{16, 16}}));
          // Value 0 is not in the body, yet detachment is reported rather than UnknownValue.
          later.push_back(body.operation(OperationKind::Gelu{}, {ValueId{0}}, {}));
          EXPECT_EQ(body.value_shapes(), body_before) << c.name;
          EXPECT_EQ(body.operations().size(), operations_before) << c.name;
          EXPECT_EQ(copy, *at_replacement) << c.name;
          EXPECT_EQ(other, *other_at_replacement) << c.name;
          // A valid yield, which the repeat nevertheless refuses.
          return std::vector<ValueId>{*product};
        });
    EXPECT_EQ(results, std::unexpected(GraphError::BodyInProgress{})) << c.name;
    for (const auto& got : later) {
      EXPECT_EQ(got, std::unexpected(GraphError::BodyInProgress{})) << c.name;
    }
    ASSERT_TRUE(at_replacement && other_at_replacement && before_replacement) << c.name;
    // Moved from, the graph is new; other took the contents as they stood at the move, counters 6
    // and 1 included.
    if (c.moved_from) {
      EXPECT_EQ(copy, ComputeGraph{}) << c.name;
      EXPECT_EQ(copy.next_value(), 0U) << c.name;
      EXPECT_EQ(other, *before_replacement) << c.name;  // as at the move
      EXPECT_EQ(other.next_value(), 6U) << c.name;
      EXPECT_EQ(other.next_operation(), 1U) << c.name;
    } else {
      // Assigned, the graph holds three_inputs, whose value counter stands at 3, a number the
      // body's carried argument already holds.
      EXPECT_EQ(copy, three_inputs) << c.name;
      EXPECT_EQ(copy.next_value(), 3U) << c.name;
      EXPECT_EQ(copy.next_operation(), 0U) << c.name;
    }
    EXPECT_EQ(other, *other_at_replacement) << c.name;
    // Both graphs build on as they would have without the body.
    ComputeGraph expected = copy;
    // The graph and a copy of it hand out the same next number and stay equal.
    EXPECT_EQ(copy.host_input("next", {1}), expected.host_input("next", {1})) << c.name;
    EXPECT_EQ(copy, expected) << c.name;
  }
}

// A hand-made builder whose value counter lags behind its arguments would hand
// out a number the body holds: the call is refused and changes nothing.
TEST(RegionBuilder, CountersNeverHandOutANumberTheBodyHolds) {
  // Both arguments, values 5 and 7, are [4, 4].
  const std::vector<TensorShape> shapes{TensorShape{4, 4}, TensorShape{4, 4}};
  struct Case {
    std::uint32_t next_value;
    std::size_t results;
    bool refused;
  };
  // Counter 5 would hand out 5 itself; 6 with one result gives 6; 6 with two gives 6 and 7,
  // hitting 7; 4 gives 4, below both; 3 with three gives 3, 4 and 5, hitting 5; 8 with three gives
  // 8 to 10, above both.
  const Case cases[] = {
      {5, 1, true}, {6, 1, false}, {6, 2, true}, {4, 1, false}, {3, 3, true}, {8, 3, false},
  };
  for (const Case& c : cases) {
    std::uint32_t next_operation = 0;
    std::uint32_t next_value = c.next_value;
    RegionBuilder body({ValueId{5}, ValueId{7}}, shapes, next_operation, next_value);
    const auto before = body.value_shapes().to_map();
    const auto got = body.operation(OperationKind::Add{}, {ValueId{5}, ValueId{7}},
                                    std::vector<TensorShape>(c.results, TensorShape{4, 4}));
    if (!c.refused) {
      EXPECT_TRUE(got) << c.next_value;
      continue;
    }
    EXPECT_EQ(got, std::unexpected(GraphError::IdentifiersExhausted{})) << c.next_value;
    EXPECT_EQ(body.value_shapes(), before) << c.next_value;
    EXPECT_TRUE(body.operations().empty()) << c.next_value;
    // The refused call moved neither caller-owned counter.
    EXPECT_EQ(next_value, c.next_value);
    EXPECT_EQ(next_operation, 0U);
  }
  std::uint32_t next_operation = 0;
  std::uint32_t next_value = 7;
  RegionBuilder body({ValueId{5}, ValueId{7}}, shapes, next_operation, next_value);
  // The gemm's one result would be 7, an argument, so it is refused too.
  EXPECT_EQ(body.gemm(ValueId{5}, ValueId{7}), std::unexpected(GraphError::IdentifiersExhausted{}));
  EXPECT_EQ(next_value, 7U);
}

// The builder lent to a callback is finished by repeat alone: finishing it
// from the callback is refused and leaves the body to be built on.
TEST_F(WorkedExample, TheCallbackCannotFinishItsBuilder) {
  std::optional<std::expected<Region, GraphError>> early;
  const auto results = graph.repeat(2, {state}, {}, {weights},
                                    [&](RegionBuilder& body, const RepeatArguments& args) {
                                      // Finishing from inside the callback is refused; the builder
                                      // is then still used for the real body.
                                      early = std::move(body).finish({args.carried[0]});
                                      return product_of_carried_and_iterated(body, args);
                                    });
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(*early, std::unexpected(GraphError::BodyInProgress{}));
  ASSERT_TRUE(results) << results.error();
  const Repeat& repeat = *graph.operations()[0].kind.repeat();
  // The body keeps its carried and iterated arguments and the one gemm despite the early finish.
  EXPECT_EQ(repeat.body.arguments, (std::vector<ValueId>{ValueId{3}, ValueId{4}}));
  EXPECT_EQ(repeat.body.operations.size(), 1U);
}

// The graph takes builder calls again once repeat has returned, however the
// body ended; a copy made during a body builds no body of its own.
TEST_F(WorkedExample, BodyEndsWithTheRepeat) {
  std::optional<ComputeGraph> copy_during_body;
  const auto failed = graph.repeat(1, {state}, {}, {}, [&](RegionBuilder&, const RepeatArguments&) {
    // Made while the body is in progress, after argument 3 was taken.
    copy_during_body = graph;
    return Yields(std::unexpected(GraphError::EmptyName{}));
  });
  EXPECT_EQ(failed.error(), GraphError(GraphError::EmptyName{}));
  // The failed repeat consumed argument 3, so the next input takes 4.
  EXPECT_EQ(graph.host_input("after failure", {1}), ValueId{4});
  ASSERT_TRUE(copy_during_body.has_value());
  // The copy holds the counters as of its making and takes builder calls at once.
  EXPECT_EQ(copy_during_body->host_input("copy", {1}), ValueId{4});

  // An exception from the callback propagates out of repeat.
  EXPECT_THROW((void)graph.repeat(1, {state}, {}, {},
                                  [](RegionBuilder&, const RepeatArguments&) -> Yields {
                                    throw std::runtime_error("callback gave up");
                                  }),
               std::runtime_error);
  // The thrown repeat took argument 5, so this input takes 6, and the graph accepts calls again.
  EXPECT_EQ(graph.host_input("after exception", {1}), ValueId{6});
}

TEST_F(WorkedExample, DuplicatesAndEmptyListsGetTheirOwnArguments) {
  RepeatArguments seen;
  const auto results = graph.repeat(
      1, {{state, state}}, {{state, weight0}}, {{weights, weights}},
      [&](RegionBuilder&, const RepeatArguments& args) -> Yields {
        seen = args;
        return args.carried;  // a body without operations
      });
  ASSERT_TRUE(results) << results.error();
  // Each list entry gets its own argument, duplicates included: carried 3 and 4, invariant 5 and
  // 6, iterated 7 and 8.
  EXPECT_EQ(seen, (RepeatArguments{{ValueId{3}, ValueId{4}},
                                   {ValueId{5}, ValueId{6}},
                                   {ValueId{7}, ValueId{8}}}));
  // One result per carried input, numbered after the arguments.
  EXPECT_EQ(*results, (std::vector<ValueId>{ValueId{9}, ValueId{10}}));
  const Repeat& repeat = *graph.operations()[0].kind.repeat();
  EXPECT_EQ(repeat.carried_inputs, 2U);
  EXPECT_EQ(repeat.invariant_inputs, 2U);
  EXPECT_EQ(repeat.iterated_inputs, (std::vector<ValueSequenceId>{weights, weights}));
  EXPECT_TRUE(repeat.body.operations.empty());
  // The inputs are the carried values then the invariant ones; sequences stay in the payload.
  EXPECT_EQ(graph.operations()[0].inputs, (std::vector<ValueId>{state, state, state, weight0}));

  // A repeat with no lists yields nothing and records an operation without results.
  const auto nothing = graph.repeat(3, {}, {}, {}, [](RegionBuilder&, const RepeatArguments&) {
    return Yields(std::vector<ValueId>{});
  });
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(graph.operations()[1].results.empty());
}

// Every call that takes a list of identifiers takes a braced list.
TEST(BracedLists, EveryIdentifierListTakesOne) {
  ComputeGraph graph;
  // x takes value 0.
  const ValueId x = *graph.host_input("x", {4, 4});
  ASSERT_TRUE(graph.set_outputs({x, x}));
  EXPECT_EQ(graph.outputs().size(), 2U);
  // The Gelu's result takes value 1.
  EXPECT_EQ(graph.inferred_result(OperationKind::Gelu{}, {x}), ValueId{1});
  EXPECT_EQ(graph.operation(OperationKind::Add{}, {x, x}, {TensorShape{4, 4}}),
            std::vector<ValueId>{ValueId{2}});
  // The sequence runs over x and the Add's result, value 2.
  const ValueSequenceId sequence = *graph.value_sequence("s", {x, ValueId{2}});
  const auto results =
      graph.repeat(2, {x}, {}, {sequence}, [](RegionBuilder& body, const RepeatArguments& args) {
        const auto gelu = body.inferred_result(OperationKind::Gelu{}, {args.carried[0]});
        if (!gelu) return Yields(std::unexpected(gelu.error()));
        return body.operation(OperationKind::Add{}, {*gelu, args.iterated[0]}, {TensorShape{4, 4}});
      });
  EXPECT_EQ(results, std::vector<ValueId>{ValueId{7}});

  std::uint32_t next_operation = 0;
  std::uint32_t next_value = 1;
  const TensorShape shape{2};
  // A pointer and a count form the one-shape span.
  RegionBuilder body({ValueId{0}}, {&shape, 1}, next_operation, next_value);
  // A hand-made builder, unlike a lent one, can be finished directly, here yielding its own
  // argument.
  const auto region = std::move(body).finish({ValueId{0}});
  ASSERT_TRUE(region);
  EXPECT_EQ(region->yields, std::vector<ValueId>{ValueId{0}});
}

// A builder made by hand may name its arguments in any order and more than
// once; the first occurrence of a value gives its shape, and results follow
// whatever the counter hands out, below the arguments too.
TEST(RegionBuilder, HandMadeArgumentsInAnyOrder) {
  std::uint32_t next_operation = 0;
  std::uint32_t next_value = 1;
  const std::vector<TensorShape> shapes{TensorShape{4}, TensorShape{2}, TensorShape{9}};
  // Value 7 appears twice; its first shape [4] holds and [9] is dropped.
  RegionBuilder body({ValueId{7}, ValueId{3}, ValueId{7}}, shapes, next_operation, next_value);
  // The counter stands at 1, so the result takes 1, below both arguments.
  EXPECT_EQ(body.operation(OperationKind::Gelu{}, {ValueId{3}}, {TensorShape{5}}),
            std::vector<ValueId>{ValueId{1}});
  const auto region = std::move(body).finish({ValueId{1}});
  ASSERT_TRUE(region);
  const std::map<ValueId, TensorShape> expected{
      {ValueId{1}, TensorShape{5}}, {ValueId{3}, TensorShape{2}}, {ValueId{7}, TensorShape{4}}};
  EXPECT_EQ(region->value_shapes, expected);
  // Arguments are kept as given, repeats included.
  EXPECT_EQ(region->arguments, (std::vector<ValueId>{ValueId{7}, ValueId{3}, ValueId{7}}));
}

TEST(ValueSequence, ChecksNameValuesAndShapes) {
  ComputeGraph graph;
  const ValueId a = *graph.host_input("a", {16, 16});
  // a and b are values 0 and 1 with different shapes.
  const ValueId b = *graph.host_input("b", {16, 8});
  const ComputeGraph before = graph;
  // The name is checked before the values.
  EXPECT_EQ(graph.value_sequence("", {{ValueId{99}}}).error(), GraphError(GraphError::EmptyName{}));
  EXPECT_EQ(graph.value_sequence("s", {{a, ValueId{99}}}).error(),
            GraphError(GraphError::UnknownValue{ValueId{99}}));
  // b, at index 2, is the entry whose shape departs from a's.
  EXPECT_EQ(graph.value_sequence("s", {{a, a, b}}).error(),
            GraphError(GraphError::SequenceShape{2}));
  EXPECT_EQ(graph, before);
  // Entries may repeat, names need not be unique, and an empty sequence is allowed.
  EXPECT_EQ(graph.value_sequence("s", {{a, a}}), ValueSequenceId{0});
  EXPECT_EQ(graph.value_sequence("s", {}), ValueSequenceId{1});
  EXPECT_EQ(graph.sequences()[0], (ValueSequence{ValueSequenceId{0}, "s", {a, a}}));
  // Two sequences were taken; the rejected calls took no sequence number.
  EXPECT_EQ(graph.next_sequence(), 2U);
}

}  // namespace
}  // namespace orlim::codegen::graph
