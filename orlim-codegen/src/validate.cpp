#include "orlim/codegen/validate.hpp"

#include <cstddef>
#include <string>

namespace orlim::codegen {

namespace {

constexpr std::size_t kValueRegisters = 7;  // registers 3 to 9

using Checked = std::expected<void, CodegenError>;

}  // namespace

Checked detail::validate_step(const ExchangeStep& step) {
  if (step.address % 4 != 0) {
    return std::unexpected(invalid("exchange row address is not word aligned"));
  }
  if (step.row.size() != exchange_row_words) {
    return std::unexpected(invalid("exchange row has " + std::to_string(step.row.size()) +
                                   " words, expected " + std::to_string(exchange_row_words)));
  }
  return {};
}

// A step without input addresses but with arguments passes: its arguments go
// to the registers from 3 on, inside the range the message states.
Checked detail::validate_step(const ComputeStep& step) {
  if (step.symbol.empty()) return std::unexpected(invalid("compute symbol is empty"));
  const std::size_t values = step.input_addresses.size() + step.arguments.size();
  if (values == 0 || values > kValueRegisters) {
    return std::unexpected(invalid(
        "kernel " + step.symbol + " needs " + std::to_string(values) +
        " input/argument registers; 1..=" + std::to_string(kValueRegisters) + " are supported"));
  }
  return {};
}

std::expected<void, CodegenError> validate(const TileProgram& program) {
  for (const TileStep& step : program.steps) {
    auto checked = std::visit([](const auto& s) { return detail::validate_step(s); }, step.variant);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace orlim::codegen
