#pragma once
// How many words emit reserves for a program's code.

#include <cstddef>
#include <expected>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

namespace detail {

// The words that emit reserves for its code up front, so that the buffer never
// grows, or the error of validation. It is a bound read from the step records
// alone, without the values they point to: each load of a step or a sample
// counts three words, each exchange step its barrier call, the jumps back to
// the invocation start and to the completion routine four words each. Host
// phases count exactly; a run of them counts the same few words however many
// phases it joins.
std::expected<std::size_t, CodegenError> reserved_code_words(const TileProgram& program,
                                                             const HostProgram& host,
                                                             const CodegenOptions& options);

}  // namespace detail

}  // namespace orlim::codegen
