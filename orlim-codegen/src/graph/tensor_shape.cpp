/*
 * Counts a shape's elements as a product of its dimensions that starts at 1 and grows through
 * saturating_mul, so rank zero gives 1; to_string renders the dimension list inside the type name,
 * and operator<< writes that text.
 */
#include "orlim/codegen/graph/tensor_shape.hpp"

#include "orlim/codegen/saturating.hpp"
#include "orlim/support/render.hpp"

namespace orlim::codegen::graph {

std::uint64_t TensorShape::elements() const {
  std::uint64_t product = 1;
  for (const std::uint32_t dimension : dimensions) {
    product = saturating_mul(product, dimension);
  }
  return product;
}

std::string to_string(const TensorShape& shape) {
  return support::wrapped(
      "TensorShape",
      support::list(shape.dimensions, [](std::uint32_t d) { return support::number(d); }));
}

std::ostream& operator<<(std::ostream& out, const TensorShape& shape) {
  return out << to_string(shape);
}

}  // namespace orlim::codegen::graph
