/*
 * Helpers for tile code: wrapping an exchange error as a codegen error, loading a 32-bit immediate
 * in three words, and finding where code of a given word count ends.
 */
#include "orlim/codegen/tile_code.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace orlim::codegen::detail {

std::unexpected<CodegenError> rejected(const exchange::ExchangeError& error) {
  return std::unexpected(CodegenError(error));
}

std::expected<std::array<std::uint32_t, 3>, exchange::ExchangeError> setzi_three_words(
    std::uint8_t reg, std::uint32_t immediate) {
  constexpr std::uint16_t kUpperShift = 12;
  constexpr std::uint32_t kLowBits = 0xFFF;
  // The immediate splits at bit 12. For 0x123456, the sequence loads 0x123, shifts it left by 12
  // and adds 0x456.
  const auto upper = exchange::encode_setzi_m(reg, immediate >> kUpperShift);
  if (!upper) return std::unexpected(upper.error());
  // With the register accepted above, the shift and the add always encode.
  const auto shift = exchange::encode_shl_m_immediate(reg, reg, kUpperShift);
  const auto add =
      exchange::encode_add_m_immediate(reg, reg, static_cast<std::int32_t>(immediate & kLowBits));
  // The words are checked in encoding order, so the error returned is that of the first word that
  // failed.
  if (!shift) return std::unexpected(shift.error());
  if (!add) return std::unexpected(add.error());
  return std::array{*upper, *shift, *add};
}

std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base,
                                                        std::size_t word_count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Checked in three steps in 64 bits, so nothing wraps. Example: base 0xFFFFFF00 with 100 words
  // gives an end of 0xFFFFFF00 + 400, which is past u32 and fails the last check.
  if (word_count > kMax) return std::unexpected(invalid("generated code exceeds u32"));
  const std::uint64_t size = std::uint64_t{4} * word_count;
  if (size > kMax) return std::unexpected(invalid("generated code size overflow"));
  const std::uint64_t end = base + size;
  if (end > kMax) return std::unexpected(invalid("generated code address overflow"));
  return static_cast<std::uint32_t>(end);
}

}  // namespace orlim::codegen::detail
