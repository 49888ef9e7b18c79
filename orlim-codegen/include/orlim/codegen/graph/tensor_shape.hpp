#pragma once
// The shape of a tensor: its dimensions, outermost first.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace orlim::codegen::graph {

struct TensorShape {
  std::vector<std::uint32_t> dimensions;

  TensorShape() = default;
  explicit TensorShape(std::vector<std::uint32_t> dims) : dimensions(std::move(dims)) {}
  explicit TensorShape(std::span<const std::uint32_t> dims) : dimensions(dims.begin(), dims.end()) {}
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
