/*
 * Tests SmallVector<std::uint32_t, 3> in both of its states, with at most three elements in its
 * own storage and past that on the heap: growth, pushing or assigning from its own elements,
 * copies and moves, conversion to and from spans and vectors, ordering, resize and clear. Each
 * test checks the contents through contents(), so the state a list is in never changes what is
 * compared.
 */
#include "orlim/codegen/small_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "move_checks.hpp"

namespace orlim::codegen {
namespace {

using Small = SmallVector<std::uint32_t, 3>;

// A Small converts to this span implicitly, so one helper turns lists, spans and vectors alike
// into a std::vector for EXPECT_EQ.
std::vector<std::uint32_t> contents(std::span<const std::uint32_t> values) {
  return {values.begin(), values.end()};
}

TEST(SmallVector, GrowsPastItsInlineStorageKeepingOrder) {
  Small list;
  for (std::uint32_t i = 0; i < 100; ++i) {
    list.push_back(i);
    ASSERT_EQ(list.size(), i + 1U);
    ASSERT_EQ(list.back(), i);
  }
  EXPECT_GE(list.capacity(), 100U);
  EXPECT_EQ(list.front(), 0U);
  EXPECT_EQ(list[57], 57U);
}

// Three elements fill the inline storage, so the fourth push must grow while list[0] still refers
// into the old storage; the value has to be read before that storage goes.
TEST(SmallVector, PushingAnOwnElementWhileGrowingCopiesItFirst) {
  Small list{7, 8, 9};
  list.push_back(list[0]);
  EXPECT_EQ(contents(list), (std::vector<std::uint32_t>{7, 8, 9, 7}));
}

TEST(SmallVector, AssigningAPartOfItselfKeepsThatPart) {
  for (const std::size_t count : {std::size_t{4}, std::size_t{40}}) {
    Small list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(static_cast<std::uint32_t>(i));
    // The source range lies inside the destination; count 4 leaves three elements, which is
    // exactly the inline capacity, and count 40 leaves 39.
    list.assign(list.begin() + 1, list.end());
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 1; i < count; ++i) expected.push_back(static_cast<std::uint32_t>(i));
    EXPECT_EQ(contents(list), expected) << count;
  }
}

TEST(SmallVector, CopiesAndMovesAreIndependentInlineAndOnTheHeap) {
  // Counts 2 and 3 fit the three inline slots while 4 and 40 need the heap, so each copy, move and
  // assignment runs from both states.
  for (const std::size_t count :
       {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{40}}) {
    Small original;
    for (std::size_t i = 0; i < count; ++i) original.push_back(static_cast<std::uint32_t>(i));
    Small copy = original;
    copy[0] = 99;
    EXPECT_EQ(original[0], 0U) << count;
    EXPECT_NE(copy, original) << count;
    copy[0] = 0;
    EXPECT_EQ(copy, original) << count;

    Small moved = std::move(copy);
    EXPECT_EQ(moved, original) << count;
    EXPECT_TRUE(copy.empty()) << count;  // NOLINT(bugprone-use-after-move)
    copy = moved;                        // a moved-from list can be reused
    EXPECT_EQ(copy, original) << count;

    Small assigned{5};
    assigned = std::move(moved);
    EXPECT_EQ(assigned, original) << count;
    const Small& alias = assigned;
    assigned = alias;  // assigning a list to itself keeps its contents
    EXPECT_EQ(assigned, original) << count;
  }
}

TEST(SmallVector, MovesLeaveTheSourceEmptyInlineAndOnTheHeap) {
  for (const std::uint32_t count : {2U, 40U}) {
    orlim::testing::expect_moves_leave_source_empty(
        [count] {
          Small list;
          for (std::uint32_t i = 0; i < count; ++i) list.push_back(i);
          return list;
        },
        [](const Small& list) { return contents(list); });
  }
}

TEST(SmallVector, ReadsAsASpanAndBuildsFromListsOfAnyKind) {
  const std::vector<std::uint32_t> vector{1, 2, 3, 4, 5};
  const Small from_vector = vector;
  // first(2) keeps {1, 2}.
  const Small from_span = std::span<const std::uint32_t>(vector).first(2);
  const Small from_count(4, 6);
  const std::span<const std::uint32_t> view = from_vector;
  EXPECT_EQ(contents(view), vector);
  EXPECT_EQ(contents(from_span), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(contents(from_count), (std::vector<std::uint32_t>{6, 6, 6, 6}));
  EXPECT_EQ(from_vector, (Small{1, 2, 3, 4, 5}));
  // {1, 2} matches the first two elements of {1, 2, 3, 4, 5} and is shorter, so it compares less.
  EXPECT_LT(from_span, from_vector);  // ordered element by element, then by length
}

TEST(SmallVector, ResizeAndClearKeepTheStorage) {
  Small list{1};
  // Growing from one element to six adds five copies of 2 and crosses the inline limit of three.
  list.resize(6, 2);
  EXPECT_EQ(contents(list), (std::vector<std::uint32_t>{1, 2, 2, 2, 2, 2}));
  const std::size_t capacity = list.capacity();
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), capacity);
}

}  // namespace
}  // namespace orlim::codegen
