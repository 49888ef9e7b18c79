#pragma once
// Result shapes of the computing operations, with batch broadcasting.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::codegen::graph {

// The one result shape of an operation of `kind` over `inputs`, reading the
// input shapes from `shapes`; otherwise InvalidShape with the reason.
std::expected<TensorShape, GraphError> infer_shape(const OperationKind& kind,
                                                   std::span<const ValueId> inputs,
                                                   ShapeLookup shapes);

// Aligns the two lists at their right ends; a missing or 1 dimension takes the
// other side's. Fails with "dimensions {} and {} cannot be broadcast" for the
// outermost incompatible pair.
std::expected<TensorShape::Dimensions, GraphError> broadcast(std::span<const std::uint32_t> left,
                                                             std::span<const std::uint32_t> right);

}  // namespace orlim::codegen::graph
