#pragma once
// Scenario checks of the tile code emitter.

#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen::tests {

// The five runtime routines on consecutive words from 0x50000 and the kernel
// "gemm" at 0x51000.
SymbolTable symbols();

void emits_resolved_exchange_and_compute_steps();
void rejects_unresolved_or_malformed_inputs();

}  // namespace orlim::codegen::tests
