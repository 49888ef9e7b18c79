#pragma once
// A countdown on the global operator new of the test binary that links
// allocation_countdown.cpp: armed with n, it fails the n-th allocation from
// then on with std::bad_alloc, once. fail_each_allocation runs one call with
// its first, second, third... allocation failing, until the call completes
// before the countdown ends, and checks what each failure left behind.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace orlim::testing {

// Fails the `n`-th allocation made from now on (counting from 1).
void arm_allocation_failure(std::size_t n);
// Stops the countdown; true when the failing allocation was reached.
bool disarm_allocation_failure();
// Blocks allocated and not yet freed, over the whole process.
std::int64_t live_allocations();
// The largest block asked for since the last reset.
std::size_t largest_allocation();
void reset_largest_allocation();

// For n = 1, 2, ...: `state = setup()`, then `call(state)` with the n-th
// allocation failing. The failure must leave the call as std::bad_alloc or
// std::length_error, after which `check(state)` tests what the failed call
// left; and once the state is gone, every block allocated since `setup` must
// have been freed. Stops at the first n that the call completes without
// reaching, and returns how many allocations failed.
template <class Setup, class Call, class Check>
std::size_t fail_each_allocation(Setup setup, Call call, Check check) {
  for (std::size_t n = 1;; ++n) {
    const std::int64_t before = live_allocations();
    bool failed = false;
    bool reached = false;
    {
      auto state = setup();
      arm_allocation_failure(n);
      try {
        call(state);
      } catch (const std::bad_alloc&) {
        failed = true;
      } catch (const std::length_error&) {
        failed = true;
      }
      reached = disarm_allocation_failure();
      if (!reached) return n - 1;
      EXPECT_TRUE(failed) << "allocation " << n << " failed but the call did not pass it on";
      check(state);
      // A failed expectation allocates its report: no count of blocks after it.
      if (::testing::Test::HasFailure()) return n;
    }
    EXPECT_EQ(live_allocations(), before) << "blocks leaked after allocation " << n << " failed";
  }
}

}  // namespace orlim::testing
