#include "orlim/codegen/tile_code.hpp"

#include <limits>

#include "orlim/exchange/encoders.hpp"

namespace orlim::codegen {

namespace ex = orlim::exchange;

namespace {

using Appended = std::expected<void, CodegenError>;

// The error path, kept out of line so that `append` stays small where it is inlined.
[[gnu::noinline]] Appended rejected(const ex::ExchangeError& error) {
  return std::unexpected(CodegenError(error));
}

[[gnu::always_inline]] inline Appended append(
    std::vector<std::uint32_t>& words,
    const std::expected<std::uint32_t, ex::ExchangeError>& word) {
  if (!word) return rejected(word.error());
  words.push_back(*word);
  return {};
}

constexpr std::uint16_t kUpperShift = 12;
constexpr std::uint32_t kLowBits = 0xFFF;

}  // namespace

void TileCode::instruction(std::uint32_t instruction) { words.push_back(instruction); }

Appended TileCode::put_special(std::uint8_t special, std::uint8_t reg) {
  return append(words, ex::encode_put_special_m(special, reg));
}

Appended TileCode::add_immediate(std::uint8_t destination, std::uint8_t source,
                                 std::int32_t immediate) {
  return append(words, ex::encode_add_m_immediate(destination, source, immediate));
}

Appended TileCode::brz(std::uint8_t reg, std::uint32_t target) {
  return append(words, ex::encode_brz_m_immediate(reg, target));
}

Appended TileCode::call(std::uint32_t target, std::uint8_t return_register) {
  return append(words, ex::encode_call_m_immediate(return_register, target));
}

Appended TileCode::ld32(std::uint8_t destination, std::uint8_t base, std::uint8_t delta,
                        std::uint16_t offset) {
  return append(words, ex::encode_ld32_m_immediate(destination, base, delta, offset));
}

Appended TileCode::st32(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                        std::uint16_t offset) {
  return append(words, ex::encode_st32_m_immediate(source, base, delta, offset));
}

Appended TileCode::setzi(std::uint8_t reg, std::uint32_t immediate) {
  // The set-immediate field holds 20 bits.
  if (setzi_words(immediate) == 1) return append(words, ex::encode_setzi_m(reg, immediate));
  const auto upper = ex::encode_setzi_m(reg, immediate >> kUpperShift);
  if (!upper) return rejected(upper.error());
  // With the register accepted above, the shift and the add always encode.
  const auto shift = ex::encode_shl_m_immediate(reg, reg, kUpperShift);
  const auto add =
      ex::encode_add_m_immediate(reg, reg, static_cast<std::int32_t>(immediate & kLowBits));
  if (!shift) return rejected(shift.error());
  if (!add) return rejected(add.error());
  words.insert(words.end(), {*upper, *shift, *add});
  return {};
}

Appended TileCode::jump(std::uint32_t target) {
  if (auto loaded = setzi(0, target); !loaded) return loaded;
  return append(words, ex::encode_br_m(0));
}

std::expected<std::uint32_t, CodegenError> TileCode::address(std::uint32_t base) const {
  return detail::code_address(base, words.size());
}

namespace detail {

std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base,
                                                        std::size_t word_count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (word_count > kMax) return std::unexpected(invalid("generated code exceeds u32"));
  const std::uint64_t size = std::uint64_t{4} * word_count;
  if (size > kMax) return std::unexpected(invalid("generated code size overflow"));
  const std::uint64_t end = base + size;
  if (end > kMax) return std::unexpected(invalid("generated code address overflow"));
  return static_cast<std::uint32_t>(end);
}

}  // namespace detail

}  // namespace orlim::codegen
