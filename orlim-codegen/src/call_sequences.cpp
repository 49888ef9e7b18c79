/*
 * Entry points over TileCode for the call sequences. Each looks up its symbol for this one call
 * and hands over to the inline templates in detail, so a lone call and emit write the same words
 * and errors. The error builders stay out of line, and run_end groups host phases into runs of one
 * routine call each.
 */
#include "orlim/codegen/call_sequences.hpp"

#include <cstddef>
#include <string>

#include "call_sequence_steps.hpp"
#include "symbol_lookup.hpp"

namespace orlim::codegen {

// Searches through the table's transparent comparison without building a string; a missing name
// gives the same error the sequences give for a missing routine.
std::expected<std::uint32_t, CodegenError> symbol(const SymbolTable& symbols,
                                                  std::string_view name) {
  const auto found = symbols.find(name);
  if (found == symbols.end()) return std::unexpected(detail::missing_runtime_symbol(name));
  return found->second;
}

std::expected<void, CodegenError> emit_compute(TileCode& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const SymbolTable& symbols) {
  // A missing kernel fails only after the register loads, so those words stay in `code`.
  return detail::emit_compute(code, tile, compute, detail::find_symbol(symbols, compute.symbol));
}

std::expected<void, CodegenError> emit_host_phases(TileCode& code, const SymbolTable& symbols,
                                                   std::span<const HostPhase> phases) {
  return detail::emit_host_phases(code, symbols, phases);
}

std::expected<void, CodegenError> emit_cycle_sample(TileCode& code, const SymbolTable& symbols,
                                                    std::uint32_t address) {
  return detail::emit_cycle_sample(code, detail::find_symbol(symbols, routines::sample_cycle),
                                   address);
}

namespace detail {

CodegenError missing_runtime_symbol(std::string_view name) {
  return invalid("missing runtime symbol " + std::string(name));
}

CodegenError missing_kernel(std::uint16_t tile, const ComputeStep& compute) {
  return invalid("tile " + std::to_string(tile) + " references missing kernel symbol " +
                 compute.symbol);
}

CodegenError input_count_overflow() { return invalid("kernel input count exceeds u8"); }

CodegenError input_register_overflow() { return invalid("kernel input register overflow"); }

CodegenError host_run_overflow() { return invalid("host run overflow"); }

CodegenError missing_run_table() { return invalid("active host phase has no run table"); }

// `start` must be below phases.size(). Example: active@16, active@16, inactive@20, inactive@32
// form runs [0,2) and [2,4).
std::size_t run_end(std::span<const HostPhase> phases, std::size_t start) {
  const HostPhase& first = phases[start];
  std::size_t end = start + 1;
  while (end < phases.size() && phases[end].active == first.active &&
         (!first.active || phases[end].address == first.address)) {
    ++end;
  }
  return end;
}

}  // namespace detail

}  // namespace orlim::codegen
