#pragma once
// Which repeat payloads the lowering takes: those the graph's repeat can
// make. Payloads handed to the generic operation call are not checked by the
// graph; the lowering refuses the others with NoCandidate of the repeat.

#include <algorithm>
#include <cstddef>
#include <span>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/detail/shape_of.hpp"

namespace orlim::codegen::mid::detail {

// Whether a repeat payload has a count of at least 1; the operation's inputs
// and results, the body's arguments and yields as many as the counts give;
// every iterated sequence held by the graph, with at least `count` values.
// (Yield shapes are tested once the body is lowered.)
bool well_formed(const graph::Operation& operation, const graph::Repeat& repeat,
                 const graph::ComputeGraph& graph);

// Whether both shapes are there and equal.
inline bool same_shape(const graph::TensorShape* one, const graph::TensorShape* other) {
  return one != nullptr && other != nullptr && *one == *other;
}

// Whether each result of a repeat has, in its scope's `shapes`, the shape of
// the carried input at its position: the lowering gives each result its
// carried input's type, so any other shape would part the lowered value from
// the graph's.
template <class Shapes>
bool results_keep_carried_shapes(const graph::Operation& operation, const Shapes& shapes) {
  const std::size_t paired = std::min(operation.results.size(), operation.inputs.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (!same_shape(shape_of(shapes, operation.results[i]),
                    shape_of(shapes, operation.inputs[i]))) {
      return false;
    }
  }
  return true;
}

// Whether each body argument of a well-formed repeat has, in the body's shape
// map, the shape of what it stands for: a carried or invariant input's shape
// in its scope's `shapes`, an iterated sequence's first value's in the
// graph's. The lowering gives each argument the type of what it stands for,
// so any other shape, or none, would part the lowered argument from the
// body's.
template <class Shapes>
bool arguments_keep_outer_shapes(const graph::Operation& operation, const graph::Repeat& repeat,
                                 const Shapes& shapes, const graph::ComputeGraph& graph) {
  const std::span<const graph::ValueId> arguments = repeat.body.arguments;
  const auto& body_shapes = repeat.body.value_shapes;
  const std::size_t inputs = operation.inputs.size();
  for (std::size_t i = 0; i < inputs; ++i) {
    if (!same_shape(shape_of(body_shapes, arguments[i]), shape_of(shapes, operation.inputs[i]))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
    const graph::ValueSequence& sequence = graph.sequences()[repeat.iterated_inputs[i].index()];
    if (!same_shape(shape_of(body_shapes, arguments[inputs + i]),
                    shape_of(graph.value_shapes(), sequence.values.front()))) {
      return false;
    }
  }
  return true;
}

// Whether a repeat fits its scope: well formed, and its results and body
// arguments keep the shapes of the values they stand for.
template <class Shapes>
bool fits_scope(const graph::Operation& operation, const graph::Repeat& repeat,
                const Shapes& shapes, const graph::ComputeGraph& graph) {
  return well_formed(operation, repeat, graph) && results_keep_carried_shapes(operation, shapes) &&
         arguments_keep_outer_shapes(operation, repeat, shapes, graph);
}

}  // namespace orlim::codegen::mid::detail
