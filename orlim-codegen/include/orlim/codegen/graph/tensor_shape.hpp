#pragma once
// The shape of a tensor: its dimensions, outermost first.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orlim/codegen/small_vector.hpp"

namespace orlim::codegen::graph {

struct TensorShape {
  // Shapes of rank up to four, by far the most common, need no allocation.
  using Dimensions = SmallVector<std::uint32_t, 4>;
  Dimensions dimensions;

  TensorShape() = default;
  explicit TensorShape(Dimensions dims) : dimensions(std::move(dims)) {}
  explicit TensorShape(const std::vector<std::uint32_t>& dims) : dimensions(dims) {}
  explicit TensorShape(std::span<const std::uint32_t> dims) : dimensions(dims) {}
  TensorShape(std::initializer_list<std::uint32_t> dims) : dimensions(dims) {}

  [[nodiscard]] std::size_t rank() const { return dimensions.size(); }

  // The product of the dimensions in 64 bits; 1 for rank 0. A product beyond
  // the 64-bit range saturates at 2^64 - 1.
  [[nodiscard]] std::uint64_t elements() const;

  friend bool operator==(const TensorShape&, const TensorShape&) = default;
};

// `TensorShape([2, 3, 32, 16])`.
std::string to_string(const TensorShape& shape);
std::ostream& operator<<(std::ostream& out, const TensorShape& shape);

}  // namespace orlim::codegen::graph
