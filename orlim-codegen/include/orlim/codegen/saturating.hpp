#pragma once
// Unsigned 64-bit arithmetic that stops at the top of the range instead of
// wrapping: element counts and costs are formed with these.

#include <cstdint>
#include <limits>

namespace orlim::codegen {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

// Smallest whole number not below a / b; b is never 0.
constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1U : 0U);
}

}  // namespace orlim::codegen
