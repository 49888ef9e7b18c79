#pragma once
// The address arithmetic behind TileCode::address.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "orlim/codegen/codegen_error.hpp"

namespace orlim::codegen::detail {

// base + 4 * word_count, or the first limit it passes: "generated code exceeds
// u32" (count), "generated code size overflow" (4 * count), "generated code
// address overflow" (the sum).
std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base, std::size_t word_count);

}  // namespace orlim::codegen::detail
