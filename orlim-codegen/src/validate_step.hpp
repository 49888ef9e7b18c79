#pragma once
// The tests of one step of a tile program, for emit, which walks the steps
// itself and runs them inline.

#include <cstddef>
#include <expected>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"
#include "orlim/codegen/validate.hpp"

namespace orlim::codegen {

namespace detail {

// The messages of the failed tests, made out of line.
CodegenError misaligned_row();
CodegenError row_length(std::size_t words);
CodegenError empty_symbol();
CodegenError register_count(const ComputeStep& step, std::size_t values);

inline constexpr std::size_t kValueRegisters = 7;  // registers 3 to 9

// The tests of one step, for callers that walk the steps themselves; inline,
// since emit runs them once per step.
inline std::expected<void, CodegenError> validate_step(const ExchangeStep& step) {
  if (step.address % 4 != 0) return std::unexpected(misaligned_row());
  if (step.row.size() != exchange_row_words) return std::unexpected(row_length(step.row.size()));
  return {};
}

// A step without input addresses but with arguments passes: its arguments go
// to the registers from 3 on, inside the range the message states.
inline std::expected<void, CodegenError> validate_step(const ComputeStep& step) {
  if (step.symbol.empty()) return std::unexpected(empty_symbol());
  const std::size_t values = step.input_addresses.size() + step.arguments.size();
  if (values == 0 || values > kValueRegisters) {
    return std::unexpected(register_count(step, values));
  }
  return {};
}

}  // namespace detail

}  // namespace orlim::codegen
