#pragma once
// How many words emit reserves for a program's code.

#include <cstddef>
#include <expected>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

namespace detail {

// The words that emit reserves for its code up front, so that the buffer never
// grows: the size of the code, with the jumps back to the invocation start and
// to the completion routine counted at their longest (four words each), or
// the error of validation. It follows the output, not the input: a run of
// host phases counts the same few words however many phases it joins.
std::expected<std::size_t, CodegenError> reserved_code_words(const TileProgram& program,
                                                             const HostProgram& host,
                                                             const CodegenOptions& options);

}  // namespace detail

}  // namespace orlim::codegen
