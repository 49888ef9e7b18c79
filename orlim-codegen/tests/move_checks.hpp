#pragma once
// What a move leaves behind, for every type that owns storage: the object
// moved from is valid and empty, as a standard container is, and moving an
// object into itself leaves it unchanged (an aggregate's, at least valid).

#include <gtest/gtest.h>

#include <concepts>
#include <utility>

namespace orlim::testing {

// What moving an object into itself does: a type whose moves the library
// writes leaves the object unchanged; an aggregate's generated move does what
// its standard containers do, which leave it valid (libstdc++'s std::vector
// empties itself).
enum class SelfMove { Unchanged, LeavesValid };

// `make()` gives a new object that holds something; `contents(object)` gives
// what an object holds, in a form that compares and prints, and equal to a
// value-initialised one for an empty object. Moves an object by construction
// and by assignment (over an object that holds something of its own) and
// checks that the source is then empty and can be copied, compared, assigned
// to, moved into and destroyed; then moves an object into itself.
template <class Make, class Contents>
void expect_moves_leave_source_empty(Make make, Contents contents,
                                     SelfMove self_move = SelfMove::Unchanged) {
  using T = decltype(make());
  using Held = decltype(contents(std::declval<const T&>()));
  const T original = make();
  const Held full = contents(original);
  ASSERT_NE(full, Held{}) << "make() must give an object that holds something";

  {
    T source = make();
    T target(std::move(source));
    EXPECT_EQ(contents(target), full);
    EXPECT_EQ(contents(source), Held{});  // NOLINT(bugprone-use-after-move)
    const T copy = source;
    EXPECT_EQ(contents(copy), Held{});
    if constexpr (std::equality_comparable<T>) {
      EXPECT_TRUE(copy == source);
      EXPECT_FALSE(source == original);
    }
    source = target;
    EXPECT_EQ(contents(source), full);
  }
  {
    T source = make();
    T target = make();
    target = std::move(source);
    EXPECT_EQ(contents(target), full);
    EXPECT_EQ(contents(source), Held{});  // NOLINT(bugprone-use-after-move)
    source = std::move(target);
    EXPECT_EQ(contents(source), full);
    EXPECT_EQ(contents(target), Held{});  // NOLINT(bugprone-use-after-move)
  }
  {
    T object = make();
    T& alias = object;  // through a reference, as a self-move happens in practice
    object = std::move(alias);
    if (self_move == SelfMove::Unchanged) {
      EXPECT_EQ(contents(object), full);
    } else {
      EXPECT_TRUE(contents(object) == full || contents(object) == Held{});
    }
    object = original;
    EXPECT_EQ(contents(object), full);
  }
}

}  // namespace orlim::testing
