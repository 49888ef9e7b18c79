/*
 * Checks a tile program before emission. validate visits each step and stops at the first failing
 * test. The message builders those tests use are defined here, out of line.
 */
#include "orlim/codegen/validate.hpp"

#include <string>
#include <variant>

#include "validate_step.hpp"

namespace orlim::codegen {

CodegenError detail::misaligned_row() {
  return invalid("exchange row address is not word aligned");
}

CodegenError detail::row_length(std::size_t words) {
  return invalid("exchange row has " + std::to_string(words) + " words, expected " +
                 std::to_string(exchange_row_words));
}

CodegenError detail::empty_symbol() { return invalid("compute symbol is empty"); }

CodegenError detail::register_count(const ComputeStep& step, std::size_t values) {
  // For 8 values the message reads: kernel gemm needs 8 input/argument registers; 1..=7 are
  // supported.
  return invalid("kernel " + step.symbol + " needs " + std::to_string(values) +
                 " input/argument registers; 1..=" + std::to_string(kValueRegisters) +
                 " are supported");
}

std::expected<void, CodegenError> validate(const TileProgram& program) {
  for (const TileStep& step : program.steps) {
    // The generic lambda resolves to the validate_step overload for the step's alternative,
    // exchange or compute.
    auto checked = std::visit([](const auto& s) { return detail::validate_step(s); }, step.variant);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace orlim::codegen
