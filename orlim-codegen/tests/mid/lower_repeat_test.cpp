/*
 * Checks how repeat operations are lowered into mid repeats: their bodies become mid regions,
 * conversions are added around them, costs are multiplied out, and malformed payloads are refused.
 * `WorkedExample` builds a repeat through the graph's own `repeat` call and traces every mid value
 * and cost it produces. `HandMadeRepeats` builds `graph::Repeat` payloads by hand and passes them
 * through the generic `operation` call. This reaches cases the builder cannot produce, and each
 * case pins whether the lowering answers `NoCandidate`, `UnknownValue` or `MissingShape`. The
 * remaining tests cover nesting depth, an emptied payload, widely spaced body value ids and the
 * multiplied cost of nested counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mid_test_support.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/mid/lower.hpp"

namespace orlim::codegen::mid {
namespace {

using graph::ComputeGraph;
using graph::GraphError;
using graph::GraphInputKind;
using graph::OperationId;
using graph::OperationKind;
using graph::RegionBuilder;
using graph::RepeatArguments;
using graph::TensorShape;
using graph::ValueId;
using graph::ValueSequenceId;
using Yields = std::expected<std::vector<ValueId>, GraphError>;

const TensorShape k16x16{16, 16};
// The kernel the lowering picks for an F16 product in these tests, with F32 accumulation.
const MidKernel kGemmF16 = MidKernel::Gemm{kF16, AccumulationPrecision::F32};

// Body callback for `graph.repeat`: it multiplies the first carried value by the current iterated
// value. A gemm error is passed on as the body's error, and otherwise the product is yielded,
// giving one yield for the one carried input.
Yields product_of_carried_and_iterated(RegionBuilder& body, const RepeatArguments& arguments) {
  auto product = body.gemm(arguments.carried[0], arguments.iterated[0]);
  if (!product) return std::unexpected(product.error());
  return std::vector<ValueId>{*product};
}

// Throws rather than returning null, so a test that expected a repeat fails with the operation
// described instead of dereferencing a null pointer.
const MidRepeat& repeat_of(const MidOperation& operation) {
  const MidRepeat* repeat = operation.kind.repeat();
  if (repeat == nullptr) throw std::runtime_error("expected repeat: " + describe(operation));
  return *repeat;
}

// "state" and the parameters "weight.0" and "weight.1", all [16, 16] in
// row-major F16; the sequence "weights" over the two weights; a repeat of
// count 2 whose body multiplies the state by the current weight.
struct WorkedExample : ::testing::Test {
  ComputeGraph graph;
  ValueId state{}, weight0{}, weight1{}, output{};
  ValueSequenceId weights{};
  // Placeholder only; `SetUp` replaces it once the input value ids exist.
  LoweringConfig config{4};

  void SetUp() override {
    state = built(graph.host_input("state", {16, 16}));
    weight0 = built(graph.parameter("weight.0", {16, 16}));
    weight1 = built(graph.parameter("weight.1", {16, 16}));
    weights = built(graph.value_sequence("weights", {{weight0, weight1}}));
    // The arguments are count, carried, invariants, iterated and body; the repeat has one carried
    // input, so it has exactly one result.
    output = built(graph.repeat(2, {{state}}, {}, {{weights}}, product_of_carried_and_iterated))[0];
    built(graph.set_outputs({{output}}));
    const TensorFormat format{kF16, kRowMajor};
    // All three inputs get the same F16 row-major format, so the sequence needs no cast and only
    // the gemm's layouts cause conversions.
    config = LoweringConfig(4)
                 .with_input(state, format)
                 .with_input(weight0, format)
                 .with_input(weight1, format);
  }
};

TEST_F(WorkedExample, BodyIsLoweredAndTheYieldReturnsToTheCarriedFormat) {
  // Mid values 0 to 2 are the inputs and 3 and 4 are the body's arguments, with graph origins 3
  // and 4. Values 5 and 6 are their gemm layouts, 7 is the product in amp_output, 8 is that
  // product back in row-major, and 9 is the repeat's result.
  const MidGraph result = lowered(graph, config);
  EXPECT_EQ(result.inputs,
            (std::vector<MidInput>{{"state", GraphInputKind::Host, MidValueId{0}},
                                   {"weight.0", GraphInputKind::Parameter, MidValueId{1}},
                                   {"weight.1", GraphInputKind::Parameter, MidValueId{2}}}));
  EXPECT_EQ(
      result.values,
      (std::vector{
          mid_value(0, k16x16, kF16, kRowMajor, 0), mid_value(1, k16x16, kF16, kRowMajor, 1),
          mid_value(2, k16x16, kF16, kRowMajor, 2), mid_value(3, k16x16, kF16, kRowMajor, 3),
          mid_value(4, k16x16, kF16, kRowMajor, 4),
          mid_value(5, k16x16, kF16, Layout::amp_left(16, 4), 3),
          mid_value(6, k16x16, kF16, Layout::amp_right(16, 4), 4),
          mid_value(7, k16x16, kF16, Layout::amp_output(4), 5),
          mid_value(8, k16x16, kF16, kRowMajor, 5), mid_value(9, k16x16, kF16, kRowMajor, 6)}));
  // The body costs 64 + 128 + 128 + 64 = 384. The final rearrange carries operation id 1, the
  // repeat, rather than the gemm's 0, because it returns the yield to the carried input's
  // row-major format.
  const MidRepeat expected{2,
                           1,
                           0,
                           {ids({1, 2})},
                           MidRegion{ids({3, 4}),
                                     {rearrange(0, 3, 5, kRowMajor, Layout::amp_left(16, 4), 64),
                                      rearrange(0, 4, 6, kRowMajor, Layout::amp_right(16, 4), 128),
                                      kernel(0, {5, 6}, 7, kGemmF16, 128),
                                      rearrange(1, 7, 8, Layout::amp_output(4), kRowMajor, 64)},
                                     ids({8}),
                                     384}};
  ASSERT_EQ(result.operations.size(), 1U);
  // Count 2 times the body's 384 gives 768 for the repeat, and this is also the whole graph's
  // cost.
  EXPECT_EQ(result.operations[0],
            (MidOperation{OperationId{1}, ids({0}), ids({9}), expected, 768}));
  EXPECT_EQ(result.outputs, ids({9}));
  EXPECT_EQ(result.estimated_cost, 768U);
}

TEST_F(WorkedExample, SequenceValuesAreBroughtToTheFirstValuesFormat) {
  // Only the second sequence value changes precision, so the first value's F16 sets the format
  // that the whole sequence must share.
  config.inputs.insert_or_assign(weight1, TensorFormat{kF32, kRowMajor});
  const MidGraph result = lowered(graph, config);
  ASSERT_EQ(result.operations.size(), 2U);
  // The cast is attributed to the repeat (operation 1) and creates mid value 3, so the repeat
  // iterates over {1, 3} and every later id moves up by one.
  EXPECT_EQ(result.operations[0], cast(1, 2, 3, kF32, kF16, 96));
  const MidRepeat& repeat = repeat_of(result.operations[1]);
  EXPECT_EQ(repeat.iterated_inputs, std::vector<std::vector<MidValueId>>{ids({1, 3})});
  EXPECT_EQ(repeat.body.arguments, ids({4, 5}));
  EXPECT_EQ(result.values[5], mid_value(5, k16x16, kF16, kRowMajor, 4));
  // The 96 of the cast outside the repeat is paid once and is not multiplied by the count.
  EXPECT_EQ(result.estimated_cost, 768U + 96U);
}

TEST_F(WorkedExample, BodyWithoutAPlanReportsTheBodysOperation) {
  // With no gemm precision, the body's gemm (operation 0) has no plan, and the error names it
  // rather than the repeat around it.
  config.gemm_precisions.clear();
  EXPECT_EQ(rejected(graph, config), LoweringError(LoweringError::NoCandidate{OperationId{0}}));
}

TEST(LowerRepeat, YieldInTheCarriedFormatIsNotConverted) {
  ComputeGraph graph;
  const ValueId x = built(graph.host_input("x", {4, 4}));
  const ValueId result = built(graph.repeat(
      3, {{x}}, {}, {}, [](RegionBuilder&, const RepeatArguments& arguments) -> Yields {
        return arguments.carried;
      }))[0];
  built(graph.set_outputs({{result}}));
  const MidGraph lowered_graph =
      lowered(graph, LoweringConfig(4).with_input(x, {kF32, Layout::amp_output(4)}));
  ASSERT_EQ(lowered_graph.operations.size(), 1U);
  EXPECT_EQ(lowered_graph.operations[0],
            (MidOperation{OperationId{0}, ids({0}), ids({2}),
                          MidRepeat{3, 1, 0, {}, MidRegion{ids({1}), {}, ids({1}), 0}}, 0}));
  EXPECT_EQ(lowered_graph.values[2], mid_value(2, {4, 4}, kF32, Layout::amp_output(4), 2));
}

TEST(LowerRepeat, InvariantsGetTheirOwnTypesAndNoResult) {
  ComputeGraph graph;
  const ValueId x = built(graph.host_input("x", {16, 16}));
  const ValueId w = built(graph.parameter("w", {16, 16}));
  built(graph.repeat(1, {{x}}, {{w}}, {},
                     [](RegionBuilder& body, const RepeatArguments& arguments) -> Yields {
                       auto product = body.gemm(arguments.carried[0], arguments.invariants[0]);
                       if (!product) return std::unexpected(product.error());
                       return std::vector<ValueId>{*product};
                     }));
  const MidGraph result = lowered(
      graph, LoweringConfig(4).with_input(x, {kF16, kRowMajor}).with_input(w, {kF32, kRowMajor}));
  ASSERT_EQ(result.operations.size(), 1U);
  const MidOperation& operation = result.operations[0];
  // The operation's inputs list the carried value first, then the invariant.
  EXPECT_EQ(operation.inputs, ids({0, 1}));
  EXPECT_EQ(operation.results.size(), 1U);
  const MidRepeat& repeat = repeat_of(operation);
  EXPECT_EQ(repeat.invariant_inputs, 1U);
  EXPECT_EQ(repeat.body.arguments, ids({2, 3}));
  // The invariant's body argument keeps its own F32 row-major type instead of taking the carried
  // value's format.
  EXPECT_EQ(result.values[3], mid_value(3, k16x16, kF32, kRowMajor, 3));
  // Count 1: the repeat costs what its body costs.
  EXPECT_EQ(operation.estimated_cost, repeat.body.estimated_cost);
  EXPECT_EQ(repeat.body.yields.size(), 1U);
  // The only result has the carried input's F16 row-major type, not the gemm output's layout.
  EXPECT_EQ(result.values[operation.results[0].index()].tensor_type,
            (TensorType{k16x16, {kF16, kRowMajor}}));
}

TEST(LowerRepeat, WithoutCarriedValuesThereAreNoYieldsOrResults) {
  ComputeGraph graph;
  const ValueId w = built(graph.parameter("w", {16, 16}));
  built(graph.repeat(2, {}, {{w}}, {},
                     [](RegionBuilder& body, const RepeatArguments& arguments) -> Yields {
                       // The product is computed but not yielded; the body still lowers it and
                       // pays for it.
                       auto product = body.gemm(arguments.invariants[0], arguments.invariants[0]);
                       if (!product) return std::unexpected(product.error());
                       return std::vector<ValueId>{};
                     }));
  const MidGraph result = lowered(graph, LoweringConfig(4).with_input(w, {kF16, kRowMajor}));
  ASSERT_EQ(result.operations.size(), 1U);
  const MidOperation& operation = result.operations[0];
  const MidRepeat& repeat = repeat_of(operation);
  EXPECT_TRUE(operation.results.empty());
  EXPECT_TRUE(repeat.body.yields.empty());
  // The rearrange to amp_left, the rearrange to amp_right and the kernel form the three body
  // operations.
  EXPECT_EQ(repeat.body.operations.size(), 3U);
  // The body costs 64 + 128 + 128 = 320, and the 2 iterations give 640.
  EXPECT_EQ(operation.estimated_cost, 2 * (64U + 128U + 128U));
}

TEST(LowerRepeat, CostSaturatesAtTheTopOfTheRange) {
  ComputeGraph graph;
  // The largest shape and the largest count together push the body cost times the count beyond the
  // 64-bit range.
  const ValueId x = built(graph.host_input("x", {65535, 65535}));
  const std::uint32_t count = std::numeric_limits<std::uint32_t>::max();
  built(graph.repeat(count, {{x}}, {}, {},
                     [](RegionBuilder& body, const RepeatArguments& arguments) -> Yields {
                       auto product = body.gemm(arguments.carried[0], arguments.carried[0]);
                       if (!product) return std::unexpected(product.error());
                       return std::vector<ValueId>{*product};
                     }));
  const MidGraph result = lowered(graph, LoweringConfig(4).with_input(x, {kF16, kRowMajor}));
  ASSERT_EQ(result.operations.size(), 1U);
  // The cost is clamped to `kSaturated` instead of wrapping to a small number.
  EXPECT_EQ(result.operations[0].estimated_cost, kSaturated);
}

// Repeat payloads made through the generic operation call are not checked
// by the graph; the lowering refuses the ones that the graph's repeat could
// not have made with NoCandidate of the repeat, and otherwise fails where a
// value is missing.
struct HandMadeRepeats : ::testing::Test {
  ComputeGraph graph;
  ValueId x{}, y{};
  LoweringConfig config{4};

  void SetUp() override {
    x = built(graph.host_input("x", {8, 8}));
    y = built(graph.host_input("y", {8, 8}));
    config = LoweringConfig(4).with_input(x, {kF16, kRowMajor}).with_input(y, {kF16, kRowMajor});
  }

  // A repeat over carried [x] with one [8, 8] result, whose body has the
  // argument 100, no operation and the yields [100]; `edit` changes the
  // payload first.
  template <class Edit>
  LoweringError refused(Edit edit, std::vector<TensorShape> results = {{8, 8}}) {
    // Count 1, one carried input, no invariants and no iterated sequences.
    graph::Repeat repeat{
        1, 1, 0, {}, graph::Region{{ValueId{100}}, {}, {ValueId{100}}, {{ValueId{100}, {8, 8}}}}};
    edit(repeat);
    // Each call works on a copy, so the fixture's graph and the sequences a test added to it stay
    // unchanged between cases.
    ComputeGraph odd = graph;
    built(odd.operation(repeat, {{x}}, std::move(results)));
    return rejected(odd, config);
  }
};

// The body also gets the argument 101 for one iterated sequence.
void iterate(graph::Repeat& repeat, ValueSequenceId sequence) {
  // Arguments are ordered carried, then invariant, then iterated, so the iterated argument 101
  // comes after 100.
  repeat.iterated_inputs = {sequence};
  repeat.body.arguments.push_back(ValueId{101});
  repeat.body.value_shapes.emplace(ValueId{101}, TensorShape{8, 8});
}

TEST_F(HandMadeRepeats, Refusals) {
  // Sequences are numbered in the order they are added: "empty" is 0, "half lowered" is 1 and
  // "one" is 2.
  built(graph.value_sequence("empty", {}));
  const std::vector<ValueId> pair =
      built(graph.operation(OperationKind::Add{}, {{x, y}}, {{8, 8}, {8, 8}}));
  built(graph.value_sequence("half lowered", {{pair[0], pair[1]}}));
  built(graph.value_sequence("one", {{x}}));
  // The add above is operation 0, so each hand-made repeat is operation 1.
  const LoweringError no_candidate = LoweringError::NoCandidate{OperationId{1}};

  EXPECT_EQ(refused([](graph::Repeat& r) { iterate(r, ValueSequenceId{7}); }), no_candidate)
      << "a sequence the graph does not hold";
  EXPECT_EQ(refused([](graph::Repeat& r) { iterate(r, ValueSequenceId{0}); }), no_candidate)
      << "an empty sequence";
  EXPECT_EQ(refused([](graph::Repeat& r) {
              iterate(r, ValueSequenceId{2});
              r.count = 2;
            }),
            no_candidate)
      << "a sequence shorter than the count";
  EXPECT_EQ(refused([](graph::Repeat& r) { r.count = 0; }), no_candidate) << "a count of 0";
  // One carried input plus one invariant needs two operation inputs, but only x is given.
  EXPECT_EQ(refused([](graph::Repeat& r) { r.invariant_inputs = 1; }), no_candidate)
      << "more inputs counted than given";
  EXPECT_EQ(refused([](graph::Repeat&) {}, {{8, 8}, {8, 8}}), no_candidate)
      << "more results than carried inputs";
  EXPECT_EQ(refused([](graph::Repeat&) {}, {{4, 4}}), no_candidate)
      << "a result of another shape than its carried input";
  EXPECT_EQ(refused([](graph::Repeat& r) {
              r.body.yields = {ValueId{100}, ValueId{100}};
            }),
            no_candidate)
      << "more yields than carried inputs";
  EXPECT_EQ(refused([](graph::Repeat& r) { r.body.yields.clear(); }), no_candidate)
      << "fewer yields than carried inputs";
  // Without the argument 100, the body has fewer arguments than the repeat has inputs.
  EXPECT_EQ(refused([](graph::Repeat& r) { r.body.arguments.clear(); }), no_candidate)
      << "a body without its argument";
  EXPECT_EQ(refused([](graph::Repeat& r) {
              r.body.operations = {graph::Operation{
                  OperationId{50}, {ValueId{100}}, {ValueId{102}}, OperationKind::Gelu{}}};
              // The yield's shape is known to be [4, 4] from the body's shape map, which
              // contradicts the carried [8, 8], so the repeat is refused.
              r.body.value_shapes.emplace(ValueId{102}, TensorShape{4, 4});
              r.body.yields = {ValueId{102}};
            }),
            no_candidate)
      << "a yield of another shape than its carried input";

  // The remaining cases pass the payload checks and fail later, when a value is looked up.
  EXPECT_EQ(refused([](graph::Repeat& r) { iterate(r, ValueSequenceId{1}); }),
            LoweringError(LoweringError::UnknownValue{pair[1]}))
      << "a sequence value that was never lowered";
  // The yield count matches, but 101 is neither a body argument nor a body operation's result.
  EXPECT_EQ(refused([](graph::Repeat& r) { r.body.yields = {ValueId{101}}; }),
            LoweringError(LoweringError::UnknownValue{ValueId{101}}))
      << "a yield that is not a body value";
  EXPECT_EQ(refused([](graph::Repeat& r) {
              // The yield is still 100, so only the Gelu's result 102 lacks a shape.
              r.body.operations = {graph::Operation{
                  OperationId{50}, {ValueId{100}}, {ValueId{102}}, OperationKind::Gelu{}}};
            }),
            LoweringError(LoweringError::MissingShape{ValueId{102}}))
      << "a body result without a shape";
  EXPECT_EQ(refused([&](graph::Repeat& r) {
              // Body operations see only the body's own values, so the outer x cannot be found
              // even though it is lowered outside.
              r.body.operations = {
                  graph::Operation{OperationId{50}, {x}, {ValueId{102}}, OperationKind::Gelu{}}};
            }),
            LoweringError(LoweringError::UnknownValue{x}))
      << "an outer value named inside the body";
}

// A body argument needs the shape of what it stands for, in the body's own
// shape map. The body's one operation names a value from nowhere, so a
// payload that got as far as its body would fail with UnknownValue instead.
TEST_F(HandMadeRepeats, ArgumentsWithoutTheShapeOfWhatTheyStandForAreRefused) {
  const ValueSequenceId xs = built(graph.value_sequence("xs", {{x}}));
  enum class Role { Carried, Invariant, Iterated };
  struct Case {
    const char* what;
    Role role;
    std::optional<TensorShape> shape;
    LoweringError expected;
  };
  // The fixture adds only inputs, so each hand-made repeat here is operation 0.
  const LoweringError refusal = LoweringError::NoCandidate{OperationId{0}};
  // Value 999 is never defined, so this error shows that the payload got past the checks on its
  // arguments.
  const LoweringError into_the_body = LoweringError::UnknownValue{ValueId{999}};
  const std::vector<Case> cases{
      {"carried, no shape", Role::Carried, std::nullopt, refusal},
      {"carried, another shape", Role::Carried, TensorShape{16, 16}, refusal},
      {"carried, another rank", Role::Carried, TensorShape{1, 8, 8}, refusal},
      {"carried, its input's shape", Role::Carried, TensorShape{8, 8}, into_the_body},
      {"invariant, no shape", Role::Invariant, std::nullopt, refusal},
      {"invariant, another shape", Role::Invariant, TensorShape{8, 16}, refusal},
      {"invariant, its input's shape", Role::Invariant, TensorShape{8, 8}, into_the_body},
      {"iterated, no shape", Role::Iterated, std::nullopt, refusal},
      {"iterated, another shape", Role::Iterated, TensorShape{}, refusal},
      {"iterated, its sequence's shape", Role::Iterated, TensorShape{8, 8}, into_the_body},
  };
  for (const Case& c : cases) {
    // The body has the argument 100, one Gelu reading 999 into 101, and no yields yet. The shape
    // of 100 is added per case.
    graph::Region body{
        {ValueId{100}},
        {graph::Operation{OperationId{50}, {ValueId{999}}, {ValueId{101}}, OperationKind::Gelu{}}},
        {},
        {{ValueId{101}, {8, 8}}}};
    if (c.shape) body.value_shapes.emplace(ValueId{100}, *c.shape);
    std::vector<ValueId> inputs{x};
    std::vector<TensorShape> results;
    // Count 1 with no inputs of any role; the switch below gives it exactly one role.
    graph::Repeat repeat{1, 0, 0, {}, {}};
    switch (c.role) {
      case Role::Carried:
        repeat.carried_inputs = 1;
        // A carried input also needs a yield and a result of the same [8, 8] shape, or it would be
        // refused for those reasons instead.
        body.yields = {ValueId{100}};
        results = {{8, 8}};
        break;
      case Role::Invariant:
        repeat.invariant_inputs = 1;
        break;
      case Role::Iterated:
        repeat.iterated_inputs = {xs};
        // Iterated values come from the sequence, so the operation itself takes no inputs.
        inputs.clear();
        break;
    }
    repeat.body = std::move(body);
    ComputeGraph odd = graph;
    built(odd.operation(std::move(repeat), inputs, std::move(results)));
    EXPECT_EQ(rejected(odd, config), c.expected) << c.what;
  }
}

// `levels` repeats over one carried [8, 8] value, each the only operation of
// the body of the one around it; the innermost yields its argument. Level n
// (the outermost is 1) is operation n. Built from the inside out.
graph::Repeat nested(std::size_t levels) {
  const ValueId argument{100};
  const ValueId result{101};
  // The innermost level yields its argument and has no operations.
  graph::Repeat level{1, 1, 0, {}, graph::Region{{argument}, {}, {argument}, {{argument, {8, 8}}}}};
  // `n-- > 1` tests before it decrements. For 3 levels the loop runs with n = 2 and then n = 1,
  // giving ids 3 and then 2. For 1 level it does not run at all.
  for (std::size_t n = levels; n-- > 1;) {
    graph::Region body{{argument}, {}, {result}, {{argument, {8, 8}}, {result, {8, 8}}}};
    body.operations.push_back(graph::Operation{
        OperationId{static_cast<std::uint32_t>(n + 1)}, {argument}, {result}, std::move(level)});
    // The wrapping level yields 101, the inner repeat's result, not its own argument.
    level = graph::Repeat{1, 1, 0, {}, std::move(body)};
  }
  return level;
}

TEST_F(HandMadeRepeats, NestingIsLimited) {
  // The outermost level takes operation 0 from the graph.
  const auto lower_nested = [&](std::size_t levels) {
    ComputeGraph odd = graph;
    built(odd.operation(nested(levels), {{x}}, {{8, 8}}));
    return lower(odd, config, ToyCostModel{});
  };
  const auto at_the_limit = lower_nested(kMaxRepeatNesting);
  ASSERT_TRUE(at_the_limit.has_value()) << at_the_limit.error();
  std::size_t depth = 0;
  // Each level's body holds at most one repeat, so following `operations.at(0)` walks down one
  // level at a time until a body with no operations is reached.
  for (const MidOperation* level = &at_the_limit->operations.at(0);;) {
    ++depth;
    const auto& body = level->kind.repeat()->body;
    if (body.operations.empty()) break;
    level = &body.operations.at(0);
  }
  EXPECT_EQ(depth, kMaxRepeatNesting);

  const auto refusal = [](std::size_t level) {
    return LoweringError(
        LoweringError::NoCandidate{OperationId{static_cast<std::uint32_t>(level)}});
  };
  // The refusal names the first level past the limit, so the levels down to the limit are
  // accepted.
  EXPECT_EQ(lower_nested(kMaxRepeatNesting + 1).error(), refusal(kMaxRepeatNesting + 1));
  // Deep enough to have exhausted the stack when every level was lowered.
  EXPECT_EQ(lower_nested(5'000).error(), refusal(kMaxRepeatNesting + 1));
}

// A kind moved from holds the repeat alternative with an empty box. The
// lowering refuses it, at the top of a list and inside a body, before it
// looks up an input (77 was never lowered).
TEST_F(HandMadeRepeats, AMissingPayloadIsRefused) {
  OperationKind emptied = nested(1);
  const OperationKind taken = std::move(emptied);
  // Only a use after a move can observe the emptied box, so the lint warning is suppressed on
  // purpose.
  ASSERT_TRUE(emptied.is<graph::Repeat>());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(emptied.repeat(), nullptr);
  const graph::Operation without_payload{OperationId{5}, {ValueId{77}}, {ValueId{60}}, emptied};
  const LoweringError refusal = LoweringError::NoCandidate{OperationId{5}};
  LoweringState state;
  // Only x is entered; the emptied operation reads 77, which has no entry here.
  std::map<ValueId, MidValueId> values{{x, state.value(x, {{8, 8}, {kF16, kRowMajor}})}};

  const std::vector<graph::Operation> top{without_payload};
  // The error is `NoCandidate` for operation 5, not `UnknownValue` for 77, so the payload is
  // checked before inputs are looked up.
  EXPECT_EQ(
      lower_operations(top, values, graph.value_shapes(), graph, config, ToyCostModel{}, state)
          .error(),
      refusal);

  graph::Repeat outer = nested(1);
  outer.body.operations = {without_payload};
  const graph::Operation repeat{OperationId{1}, {x}, {ValueId{61}}, outer};
  std::vector<MidOperation> operations;
  EXPECT_EQ(
      lower_repeat(repeat, outer, values, graph, config, ToyCostModel{}, state, operations).error(),
      refusal);
}

// A hand-made body may number its values freely, far apart too.
TEST_F(HandMadeRepeats, BodyValuesFarApartAreFound) {
  // The argument id lies near the top of the 32-bit range while the product is 3, so body ids need
  // not be small or consecutive.
  const ValueId argument{0xFFFF'FFF0U};
  const ValueId product{3};
  const graph::Repeat repeat{
      2,
      1,
      0,
      {},
      graph::Region{
          {argument},
          {graph::Operation{OperationId{40}, {argument}, {product}, OperationKind::Gelu{}}},
          {product},
          {{argument, {8, 8}}, {product, {8, 8}}}}};
  const ValueId result = built(graph.operation(repeat, {{x}}, {{8, 8}}))[0];
  built(graph.set_outputs({{result}}));
  const MidGraph lowered_graph = lowered(graph, config);
  ASSERT_EQ(lowered_graph.operations.size(), 1U);
  // Gelu of [8, 8]: 64 x 6 / 16 = 24, twice.
  EXPECT_EQ(
      lowered_graph.operations[0],
      (MidOperation{
          OperationId{0}, ids({0}), ids({4}),
          MidRepeat{2,
                    1,
                    0,
                    {},
                    MidRegion{ids({2}), {kernel(40, {2}, 3, MidKernel::Gelu{}, 24)}, ids({3}), 24}},
          48}));
}

TEST_F(HandMadeRepeats, NestedRepeatsMultiplyTheirCounts) {
  // Inner: count 3 over the outer body's argument 100, body one Gelu of its
  // argument 200 into 201 (8 x 8 x 6 / 16 = 24), yielded.
  const graph::Repeat inner{
      3,
      1,
      0,
      {},
      graph::Region{{ValueId{200}},
                    {graph::Operation{
                        OperationId{10}, {ValueId{200}}, {ValueId{201}}, OperationKind::Gelu{}}},
                    {ValueId{201}},
                    {{ValueId{200}, {8, 8}}, {ValueId{201}, {8, 8}}}}};
  const graph::Repeat outer{
      2,
      1,
      0,
      {},
      graph::Region{{ValueId{100}},
                    {graph::Operation{OperationId{11}, {ValueId{100}}, {ValueId{101}}, inner}},
                    {ValueId{101}},
                    {{ValueId{100}, {8, 8}}, {ValueId{101}, {8, 8}}}}};
  const ValueId result = built(graph.operation(outer, {{x}}, {{8, 8}}))[0];
  built(graph.set_outputs({{result}}));
  const MidGraph lowered_graph = lowered(graph, config);
  ASSERT_EQ(lowered_graph.operations.size(), 1U);
  // 24 per inner iteration, 3 inner iterations per outer iteration, and 2 outer iterations give
  // 144.
  EXPECT_EQ(lowered_graph.operations[0].estimated_cost, 24U * 3U * 2U);
  // Mid values 0 and 1 are the inputs, 2 is the outer argument, 3 is the inner argument, 4 is the
  // Gelu result, 5 is the inner result and 6 is the outer result.
  EXPECT_EQ(lowered_graph.outputs, ids({6}));
}

}  // namespace
}  // namespace orlim::codegen::mid
