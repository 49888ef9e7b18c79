#include "orlim/codegen/call_sequences.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "call_sequence_steps.hpp"
#include "little_endian_words.hpp"
#include "symbol_lookup.hpp"

namespace orlim::codegen {

namespace {

using Appended = std::expected<void, CodegenError>;

// Registers of the calling contract.
constexpr std::uint8_t kOutputRegister = 2;      // a kernel's output address
constexpr std::uint8_t kFirstInputRegister = 3;  // a kernel's input addresses, then arguments
constexpr std::uint8_t kSampleRegister = 2;      // the sample address
constexpr std::uint8_t kRunCountRegister = 2;    // the run's phase count
constexpr std::uint8_t kRunFirstRegister = 3;    // its run table, or its first phase's address
constexpr std::uint8_t kRunPhaseRegister = 4;    // an active run's phase address

// Loads `values` into consecutive registers from `first`. A register past 15
// fails in its encoder, long before the counter could wrap.
template <class Words>
Appended load_registers(BasicTileCode<Words>& code, std::uint8_t first,
                        std::span<const std::uint32_t> values) {
  std::uint8_t reg = first;
  for (const std::uint32_t value : values) {
    if (auto loaded = code.setzi(reg, value); !loaded) return loaded;
    ++reg;
  }
  return {};
}

CodegenError missing_runtime_symbol(std::string_view name) {
  return invalid("missing runtime symbol " + std::string(name));
}

struct HostRoutines {
  std::uint32_t repeat_call = 0;  // looked up only when a phase is inactive
  std::uint32_t host_run = 0;     // looked up only when a phase is active
};

template <class Words>
Appended run_sequence(BasicTileCode<Words>& code, const HostRoutines& routines,
                      const HostPhase& first, std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid("host run overflow"));
  }
  // The count is loaded before the run table is asked for.
  if (auto loaded = code.setzi(kRunCountRegister, static_cast<std::uint32_t>(count)); !loaded) {
    return loaded;
  }
  if (!first.active) {
    if (auto loaded = code.setzi(kRunFirstRegister, first.address); !loaded) return loaded;
    return code.call(routines.repeat_call, return_registers::host);
  }
  if (!first.run_table) return std::unexpected(invalid("active host phase has no run table"));
  if (auto loaded = code.setzi(kRunFirstRegister, *first.run_table); !loaded) return loaded;
  if (auto loaded = code.setzi(kRunPhaseRegister, first.address); !loaded) return loaded;
  return code.call(routines.host_run, return_registers::host);
}

}  // namespace

std::expected<std::uint32_t, CodegenError> symbol(const SymbolTable& symbols,
                                                  std::string_view name) {
  const auto found = symbols.find(name);
  if (found == symbols.end()) return std::unexpected(missing_runtime_symbol(name));
  return found->second;
}

std::expected<void, CodegenError> emit_compute(TileCode& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const SymbolTable& symbols) {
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

template <class Words>
std::expected<void, CodegenError> emit_compute(BasicTileCode<Words>& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const std::uint32_t* kernel) {
  constexpr std::size_t kMaxRegister = std::numeric_limits<std::uint8_t>::max();
  if (compute.input_addresses.size() > kMaxRegister) {
    return std::unexpected(invalid("kernel input count exceeds u8"));
  }
  const std::size_t argument_base = kFirstInputRegister + compute.input_addresses.size();
  if (argument_base > kMaxRegister) {
    return std::unexpected(invalid("kernel input register overflow"));
  }
  if (auto loaded = code.setzi(kOutputRegister, compute.output_address); !loaded) return loaded;
  if (auto loaded = load_registers(code, kFirstInputRegister, compute.input_addresses); !loaded) {
    return loaded;
  }
  if (auto loaded =
          load_registers(code, static_cast<std::uint8_t>(argument_base), compute.arguments);
      !loaded) {
    return loaded;
  }
  if (!kernel) {
    return std::unexpected(invalid("tile " + std::to_string(tile) +
                                   " references missing kernel symbol " + compute.symbol));
  }
  return code.call(*kernel, return_registers::callee);
}

template <class Words>
std::expected<void, CodegenError> emit_host_phases(BasicTileCode<Words>& code,
                                                   const SymbolTable& symbols,
                                                   std::span<const HostPhase> phases) {
  const auto active = [](const HostPhase& phase) { return phase.active; };
  HostRoutines routines;
  if (!std::all_of(phases.begin(), phases.end(), active)) {
    auto address = symbol(symbols, routines::repeat_call);
    if (!address) return std::unexpected(std::move(address).error());
    routines.repeat_call = *address;
  }
  if (std::any_of(phases.begin(), phases.end(), active)) {
    auto address = symbol(symbols, routines::host_run);
    if (!address) return std::unexpected(std::move(address).error());
    routines.host_run = *address;
  }
  for (std::size_t start = 0; start < phases.size();) {
    const std::size_t end = run_end(phases, start);
    if (auto run = run_sequence(code, routines, phases[start], end - start); !run) return run;
    start = end;
  }
  return {};
}

template <class Words>
std::expected<void, CodegenError> emit_cycle_sample(BasicTileCode<Words>& code,
                                                    const std::uint32_t* routine,
                                                    std::uint32_t address) {
  if (auto loaded = code.setzi(kSampleRegister, address); !loaded) return loaded;
  if (!routine) return std::unexpected(missing_runtime_symbol(routines::sample_cycle));
  return code.call(*routine, return_registers::callee);
}

std::size_t run_end(std::span<const HostPhase> phases, std::size_t start) {
  const HostPhase& first = phases[start];
  std::size_t end = start + 1;
  while (end < phases.size() && phases[end].active == first.active &&
         (!first.active || phases[end].address == first.address)) {
    ++end;
  }
  return end;
}

// The two lists that the library writes code to: TileCode's vector and emit's bytes.
using WordVector = std::vector<std::uint32_t>;

template std::expected<void, CodegenError> emit_compute(BasicTileCode<WordVector>&, std::uint16_t,
                                                        const ComputeStep&, const std::uint32_t*);
template std::expected<void, CodegenError> emit_compute(BasicTileCode<LittleEndianWords>&,
                                                        std::uint16_t, const ComputeStep&,
                                                        const std::uint32_t*);
template std::expected<void, CodegenError> emit_host_phases(BasicTileCode<WordVector>&,
                                                            const SymbolTable&,
                                                            std::span<const HostPhase>);
template std::expected<void, CodegenError> emit_host_phases(BasicTileCode<LittleEndianWords>&,
                                                            const SymbolTable&,
                                                            std::span<const HostPhase>);
template std::expected<void, CodegenError> emit_cycle_sample(BasicTileCode<WordVector>&,
                                                             const std::uint32_t*, std::uint32_t);
template std::expected<void, CodegenError> emit_cycle_sample(BasicTileCode<LittleEndianWords>&,
                                                             const std::uint32_t*, std::uint32_t);

}  // namespace detail

}  // namespace orlim::codegen
