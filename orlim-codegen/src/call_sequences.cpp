#include "orlim/codegen/call_sequences.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace orlim::codegen {

namespace {

using Appended = std::expected<void, CodegenError>;

constexpr std::uint8_t kFirstArgumentRegister = 2;
constexpr std::uint8_t kFirstInputRegister = 3;

// Runs `sequence` and, when it fails, drops what it appended.
template <class Sequence>
Appended all_or_nothing(TileCode& code, Sequence sequence) {
  const std::size_t size = code.words.size();
  Appended result = sequence();
  if (!result) code.words.resize(size);
  return result;
}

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

Appended compute_sequence(TileCode& code, std::uint16_t tile, const ComputeStep& compute,
                          const SymbolTable& symbols) {
  constexpr std::size_t kMaxRegister = std::numeric_limits<std::uint8_t>::max();
  if (compute.input_addresses.size() > kMaxRegister) {
    return std::unexpected(invalid("kernel input count exceeds u8"));
  }
  const std::size_t argument_base = kFirstInputRegister + compute.input_addresses.size();
  if (argument_base > kMaxRegister) {
    return std::unexpected(invalid("kernel input register overflow"));
  }
  if (auto loaded = code.setzi(kFirstArgumentRegister, compute.output_address); !loaded) {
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
  if (kernel == symbols.end()) {
    return std::unexpected(invalid("tile " + std::to_string(tile) +
                                   " references missing kernel symbol " + compute.symbol));
  }
  return code.call(kernel->second, return_registers::callee);
}

// Where the run that begins at `start` ends: active phases join while they
// share the first one's address, inactive phases whatever their address.
std::size_t run_end(std::span<const HostPhase> phases, std::size_t start) {
  const HostPhase& first = phases[start];
  std::size_t end = start + 1;
  while (end < phases.size() && phases[end].active == first.active &&
         (!first.active || phases[end].address == first.address)) {
    ++end;
  }
  return end;
}

struct HostRoutines {
  std::uint32_t repeat_call = 0;  // looked up only when a phase is inactive
  std::uint32_t host_run = 0;     // looked up only when a phase is active
};

Appended run_sequence(TileCode& code, const HostRoutines& routines, const HostPhase& first,
                      std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid("host run overflow"));
  }
  if (first.active && !first.run_table) {
    return std::unexpected(invalid("active host phase has no run table"));
  }
  const std::uint32_t run_count = static_cast<std::uint32_t>(count);
  if (first.active) {
    const std::uint32_t loads[] = {run_count, *first.run_table, first.address};
    if (auto loaded = load_registers(code, kFirstArgumentRegister, loads); !loaded) return loaded;
    return code.call(routines.host_run, return_registers::host);
  }
  const std::uint32_t loads[] = {run_count, first.address};
  if (auto loaded = load_registers(code, kFirstArgumentRegister, loads); !loaded) return loaded;
  return code.call(routines.repeat_call, return_registers::host);
}

Appended host_phase_sequence(TileCode& code, const SymbolTable& symbols,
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

Appended cycle_sample_sequence(TileCode& code, const SymbolTable& symbols, std::uint32_t address) {
  auto routine = symbol(symbols, routines::sample_cycle);
  if (!routine) return std::unexpected(std::move(routine).error());
  return detail::cycle_sample_call(code, *routine, address);
}

}  // namespace

std::expected<std::uint32_t, CodegenError> symbol(const SymbolTable& symbols,
                                                  std::string_view name) {
  const auto found = symbols.find(name);
  if (found == symbols.end()) {
    return std::unexpected(invalid("missing runtime symbol " + std::string(name)));
  }
  return found->second;
}

std::expected<void, CodegenError> emit_compute(TileCode& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const SymbolTable& symbols) {
  return all_or_nothing(code, [&] { return compute_sequence(code, tile, compute, symbols); });
}

std::expected<void, CodegenError> emit_host_phases(TileCode& code, const SymbolTable& symbols,
                                                   std::span<const HostPhase> phases) {
  return all_or_nothing(code, [&] { return host_phase_sequence(code, symbols, phases); });
}

std::expected<void, CodegenError> emit_cycle_sample(TileCode& code, const SymbolTable& symbols,
                                                    std::uint32_t address) {
  return all_or_nothing(code, [&] { return cycle_sample_sequence(code, symbols, address); });
}

namespace detail {

std::expected<void, CodegenError> cycle_sample_call(TileCode& code, std::uint32_t routine,
                                                    std::uint32_t address) {
  return all_or_nothing(code, [&]() -> Appended {
    if (auto loaded = code.setzi(kFirstArgumentRegister, address); !loaded) return loaded;
    return code.call(routine, return_registers::callee);
  });
}

}  // namespace detail

}  // namespace orlim::codegen
