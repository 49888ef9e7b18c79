#include "orlim/codegen/call_sequences.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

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
Appended load_registers(TileCode& code, std::uint8_t first, std::span<const std::uint32_t> values) {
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
  detail::SymbolLookup lookup(symbols);
  return detail::emit_compute(code, tile, compute, lookup);
}

std::expected<void, CodegenError> detail::emit_compute(TileCode& code, std::uint16_t tile,
                                                       const ComputeStep& compute,
                                                       SymbolLookup& symbols) {
  constexpr std::size_t kMaxRegister = std::numeric_limits<std::uint8_t>::max();
  if (compute.input_addresses.size() > kMaxRegister) {
    return std::unexpected(invalid("kernel input count exceeds u8"));
  }
  const std::size_t argument_base = kFirstInputRegister + compute.input_addresses.size();
  if (argument_base > kMaxRegister) {
    return std::unexpected(invalid("kernel input register overflow"));
  }
  if (auto loaded = code.setzi(kOutputRegister, compute.output_address); !loaded) {
    return loaded;
  }
  if (auto loaded = load_registers(code, kFirstInputRegister, compute.input_addresses); !loaded) {
    return loaded;
  }
  if (auto loaded =
          load_registers(code, static_cast<std::uint8_t>(argument_base), compute.arguments);
      !loaded) {
    return loaded;
  }
  const auto kernel = symbols.find(compute.symbol);
  if (!kernel) {
    return std::unexpected(invalid("tile " + std::to_string(tile) +
                                   " references missing kernel symbol " + compute.symbol));
  }
  return code.call(*kernel, return_registers::callee);
}

namespace {

struct HostRoutines {
  std::uint32_t repeat_call = 0;  // looked up only when a phase is inactive
  std::uint32_t host_run = 0;     // looked up only when a phase is active
};

Appended run_sequence(TileCode& code, const HostRoutines& routines, const HostPhase& first,
                      std::size_t count) {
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

std::expected<void, CodegenError> emit_host_phases(TileCode& code, const SymbolTable& symbols,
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
    const std::size_t end = detail::run_end(phases, start);
    if (auto run = run_sequence(code, routines, phases[start], end - start); !run) return run;
    start = end;
  }
  return {};
}

std::expected<void, CodegenError> emit_cycle_sample(TileCode& code, const SymbolTable& symbols,
                                                    std::uint32_t address) {
  detail::SymbolLookup lookup(symbols);
  return detail::emit_cycle_sample(code, lookup, address);
}

std::expected<void, CodegenError> detail::emit_cycle_sample(TileCode& code, SymbolLookup& symbols,
                                                            std::uint32_t address) {
  if (auto loaded = code.setzi(kSampleRegister, address); !loaded) return loaded;
  const auto routine = symbols.find(routines::sample_cycle);
  if (!routine) return std::unexpected(missing_runtime_symbol(routines::sample_cycle));
  return code.call(*routine, return_registers::callee);
}

namespace detail {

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
