#pragma once
// Scenario checks of the lowering.

namespace orlim::codegen::mid::tests {

void add_injects_a_conversion_for_mismatched_inputs();
void gemm_injects_amp_rearrangements_and_selects_f16();
void repeat_body_is_preserved_and_yield_is_converted_to_carried_format();

}  // namespace orlim::codegen::mid::tests
