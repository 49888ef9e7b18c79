#pragma once
// The call sequences over any list of words, with their symbol already looked
// up: what emit uses, sharing one lookup between all of its steps.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "orlim/codegen/call_sequences.hpp"
#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

namespace detail {

// The three sequences for any list of words (TileCode's, or the bytes that emit
// writes its code to), with the kernel or the cycle-sample routine looked up
// by the caller: its address, or nullptr when the table lacks the name. They
// fail where the lookup would, with the same error, so a caller may look a
// name up once and use it for many steps. Instantiated for those two lists.
template <class Words>
std::expected<void, CodegenError> emit_compute(BasicTileCode<Words>& code, std::uint16_t tile,
                                               const ComputeStep& compute,
                                               const std::uint32_t* kernel);
template <class Words>
std::expected<void, CodegenError> emit_host_phases(BasicTileCode<Words>& code,
                                                   const SymbolTable& symbols,
                                                   std::span<const HostPhase> phases);
template <class Words>
std::expected<void, CodegenError> emit_cycle_sample(BasicTileCode<Words>& code,
                                                    const std::uint32_t* routine,
                                                    std::uint32_t address);

// Where the run of host phases that begins at `start` ends: active phases join
// while they share the first one's address, inactive phases whatever their
// address.
std::size_t run_end(std::span<const HostPhase> phases, std::size_t start);

}  // namespace detail

}  // namespace orlim::codegen
