#pragma once
// The entry of the tile half: the code of one tile and the exchange rows to be
// placed beside it.

#include <expected>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

// Validates `program`, resolves its routines and kernels through `symbols` and
// lays out its code:
//
//   host phases of `initialize`            once
//   loop prologue                          only with more than one invocation
//   host phases of `inputs`                <- invocation start, the loop body
//   exchange set-up                        only when an exchange step is active
//   initial cycle sample
//   the steps in order, with their samples
//   final cycle sample
//   host phases of `outputs`
//   loop epilogue                          only with more than one invocation
//   jump to the completion routine
//
// The first error ends the call with no partial result.
std::expected<GeneratedProgram, CodegenError> emit(const TileProgram& program,
                                                   const SymbolTable& symbols,
                                                   const HostProgram& host,
                                                   const CodegenOptions& options);

// True for an exchange step whose row does not begin with 0x40C00000, an empty
// row included; never for a compute step.
bool active_exchange(const TileStep& step);

}  // namespace orlim::codegen
