#pragma once
// How the emitted code reaches what lies outside it: the runtime routines and
// kernels, by their addresses in the symbol table, and the call sequences for
// compute steps, host phases and cycle samples.
//
// Calling contract. Arguments are loaded with set-immediate into the registers
// from 2 upward, right before the call word; nothing is saved or restored.
//
//   callee               name looked up                    registers loaded           return
//   completion routine   "velmora_static_complete"         none (jump through 0)      -
//   worker barrier       "velmora_static_worker_barrier"   none                        7
//   host-run routine     "velmora_static_host_run"         2 count, 3 run table,       9
//                                                          4 phase address
//   repeat routine       "velmora_static_repeat_call"      2 count, 3 first address    9
//   cycle-sample routine "velmora_static_sample_cycle"     2 sample address           10
//   kernel               the compute step's symbol         2 output, 3.. inputs,      10
//                                                          then the arguments
//   exchange row         none: the step's address          none                       10

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/symbol_lookup.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

namespace routines {
inline constexpr std::string_view complete = "velmora_static_complete";
inline constexpr std::string_view worker_barrier = "velmora_static_worker_barrier";
inline constexpr std::string_view host_run = "velmora_static_host_run";
inline constexpr std::string_view repeat_call = "velmora_static_repeat_call";
inline constexpr std::string_view sample_cycle = "velmora_static_sample_cycle";
}  // namespace routines

namespace return_registers {
inline constexpr std::uint8_t worker_barrier = 7;
inline constexpr std::uint8_t host = 9;     // host-run and repeat routines
inline constexpr std::uint8_t callee = 10;  // kernels, exchange rows, the cycle-sample routine
}  // namespace return_registers

// The address stored under `name`, or "missing runtime symbol {name}".
std::expected<std::uint32_t, CodegenError> symbol(const SymbolTable& symbols,
                                                  std::string_view name);

// The three call sequences append to `code`. The first error ends a sequence;
// the words it appended before the error stay (emit discards its whole buffer
// on an error, so they never reach a caller of emit).

// The loads and the call of one compute step, in this order: the counts of
// input addresses are checked ("kernel input count exceeds u8", "kernel input
// register overflow") before any word; the output address, the input addresses
// and the arguments are loaded; the kernel is looked up ("tile {tile}
// references missing kernel symbol {symbol}"); its call word is appended.
// `tile` only names the tile in that message.
std::expected<void, CodegenError> emit_compute(TileCode& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const SymbolTable& symbols);

// The calls of one list of host phases, cut into runs: consecutive active
// phases at one address, or consecutive inactive phases at any address. The
// routines the list needs are looked up before its first word, the repeat
// routine first. Each run loads its phase count before its first phase's run
// table is asked for ("active host phase has no run table").
std::expected<void, CodegenError> emit_host_phases(TileCode& code, const SymbolTable& symbols,
                                                   std::span<const HostPhase> phases);

// A cycle sample: `address` is loaded into register 2, then the cycle-sample
// routine is looked up and called.
std::expected<void, CodegenError> emit_cycle_sample(TileCode& code, const SymbolTable& symbols,
                                                    std::uint32_t address);

namespace detail {

// emit_compute and emit_cycle_sample with their lookups through `symbols`,
// which emit shares between all of its steps.
std::expected<void, CodegenError> emit_compute(TileCode& code, std::uint16_t tile,
                                               const ComputeStep& compute, SymbolLookup& symbols);
std::expected<void, CodegenError> emit_cycle_sample(TileCode& code, SymbolLookup& symbols,
                                                    std::uint32_t address);

// Where the run of host phases that begins at `start` ends: active phases join
// while they share the first one's address, inactive phases whatever their
// address.
std::size_t run_end(std::span<const HostPhase> phases, std::size_t start);

}  // namespace detail

}  // namespace orlim::codegen
