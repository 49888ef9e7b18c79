#pragma once
// The call sequences over any list of words, with their symbol already looked
// up: what emit uses, sharing one lookup between all of its steps. Inline, so
// that emit's loop over the steps holds them whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string_view>

#include "orlim/codegen/call_sequences.hpp"
#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

namespace detail {

// Registers of the calling contract.
inline constexpr std::uint8_t kOutputRegister = 2;      // a kernel's output address
inline constexpr std::uint8_t kFirstInputRegister = 3;  // a kernel's inputs, then arguments
inline constexpr std::uint8_t kSampleRegister = 2;      // the sample address
inline constexpr std::uint8_t kRunCountRegister = 2;    // the run's phase count
inline constexpr std::uint8_t kRunFirstRegister = 3;    // its run table, or first phase's address
inline constexpr std::uint8_t kRunPhaseRegister = 4;    // an active run's phase address

// The errors of the sequences, made out of line.
CodegenError missing_runtime_symbol(std::string_view name);
CodegenError missing_kernel(std::uint16_t tile, const ComputeStep& compute);
CodegenError input_count_overflow();
CodegenError input_register_overflow();
CodegenError host_run_overflow();
CodegenError missing_run_table();

// Where the run of host phases that begins at `start` ends: active phases join
// while they share the first one's address, inactive phases whatever their
// address.
std::size_t run_end(std::span<const HostPhase> phases, std::size_t start);

// Loads `values` into consecutive registers from `first`. A register past 15
// fails in its encoder, long before the counter could wrap.
template <class Words>
[[gnu::always_inline]] inline std::expected<void, CodegenError> load_registers(
    BasicTileCode<Words>& code, std::uint8_t first, std::span<const std::uint32_t> values) {
  std::uint8_t reg = first;
  for (const std::uint32_t value : values) {
    if (auto loaded = code.setzi(reg, value); !loaded) return loaded;
    ++reg;
  }
  return {};
}

// The three sequences for any list of words (TileCode's, or the bytes that emit
// writes its code to), with the kernel or the cycle-sample routine looked up
// by the caller: its address, or nullptr when the table lacks the name. They
// fail where the lookup would, with the same error, so a caller may look a
// name up once and use it for many steps. The sequences of a step are
// always inlined: emit runs them once or more per step.
template <class Words>
[[gnu::always_inline]] inline std::expected<void, CodegenError> emit_compute(
    BasicTileCode<Words>& code, std::uint16_t tile, const ComputeStep& compute,
    const std::uint32_t* kernel) {
  constexpr std::size_t kMaxRegister = std::numeric_limits<std::uint8_t>::max();
  if (compute.input_addresses.size() > kMaxRegister) {
    return std::unexpected(input_count_overflow());
  }
  const std::size_t argument_base = kFirstInputRegister + compute.input_addresses.size();
  if (argument_base > kMaxRegister) return std::unexpected(input_register_overflow());
  if (auto loaded = code.setzi(kOutputRegister, compute.output_address); !loaded) return loaded;
  if (auto loaded = load_registers(code, kFirstInputRegister, compute.input_addresses); !loaded) {
    return loaded;
  }
  if (auto loaded =
          load_registers(code, static_cast<std::uint8_t>(argument_base), compute.arguments);
      !loaded) {
    return loaded;
  }
  if (!kernel) return std::unexpected(missing_kernel(tile, compute));
  return code.call(*kernel, return_registers::callee);
}

template <class Words>
[[gnu::always_inline]] inline std::expected<void, CodegenError> emit_cycle_sample(
    BasicTileCode<Words>& code, const std::uint32_t* routine, std::uint32_t address) {
  if (auto loaded = code.setzi(kSampleRegister, address); !loaded) return loaded;
  if (!routine) return std::unexpected(missing_runtime_symbol(routines::sample_cycle));
  return code.call(*routine, return_registers::callee);
}

struct HostRoutines {
  std::uint32_t repeat_call = 0;  // looked up only when a phase is inactive
  std::uint32_t host_run = 0;     // looked up only when a phase is active
};

template <class Words>
std::expected<void, CodegenError> run_sequence(BasicTileCode<Words>& code,
                                               const HostRoutines& routines, const HostPhase& first,
                                               std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(host_run_overflow());
  }
  // The count is loaded before the run table is asked for.
  if (auto loaded = code.setzi(kRunCountRegister, static_cast<std::uint32_t>(count)); !loaded) {
    return loaded;
  }
  if (!first.active) {
    if (auto loaded = code.setzi(kRunFirstRegister, first.address); !loaded) return loaded;
    return code.call(routines.repeat_call, return_registers::host);
  }
  if (!first.run_table) return std::unexpected(missing_run_table());
  if (auto loaded = code.setzi(kRunFirstRegister, *first.run_table); !loaded) return loaded;
  if (auto loaded = code.setzi(kRunPhaseRegister, first.address); !loaded) return loaded;
  return code.call(routines.host_run, return_registers::host);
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

}  // namespace detail

}  // namespace orlim::codegen
