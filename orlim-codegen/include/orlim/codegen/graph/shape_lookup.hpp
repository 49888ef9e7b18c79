#pragma once
// Read access to the shapes of one scope, whichever way they are stored: the
// graph's or a body builder's table, or a region's ordered map.

#include <map>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"

namespace orlim::codegen::graph {

// Borrows the shapes for the length of a call; it converts from either form,
// so one function serves the graph and every body.
class ShapeLookup {
 public:
  ShapeLookup(const ValueShapeTable& table)  // NOLINT(google-explicit-constructor)
      : table_(&table) {}
  ShapeLookup(const std::map<ValueId, TensorShape>& map)  // NOLINT(google-explicit-constructor)
      : map_(&map) {}

  // The value's shape, or null when the scope has no such value.
  [[nodiscard]] const TensorShape* find(ValueId value) const {
    if (table_ != nullptr) return table_->find(value);
    const auto found = map_->find(value);
    return found == map_->end() ? nullptr : &found->second;
  }
  [[nodiscard]] bool contains(ValueId value) const { return find(value) != nullptr; }

 private:
  const ValueShapeTable* table_ = nullptr;
  const std::map<ValueId, TensorShape>* map_ = nullptr;
};

}  // namespace orlim::codegen::graph
