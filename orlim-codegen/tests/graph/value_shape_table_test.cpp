/*
 * Checks ValueShapeTable against std::map as a model: for each sequence of numbers every insert,
 * lookup, iteration and conversion must match what the map does. The sequences vary how numbers
 * arrive (consecutive, with narrow or wide gaps, descending, repeated) to cover runs, filled gaps
 * and scattered values. Further tests cover equality, the ShapeLookup wrapper, moved-from tables,
 * the all-or-none insert_new and insert_consecutive, which skips held values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::graph {
namespace {

// One below the largest uint32; the number + 1 probe of kLast is 0xFFFF'FFFF, and number - 1 for 0
// wraps to the same value.
constexpr std::uint32_t kLast = 0xFFFF'FFFEU;

// The table behaves as an ordered map whose emplace keeps the first shape,
// whatever the order in which the numbers arrive and however shapes repeat.
TEST(ValueShapeTable, ActsAsAnOrderedMap) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> numbers;
  };
  const Case cases[] = {
      {"consecutive", {0, 1, 2, 3}},
      {"narrow gaps are filled", {0, 1, 5, 6, 30, 31}},
      {"wide gap starts a run", {0, 1, 2, 1000, 1001, 5000}},
      {"jump to the last number", {0, kLast}},
      {"below the first run", {10, 11, 3, 4, 0}},
      {"between runs", {0, 1, 1000, 500, 501, 499, 2}},
      {"duplicates keep the first", {4, 4, 2, 4, 2, 1000, 1000}},
      {"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      // 20 values, then a gap of 35 numbers that is filled with empty slots.
      {"a gap filled with empty slots",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 55, 56}},
      {"scattered between runs and gaps",
       {0,  1,  2,  3,  4,  5,  6,  7,    8,    9,   10, 11,   12,  13,
        14, 15, 16, 17, 18, 19, 40, 2000, 2001, 600, 20, 1500, 599, 2040}},
  };
  for (const Case& c : cases) {
    ValueShapeTable table;
    std::map<ValueId, TensorShape> model;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      const ValueId value{c.numbers[i]};
      // Neighbours share shapes now and then, as values of one graph do.
      const TensorShape shape{static_cast<std::uint32_t>(i / 2), 4};
      // insert must return true exactly when the number was new, as emplace's second does.
      EXPECT_EQ(table.insert(value, shape), model.emplace(value, shape).second) << c.name;
    }
    EXPECT_EQ(table, model) << c.name;
    EXPECT_EQ(table.to_map(), model) << c.name;
    EXPECT_EQ(table.size(), model.size()) << c.name;
    // Probes cover 0 to 63, fixed points beside the case runs, and each inserted number with both
    // neighbours, so misses right next to held numbers are checked.
    std::set<std::uint32_t> probes{0, 1, 2, 3, 5, 12, 499, 502, 999, 1002, 4999, 5001, kLast};
    for (std::uint32_t number = 0; number < 64; ++number) probes.insert(number);
    for (const std::uint32_t number : c.numbers) {
      probes.insert({number - 1, number, number + 1});
    }
    for (const std::uint32_t number : probes) {
      const auto found = model.find(ValueId{number});
      const TensorShape* shape = table.find(ValueId{number});
      ASSERT_EQ(shape != nullptr, found != model.end()) << c.name << " " << number;
      if (shape != nullptr) {
        EXPECT_EQ(*shape, found->second) << c.name << " " << number;
      }
      // ValueSet views the table's values as a set; rebuilt on each probe, it must agree with the
      // model on contains and find.
      const ValueSet values(table);
      EXPECT_EQ(values.contains(ValueId{number}), found != model.end()) << c.name;
      EXPECT_EQ(values.find(ValueId{number}) == values.end(), found == model.end()) << c.name;
      // A found entry goes on in value order to the end.
      std::vector<ValueId> rest;
      // For a missing number find gives end, so both lists stay empty.
      for (auto at = values.find(ValueId{number}); at != values.end(); ++at) rest.push_back(*at);
      std::vector<ValueId> expected_rest;
      for (auto at = found; at != model.end(); ++at) expected_rest.push_back(at->first);
      EXPECT_EQ(rest, expected_rest) << c.name << " " << number;
    }
    std::set<ValueId> keys;
    for (const auto& entry : model) keys.insert(entry.first);
    EXPECT_EQ(ValueSet(table), keys) << c.name;
    // to_map on an rvalue table hands over its entries and leaves the table empty, as the next
    // line checks.
    EXPECT_EQ(std::move(table).to_map(), model) << c.name;
    EXPECT_TRUE(table.empty()) << c.name;  // NOLINT(bugprone-use-after-move)
  }
}

// Tables compare by their entries, not by how they store them.
TEST(ValueShapeTable, EqualityIgnoresLayout) {
  ValueShapeTable ascending;
  ValueShapeTable descending;
  // Even numbers 0 to 38 go in ascending in one table and descending in the other, each with a
  // rank-one shape holding its own number.
  for (std::uint32_t number = 0; number < 40; number += 2) {
    ascending.insert(ValueId{number}, TensorShape{number});
    descending.insert(ValueId{38 - number}, TensorShape{38 - number});
  }
  EXPECT_EQ(ascending, descending);
  // 41 with a rank-0 shape makes the entry sets differ by one.
  descending.insert(ValueId{41}, TensorShape{});
  EXPECT_NE(ascending, descending);
}

TEST(ShapeLookup, FindsInATableOrAMap) {
  ValueShapeTable table;
  table.insert(ValueId{3}, TensorShape{2, 2});
  const std::map<ValueId, TensorShape> map{{ValueId{3}, TensorShape{2, 2}}};
  // A lookup built from either container must find 3, miss 2 and report 4 absent.
  for (const ShapeLookup lookup : {ShapeLookup(table), ShapeLookup(map)}) {
    ASSERT_NE(lookup.find(ValueId{3}), nullptr);
    EXPECT_EQ(*lookup.find(ValueId{3}), (TensorShape{2, 2}));
    EXPECT_EQ(lookup.find(ValueId{2}), nullptr);
    EXPECT_FALSE(lookup.contains(ValueId{4}));
  }
}

// A moved-from table is empty and takes values again as a new one does;
// the insert after a move once read a shape of the emptied list.
TEST(ValueShapeTable, MovedFromTableIsEmptyAndUsable) {
  const auto filled = [] {
    ValueShapeTable table;
    // 500 arrives after 1000, below the last held number.
    for (const std::uint32_t number : {0U, 1U, 1000U, 500U}) {
      table.insert(ValueId{number}, TensorShape{number});
    }
    return table;
  };
  for (const bool by_assignment : {false, true}) {
    ValueShapeTable source = filled();
    ValueShapeTable target;
    target.insert(ValueId{7}, TensorShape{7});
    // Covers move assignment into a non-empty target, and move construction then copy assignment;
    // either way the target's own 7 is replaced by the source's entries.
    if (by_assignment) {
      target = std::move(source);
    } else {
      ValueShapeTable constructed(std::move(source));
      target = constructed;
    }
    EXPECT_EQ(target, filled());
    // NOLINTBEGIN(bugprone-use-after-move)
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.begin(), source.end());
    EXPECT_EQ(source.find(ValueId{500}), nullptr);
    EXPECT_EQ(source, ValueShapeTable());
    EXPECT_TRUE(source.insert(ValueId{3}, TensorShape{3}));
    EXPECT_EQ(source, (std::map<ValueId, TensorShape>{{ValueId{3}, TensorShape{3}}}));
    // NOLINTEND(bugprone-use-after-move)
  }
  ValueShapeTable table = filled();
  ValueShapeTable& alias = table;
  // Self-move assignment through an alias must leave all four entries in place.
  table = std::move(alias);
  EXPECT_EQ(table, filled());  // NOLINT(bugprone-use-after-move)
}

// insert_new adds a range only when none of it is present, wherever a present
// value lies: in a run, in a filled gap, or in the scattered map.
TEST(ValueShapeTable, InsertsNewValuesAllOrNone) {
  const auto filled = [] {
    ValueShapeTable table;
    for (const std::uint32_t number : {0U, 1U, 2U, 10U, 5000U, 700U}) {
      table.insert(ValueId{number}, TensorShape{4});
    }
    return table;
  };
  struct Case {
    std::uint32_t first;
    std::size_t count;
    bool added;
  };
  // The table holds 0, 1, 2, 10, 700 and 5000, and case pairs sit either side of a held number: 3
  // with 7 covers 3 to 9 and succeeds, 3 with 8 reaches 10 and fails; 701 with 4299 ends at 4999.
  // Count 0 succeeds even from the held 2, and kLast with count 1 fits at the top.
  const Case cases[] = {{0, 1, false},    {3, 7, true},      {3, 8, false},      {11, 689, true},
                        {11, 690, false}, {701, 4299, true}, {701, 4300, false}, {5001, 1000, true},
                        {kLast, 1, true}, {2, 0, true}};
  for (const Case& c : cases) {
    ValueShapeTable table = filled();
    std::map<ValueId, TensorShape> expected = table.to_map();
    std::vector<TensorShape> shapes(c.count, TensorShape{7});
    if (c.added) {
      // On failure expected stays the unchanged table, so any partial insert would show.
      for (std::uint32_t i = 0; i < c.count; ++i) expected.emplace(ValueId{c.first + i}, shapes[i]);
    }
    EXPECT_EQ(table.insert_new(ValueId{c.first}, shapes), c.added) << c.first << " " << c.count;
    EXPECT_EQ(table, expected) << c.first << " " << c.count;
  }
}

TEST(ValueShapeTable, InsertsConsecutiveValuesAroundThoseItHolds) {
  ValueShapeTable table;
  table.insert(ValueId{3}, TensorShape{3});
  table.insert(ValueId{40}, TensorShape{40});
  std::vector<TensorShape> shapes(8, TensorShape{9});
  // Numbers 1 to 8 are asked for; 3 keeps its shape {3}, the other seven get {9}, and the return
  // value counts only those added.
  EXPECT_EQ(table.insert_consecutive(ValueId{1}, shapes), 7U);  // 3 is held
  std::map<ValueId, TensorShape> expected{{ValueId{3}, TensorShape{3}},
                                          {ValueId{40}, TensorShape{40}}};
  for (const std::uint32_t number : {1U, 2U, 4U, 5U, 6U, 7U, 8U}) {
    expected.emplace(ValueId{number}, TensorShape{9});
  }
  EXPECT_EQ(table, expected);
  std::vector<TensorShape> past_the_end(2);
  // Two values from 0xFFFF'FFFF would pass the last uint32, so the call throws length_error and
  // the table is left as it was.
  EXPECT_THROW(table.insert_consecutive(ValueId{0xFFFF'FFFFU}, past_the_end), std::length_error);
  EXPECT_EQ(table, expected);
}

}  // namespace
}  // namespace orlim::codegen::graph
