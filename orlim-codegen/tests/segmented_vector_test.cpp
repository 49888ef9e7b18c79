#include "orlim/codegen/segmented_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "move_checks.hpp"

namespace orlim::codegen {
namespace {

// A small first segment, so that a few dozen elements cross several segments.
using Strings = SegmentedVector<std::string, 4>;
using Numbers = SegmentedVector<int, 4>;

static_assert(std::random_access_iterator<Strings::View::Iterator>);
static_assert(std::ranges::random_access_range<Strings::View>);
static_assert(std::ranges::sized_range<Strings::View>);
static_assert(std::ranges::borrowed_range<Strings::View>);
static_assert(std::ranges::view<Strings::View>);

// Long enough that a copy of the text lives on the heap: a lost or doubly
// freed element shows under the sanitizers.
std::string text(std::size_t i) { return "element number " + std::to_string(i) + " of the list"; }

Strings strings(std::size_t count) {
  Strings list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(text(i));
  return list;
}

std::vector<std::string> contents(const Strings& list) {
  const Strings::View view = list.view();
  return {view.begin(), view.end()};
}

std::vector<std::string> expected(std::size_t count) {
  std::vector<std::string> all;
  for (std::size_t i = 0; i < count; ++i) all.push_back(text(i));
  return all;
}

TEST(SegmentedVector, FindsTheSegmentOfEveryPosition) {
  struct Case {
    std::size_t index;
    std::size_t segment;
    std::size_t start;
  };
  const Case cases[] = {{0, 0, 0},  {3, 0, 0},   {4, 1, 4},   {7, 1, 4},   {8, 2, 8},
                        {15, 2, 8}, {16, 3, 16}, {31, 3, 16}, {32, 4, 32}, {1000, 8, 512}};
  for (const Case& c : cases) {
    EXPECT_EQ(Strings::segment_of(c.index), c.segment) << c.index;
    EXPECT_EQ(Strings::segment_start(c.segment), c.start) << c.index;
    EXPECT_LT(c.index - c.start, Strings::segment_size(c.segment)) << c.index;
  }
  EXPECT_EQ((SegmentedVector<int, 16>::max_size()), std::size_t{1} << 32);
}

// Every element is written once and never moves, whatever boundary the list
// grows across; the capacity stays within twice the size.
TEST(SegmentedVector, GrowsAcrossSegmentsWithoutMovingAnElement) {
  for (const std::size_t count : {0U, 1U, 3U, 4U, 5U, 8U, 9U, 16U, 17U, 100U}) {
    Strings list;
    std::vector<const std::string*> addresses;
    for (std::size_t i = 0; i < count; ++i) {
      addresses.push_back(&list.emplace_back(text(i)));
      ASSERT_EQ(list.size(), i + 1);
      ASSERT_EQ(list.back(), text(i));
    }
    EXPECT_EQ(list.empty(), count == 0) << count;
    EXPECT_LE(list.capacity(), std::max<std::size_t>(4, 2 * count)) << count;
    EXPECT_EQ(contents(list), expected(count)) << count;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(&list[i], addresses[i]) << count << ' ' << i;
  }
}

TEST(SegmentedVector, CopiesMovesAndComparesByElements) {
  for (const std::size_t count : {0U, 3U, 4U, 13U, 40U}) {
    const Strings original = strings(count);
    Strings copy = original;
    EXPECT_EQ(copy, original) << count;
    copy.push_back("one more");
    EXPECT_NE(copy, original) << count;
    EXPECT_EQ(contents(original), expected(count)) << count;
    if (count > 0) {
      Strings changed = original;
      changed[count - 1] = "changed";
      EXPECT_NE(changed, original) << count;
    }

    Strings moved = std::move(copy);
    EXPECT_EQ(moved.size(), count + 1) << count;
    EXPECT_TRUE(copy.empty()) << count;  // NOLINT(bugprone-use-after-move)
    copy.push_back("reused");            // a moved-from list can be reused
    EXPECT_EQ(copy.size(), 1U) << count;

    Strings assigned = strings(7);
    assigned = original;
    EXPECT_EQ(assigned, original) << count;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.back(), "one more") << count;
    const Strings& alias = assigned;
    assigned = alias;  // assigning a list to itself keeps its contents
    EXPECT_EQ(assigned.size(), count + 1) << count;
  }
}

TEST(SegmentedVector, MovesLeaveTheSourceEmpty) {
  for (const std::size_t count : {3U, 40U}) {
    orlim::testing::expect_moves_leave_source_empty([count] { return strings(count); }, contents);
  }
}

TEST(SegmentedVector, ViewIteratesInOrderWithRandomAccess) {
  Numbers list;
  for (int i = 0; i < 30; ++i) list.push_back(10 * i);
  const Numbers::View view = list.view();
  ASSERT_EQ(view.size(), 30U);
  EXPECT_EQ(view.front(), 0);
  EXPECT_EQ(view.back(), 290);
  EXPECT_EQ(view[17], 170);

  auto at = view.begin();
  at += 5;  // inside the second segment
  EXPECT_EQ(*at, 50);
  EXPECT_EQ(at[12], 170);  // three segments further
  EXPECT_EQ(*(12 + at), 170);
  EXPECT_EQ(*(view.end() - 1), 290);
  EXPECT_EQ(*--at, 40);
  EXPECT_EQ(view.end() - view.begin(), 30);
  EXPECT_LT(view.begin(), view.end());

  // Binary search and reverse iteration step across the segments.
  EXPECT_EQ(*std::ranges::lower_bound(view, 125), 130);
  std::vector<int> reversed(view.rbegin(), view.rend());
  EXPECT_EQ(reversed.front(), 290);
  EXPECT_EQ(reversed.back(), 0);
  EXPECT_TRUE(std::ranges::equal(view | std::views::drop(28), std::vector{280, 290}));

  const Numbers none;
  EXPECT_TRUE(none.view().empty());
  EXPECT_EQ(none.view().begin(), none.view().end());
  EXPECT_TRUE(Numbers::View().empty());
}

// An element whose construction fails once a budget of constructions is spent.
struct Fragile {
  static inline int budget = 0;
  static inline int alive = 0;
  std::string value;

  explicit Fragile(std::string text) : value(std::move(text)) { admit(); }
  Fragile(const Fragile& other) : value(other.value) { admit(); }
  Fragile& operator=(const Fragile&) = default;
  ~Fragile() { --alive; }

 private:
  void admit() {
    if (budget-- == 0) throw std::runtime_error("no more");
    ++alive;
  }
};

// A failed append or copy leaves the list as it was, and every element is
// destroyed exactly once.
TEST(SegmentedVector, FailedConstructionLeavesTheListAsItWas) {
  using List = SegmentedVector<Fragile, 4>;
  Fragile::alive = 0;
  {
    Fragile::budget = 1'000;
    List list;
    for (std::size_t i = 0; i < 8; ++i) list.emplace_back(text(i));  // two full segments

    Fragile::budget = 0;
    EXPECT_THROW(list.emplace_back("refused"), std::runtime_error);  // needs a new segment
    EXPECT_EQ(list.size(), 8U);
    EXPECT_EQ(list.back().value, text(7));

    Fragile::budget = 5;  // the copy fails at its sixth element
    EXPECT_THROW({ List copy = list; }, std::runtime_error);
    Fragile::budget = 5;
    List target;
    target.emplace_back("kept");
    EXPECT_THROW(target = list, std::runtime_error);
    ASSERT_EQ(target.size(), 1U);
    EXPECT_EQ(target[0].value, "kept");
    EXPECT_EQ(Fragile::alive, 9);

    Fragile::budget = 1'000;
    list.emplace_back("accepted");  // into the segment the refused append made
    EXPECT_EQ(list.size(), 9U);
    EXPECT_EQ(list.capacity(), 16U);
  }
  EXPECT_EQ(Fragile::alive, 0);
}

}  // namespace
}  // namespace orlim::codegen
