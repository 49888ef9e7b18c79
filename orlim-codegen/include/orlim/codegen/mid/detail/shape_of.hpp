#pragma once
// Reading one shape from a scope's shape map. The lowering reads every shape
// map through shape_of, so a shape map of another type needs one overload
// here and nothing else.

#include <map>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::mid::detail {

// The shape that `shapes` holds for `value`, or null.
inline const graph::TensorShape* shape_of(
    const std::map<graph::ValueId, graph::TensorShape>& shapes, graph::ValueId value) {
  const auto found = shapes.find(value);
  return found == shapes.end() ? nullptr : &found->second;
}

inline const graph::TensorShape* shape_of(const graph::ValueShapeTable& shapes,
                                          graph::ValueId value) {
  return shapes.find(value);
}

inline const graph::TensorShape* shape_of(graph::ShapeLookup shapes, graph::ValueId value) {
  return shapes.find(value);
}

}  // namespace orlim::codegen::mid::detail
