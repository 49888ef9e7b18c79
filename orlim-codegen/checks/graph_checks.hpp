#pragma once
// Scenario checks of the compute graph.

namespace orlim::codegen::graph::tests {

void batched_gemm_broadcasts_leading_dimensions();
void flash_attention_preserves_batch_and_query_dimensions();

}  // namespace orlim::codegen::graph::tests
