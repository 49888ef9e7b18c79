#pragma once
// The growing list of instruction words that the emitter fills: one method per
// instruction it writes, each encoding its word before appending it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "orlim/codegen/codegen_error.hpp"

namespace orlim::codegen {

// Word i sits at the load address + 4 * i. A method whose encoder rejects an
// operand returns `CodegenError::Exchange` and appends nothing.
struct TileCode {
  std::vector<std::uint32_t> words;

  // Appends `instruction` as it is, untested.
  void instruction(std::uint32_t instruction);

  std::expected<void, CodegenError> put_special(std::uint8_t special, std::uint8_t reg);
  std::expected<void, CodegenError> add_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::int32_t immediate);
  std::expected<void, CodegenError> brz(std::uint8_t reg, std::uint32_t target);
  // Takes the target first; the call word's encoder takes the return register first.
  std::expected<void, CodegenError> call(std::uint32_t target, std::uint8_t return_register);
  std::expected<void, CodegenError> ld32(std::uint8_t destination, std::uint8_t base,
                                         std::uint8_t delta, std::uint16_t offset);
  std::expected<void, CodegenError> st32(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                         std::uint16_t offset);

  // Loads any 32-bit value: one set-immediate word below 0x100000, otherwise
  // three (upper 20 bits, shift left by 12, add the low 12 bits), all or none.
  // Fails only for a register above 15.
  std::expected<void, CodegenError> setzi(std::uint8_t reg, std::uint32_t immediate);

  // How many words setzi appends for `immediate`.
  static constexpr std::size_t setzi_words(std::uint32_t immediate) {
    return immediate < 0x100000 ? 1 : 3;
  }

  // Branches to any address through register 0, which it overwrites.
  std::expected<void, CodegenError> jump(std::uint32_t target);

  // The byte address of the next word when the code is loaded at `base`.
  std::expected<std::uint32_t, CodegenError> address(std::uint32_t base) const;
};

namespace detail {

// base + 4 * word_count, or the first limit it passes: "generated code exceeds
// u32" (count), "generated code size overflow" (4 * count), "generated code
// address overflow" (the sum). TileCode::address with the buffer's size.
std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base, std::size_t word_count);

}  // namespace detail

}  // namespace orlim::codegen
