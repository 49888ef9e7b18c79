/*
 * Builds small compute graphs and checks the shape inferred for one result; a failed build call
 * ends the check with that call's error.
 */
#include "graph_checks.hpp"

#include "orlim/codegen/graph/compute_graph.hpp"
#include "runner.hpp"

namespace orlim::codegen::graph::tests {

using checks::ensure_eq;
using checks::require;

// Leading dimensions {2,1} and {1,3} broadcast to {2,3}, while the last two multiply as 32x64 by
// 64x16 into 32x16.
void batched_gemm_broadcasts_leading_dimensions() {
  ComputeGraph graph;
  const ValueId left = require(graph.host_input("left", {2, 1, 32, 64}), "host_input");
  const ValueId right = require(graph.parameter("right", {1, 3, 64, 16}), "parameter");
  const ValueId output = require(graph.gemm(left, right), "gemm");
  ensure_eq(graph.value_shape(output), std::optional(TensorShape{2, 3, 32, 16}), "output shape");
}

// The batch of 2 comes from the query against the keys' 1, the length 128 from the query, and the
// last dimension 80 from the value.
void flash_attention_preserves_batch_and_query_dimensions() {
  ComputeGraph graph;
  const ValueId query = require(graph.host_input("q", {2, 8, 128, 64}), "host_input");
  const ValueId key = require(graph.host_input("k", {1, 8, 256, 64}), "host_input");
  const ValueId value = require(graph.host_input("v", {1, 8, 256, 80}), "host_input");
  const ValueId output = require(graph.flash_attention(query, key, value), "flash_attention");
  ensure_eq(graph.value_shape(output), std::optional(TensorShape{2, 8, 128, 80}), "output shape");
}

}  // namespace orlim::codegen::graph::tests
