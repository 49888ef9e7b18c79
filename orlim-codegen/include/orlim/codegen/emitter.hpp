#pragma once
// The entry of the tile half: the code of one tile and the exchange rows to be
// placed beside it.

#include <cstddef>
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
// `symbols` must hold, besides the kernel of every compute step:
//
//   "velmora_static_complete"         always: the code ends with a jump to it
//   "velmora_static_worker_barrier"   when some exchange step is active
//   "velmora_static_repeat_call"      when a list of host phases holds an inactive phase
//   "velmora_static_host_run"         when a list of host phases holds an active phase
//   "velmora_static_sample_cycle"     when there is a cycle sample: a profile address
//                                     in the options or in a step's profile
//
// A name is looked up only where it is needed, in layout order: the completion
// routine right after validation; the host routines of `initialize`, then of
// `inputs` (the repeat routine before the host-run routine); the cycle-sample
// routine at the initial sample; the worker barrier; step by step the samples
// and kernels; the final sample; the host routines of `outputs`. The first
// missing name is the error ("missing runtime symbol {name}", or "tile {tile}
// references missing kernel symbol {symbol}" for a kernel). Every address but
// the completion routine's is called, so it must be a multiple of 4 below
// 0x200000 (call_sequences.hpp gives the calling contract).
//
// The first error ends the call with no partial result.
std::expected<GeneratedProgram, CodegenError> emit(const TileProgram& program,
                                                   const SymbolTable& symbols,
                                                   const HostProgram& host,
                                                   const CodegenOptions& options);

// True for an exchange step whose row does not begin with 0x40C00000, an empty
// row included; never for a compute step.
bool active_exchange(const TileStep& step);

namespace detail {

// The most words that emit can write for `program` and `host`, whatever the
// options and the symbol table: the size of the buffer it reserves up front so
// that it never grows. It follows the output, not the input: a run of host
// phases takes the same few words however many phases it joins.
std::size_t code_words_bound(const TileProgram& program, const HostProgram& host);

}  // namespace detail

}  // namespace orlim::codegen
