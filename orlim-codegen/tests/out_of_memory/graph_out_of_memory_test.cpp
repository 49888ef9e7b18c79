// Every builder call that runs out of memory leaves the graph as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_countdown.hpp"
#include "graph/graph_test_access.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::codegen::graph {
namespace {

using orlim::testing::fail_each_allocation;
using Yields = std::expected<std::vector<ValueId>, GraphError>;

// Shapes of rank 6 keep their dimensions on the heap, so every shape copy
// allocates too.
const TensorShape kWide{1, 1, 2, 3, 8, 8};

// A graph with something of every kind: inputs, operations, a sequence, a
// repeat and outputs. Values 0 to 2 are [.., 8, 8]; the repeat's result is 7.
ComputeGraph sample_graph() {
  ComputeGraph graph;
  const ValueId x = *graph.host_input("x", kWide.dimensions);
  const ValueId w = *graph.parameter("w", kWide.dimensions);
  const ValueId y = *graph.gemm(x, w);
  const ValueSequenceId weights = *graph.value_sequence("weights", {{w, w}});
  const auto repeated = graph.repeat(
      2, {{y}}, {{x}}, {{weights}}, [](RegionBuilder& body, const RepeatArguments& args) -> Yields {
        auto product = body.gemm(args.carried[0], args.iterated[0]);
        if (!product) return std::unexpected(product.error());
        return std::vector<ValueId>{*product};
      });
  EXPECT_TRUE(repeated);
  EXPECT_TRUE(graph.set_outputs({{y}}));
  return graph;
}

struct Sample {
  ComputeGraph graph = sample_graph();
  ComputeGraph before = graph;
};

// A call on the sample graph that must change nothing when it fails; after
// the failure, the same call on the graph and on its copy gives the same
// result and the same graph, so no hidden state was left half-changed.
template <class Call>
void expect_unchanged_on_failure(Call call) {
  const std::size_t failures = fail_each_allocation(
      [] { return Sample{}; }, [&](Sample& sample) { (void)call(sample.graph); },
      [&](Sample& sample) {
        EXPECT_EQ(sample.graph, sample.before);
        EXPECT_EQ(call(sample.graph), call(sample.before));
        EXPECT_EQ(sample.graph, sample.before);
      });
  EXPECT_GT(failures, 0U);
}

TEST(GraphOutOfMemory, InputCallsChangeNothing) {
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.host_input("a long input name to allocate", kWide.dimensions);
  });
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.parameter("a long parameter name to allocate", kWide.dimensions);
  });
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.input("a long input name to allocate", GraphInputKind::Host, kWide);
  });
}

TEST(GraphOutOfMemory, OperationCallsChangeNothing) {
  expect_unchanged_on_failure([](ComputeGraph& g) { return g.gemm(ValueId{0}, ValueId{1}); });
  expect_unchanged_on_failure([](ComputeGraph& g) { return g.add(ValueId{0}, ValueId{2}); });
  expect_unchanged_on_failure(
      [](ComputeGraph& g) { return g.flash_attention(ValueId{0}, ValueId{1}, ValueId{2}); });
  expect_unchanged_on_failure(
      [](ComputeGraph& g) { return g.inferred_result(OperationKind::Gelu{}, {{ValueId{2}}}); });
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.operation(OperationKind::Add{}, {{ValueId{0}, ValueId{1}, ValueId{2}}},
                       {kWide, TensorShape{4}, kWide});
  });
  // A copy of the repeat, payload and all, as a new operation.
  expect_unchanged_on_failure([](ComputeGraph& g) {
    const Operation& repeat = g.operations().back();
    return g.operation(repeat.kind, repeat.inputs, {kWide});
  });
}

TEST(GraphOutOfMemory, OutputsAndSequencesChangeNothing) {
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.set_outputs({{ValueId{0}, ValueId{2}, ValueId{7}}});
  });
  expect_unchanged_on_failure([](ComputeGraph& g) {
    return g.value_sequence("a long sequence name to allocate",
                            {{ValueId{0}, ValueId{1}, ValueId{2}, ValueId{7}}});
  });
}

// A repeat that runs out of memory keeps the identifiers it took, and changes
// nothing else: its body's calls are in the countdown too.
TEST(GraphOutOfMemory, RepeatChangesNothingButItsIdentifiers) {
  const auto repeat = [](ComputeGraph& g) {
    return g.repeat(
        2, {{ValueId{2}, ValueId{0}}}, {{ValueId{1}}}, {{ValueSequenceId{0}}},
        [](RegionBuilder& body, const RepeatArguments& args) -> Yields {
          auto product = body.gemm(args.carried[0], args.iterated[0]);
          if (!product) return std::unexpected(product.error());
          auto both = body.operation(OperationKind::Gelu{}, {{*product, args.invariants[0]}},
                                     {kWide, kWide});
          if (!both) return std::unexpected(both.error());
          auto sum = body.inferred_result(OperationKind::Add{}, {{(*both)[1], args.carried[1]}});
          if (!sum) return std::unexpected(sum.error());
          return std::vector<ValueId>{(*both)[0], *sum};
        });
  };
  const std::size_t failures = fail_each_allocation(
      [] { return Sample{}; }, [&](Sample& sample) { (void)repeat(sample.graph); },
      [&](Sample& sample) {
        EXPECT_GE(sample.graph.next_value(), sample.before.next_value());
        EXPECT_GE(sample.graph.next_operation(), sample.before.next_operation());
        EXPECT_EQ(sample.graph.next_sequence(), sample.before.next_sequence());
        ComputeGraph expected = sample.before;
        ComputeGraphTestAccess::set_counters(expected, sample.graph.next_operation(),
                                             sample.graph.next_value(),
                                             sample.graph.next_sequence());
        EXPECT_EQ(sample.graph, expected);
        const auto again = repeat(sample.graph);
        EXPECT_EQ(again, repeat(expected));
        EXPECT_EQ(sample.graph, expected);
      });
  EXPECT_GT(failures, 0U);
}

struct BodySnapshot {
  std::uint32_t next_operation;
  std::uint32_t next_value;
  std::vector<ValueId> arguments;
  std::vector<Operation> operations;
  ValueShapeTable shapes;
  friend bool operator==(const BodySnapshot&, const BodySnapshot&) = default;
};

// A body builder of its own, with its own counters, and what it held when
// it was made.
struct Body {
  std::uint32_t next_operation = 10;
  std::uint32_t next_value = 20;
  RegionBuilder builder{{ValueId{5}, ValueId{3}, ValueId{4}},
                        std::vector<TensorShape>{kWide, kWide, kWide},
                        next_operation,
                        next_value};
  BodySnapshot before = snapshot();

  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() = default;

  [[nodiscard]] BodySnapshot snapshot() const {
    return {next_operation,
            next_value,
            {builder.arguments().begin(), builder.arguments().end()},
            {builder.operations().begin(), builder.operations().end()},
            builder.value_shapes()};
  }
};

template <class Call>
void expect_body_unchanged_on_failure(Call call) {
  const std::size_t failures =
      fail_each_allocation([] { return Body(); }, [&](Body& body) { (void)call(body.builder); },
                           [&](Body& body) { EXPECT_EQ(body.snapshot(), body.before); });
  EXPECT_GT(failures, 0U);
}

TEST(GraphOutOfMemory, BodyCallsChangeNothing) {
  expect_body_unchanged_on_failure([](RegionBuilder& b) { return b.gemm(ValueId{5}, ValueId{3}); });
  expect_body_unchanged_on_failure([](RegionBuilder& b) {
    return b.inferred_result(OperationKind::Add{}, {{ValueId{3}, ValueId{4}}});
  });
  expect_body_unchanged_on_failure([](RegionBuilder& b) {
    return b.operation(OperationKind::Gelu{}, {{ValueId{3}, ValueId{4}, ValueId{5}}},
                       {kWide, kWide});
  });
  expect_body_unchanged_on_failure([](RegionBuilder& b) {
    return std::move(b).finish({{ValueId{3}, ValueId{4}, ValueId{5}}});
  });
}

// A table with every kind of place a value can go: runs, the empty slots of a
// filled gap, values out of order beside the runs, and room past the end.
ValueShapeTable mixed_table() {
  ValueShapeTable table;
  const auto add = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t number = first; number < last; ++number) {
      table.insert(ValueId{number}, TensorShape{1, 1, 1, 1, number, 1});
    }
  };
  add(0, 20);
  add(30, 36);    // fills the gap 20 to 29 with empty slots
  add(100, 106);  // a run of its own
  add(60, 63);    // out of order: below the last run, outside every run
  return table;
}

// Every insert into the table is all or nothing, wherever its values go.
TEST(GraphOutOfMemory, ValueTableInsertsAreAllOrNothing) {
  struct Case {
    const char* name;
    std::uint32_t first;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"empty slots among held values", 18, 14},
      {"out of order, around held ones", 56, 10},
      {"between the runs", 36, 4},
      {"held values, then appends", 104, 6},
      {"a new run", 200, 3},
      {"one value out of order", 50, 1},
      {"one value in an empty slot", 25, 1},
  };
  struct Table {
    ValueShapeTable table = mixed_table();
    ValueShapeTable before = table;
  };
  for (const Case& c : cases) {
    const auto insert = [&](ValueShapeTable& table) {
      std::vector<TensorShape> shapes;
      for (std::uint32_t i = 0; i < c.count; ++i) shapes.push_back(TensorShape{7, 7, 7, 7, i, 7});
      return table.insert_consecutive(ValueId{c.first}, shapes);
    };
    const std::size_t failures = fail_each_allocation(
        [] { return Table{}; }, [&](Table& t) { (void)insert(t.table); },
        [&](Table& t) {
          EXPECT_EQ(t.table, t.before) << c.name;
          EXPECT_EQ(insert(t.table), insert(t.before)) << c.name;
          EXPECT_EQ(t.table, t.before) << c.name;
        });
    EXPECT_GT(failures, 0U) << c.name;
  }
}

// Gaps are filled with empty slots only while the empty slots stay within the
// values held: a gap as wide as the slots held, again and again, once doubled
// the slots each time.
TEST(ValueTableMemory, GapsDoNotMultiplyTheSlots) {
  orlim::testing::reset_largest_allocation();
  ValueShapeTable table;
  std::uint64_t slots = 1;  // what the slots would be if every such gap were filled
  table.insert(ValueId{0}, TensorShape{});
  for (int step = 0; step < 16; ++step) {
    const std::uint64_t number = 2 * slots + 16;
    ASSERT_TRUE(table.insert(ValueId{static_cast<std::uint32_t>(number)}, TensorShape{}));
    slots = number + 1;
  }
  EXPECT_EQ(table.size(), 17U);
  EXPECT_LT(orlim::testing::largest_allocation(), std::size_t{4096});
}

}  // namespace
}  // namespace orlim::codegen::graph
