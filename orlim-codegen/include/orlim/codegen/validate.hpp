#pragma once
// The check of a tile program that the emitter runs before it emits anything.

#include <expected>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen {

// Nothing, or `Invalid` naming the first malformed step. Steps are tested in
// order: an exchange row must sit word aligned and hold exactly nine words; a
// compute step needs a symbol and one to seven input addresses and arguments
// together (registers 3 to 9).
std::expected<void, CodegenError> validate(const TileProgram& program);

}  // namespace orlim::codegen
