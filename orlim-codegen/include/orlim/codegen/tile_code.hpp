#pragma once
// The growing list of instruction words that the emitter fills: one method per
// instruction it writes, each encoding its word before appending it.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/reserve_more.hpp"
#include "orlim/exchange/encoders.hpp"

namespace orlim::codegen {

namespace detail {

// A list that the words go to, in order.
template <class Words>
concept WordList = requires(Words words, const Words& read, std::uint32_t word) {
  words.push_back(word);
  { read.size() } -> std::convertible_to<std::size_t>;
};

// The encoder's error as the methods return it; out of line, so that the
// methods stay small where they are inlined.
std::unexpected<CodegenError> rejected(const exchange::ExchangeError& error);

// The three words of a set-immediate of a value of 0x100000 or more (upper 20
// bits, shift left by 12, add the low 12 bits), or the first encoder's error.
// Out of line, so that the common form stays small; it returns the words
// rather than appending them, so that a list written through a pointer keeps
// that pointer in a register.
std::expected<std::array<std::uint32_t, 3>, exchange::ExchangeError> setzi_three_words(
    std::uint8_t reg, std::uint32_t immediate);

// What BasicTileCode::address returns for `word_count` words: out of line and
// of the count alone, so that address works over every list of words.
std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base, std::size_t word_count);

}  // namespace detail

// Word i sits at the load address + 4 * i. A method whose encoder rejects an
// operand returns `CodegenError::Exchange` and appends nothing. `Words` holds
// the words: TileCode keeps them in a std::vector; emit writes them into the
// bytes of its result, through a block that stays in cache.
template <detail::WordList Words>
struct BasicTileCode {
  Words words;

  // Appends `instruction` as it is, untested.
  void instruction(std::uint32_t instruction) { words.push_back(instruction); }

  std::expected<void, CodegenError> put_special(std::uint8_t special, std::uint8_t reg) {
    return append(exchange::encode_put_special_m(special, reg));
  }
  std::expected<void, CodegenError> add_immediate(std::uint8_t destination, std::uint8_t source,
                                                  std::int32_t immediate) {
    return append(exchange::encode_add_m_immediate(destination, source, immediate));
  }
  std::expected<void, CodegenError> brz(std::uint8_t reg, std::uint32_t target) {
    return append(exchange::encode_brz_m_immediate(reg, target));
  }
  // Takes the target first; the call word's encoder takes the return register first.
  std::expected<void, CodegenError> call(std::uint32_t target, std::uint8_t return_register) {
    return append(exchange::encode_call_m_immediate(return_register, target));
  }
  std::expected<void, CodegenError> ld32(std::uint8_t destination, std::uint8_t base,
                                         std::uint8_t delta, std::uint16_t offset) {
    return append(exchange::encode_ld32_m_immediate(destination, base, delta, offset));
  }
  std::expected<void, CodegenError> st32(std::uint8_t source, std::uint8_t base, std::uint8_t delta,
                                         std::uint16_t offset) {
    return append(exchange::encode_st32_m_immediate(source, base, delta, offset));
  }

  // Loads any 32-bit value: one set-immediate word below 0x100000, otherwise
  // three (upper 20 bits, shift left by 12, add the low 12 bits), all or none.
  // Fails only for a register above 15.
  std::expected<void, CodegenError> setzi(std::uint8_t reg, std::uint32_t immediate) {
    if (setzi_words(immediate) == 1) return append(exchange::encode_setzi_m(reg, immediate));
    const auto three = detail::setzi_three_words(reg, immediate);
    if (!three) return detail::rejected(three.error());
    make_room(three->size());
    for (const std::uint32_t word : *three) words.push_back(word);
    return {};
  }

  // How many words setzi appends for `immediate`: the set-immediate field
  // holds 20 bits.
  static constexpr std::size_t setzi_words(std::uint32_t immediate) {
    return immediate < 0x100000 ? 1 : 3;
  }

  // Branches to any address through register 0, which it overwrites.
  std::expected<void, CodegenError> jump(std::uint32_t target) {
    make_room(setzi_words(target) + 1);
    if (auto loaded = setzi(0, target); !loaded) return loaded;
    return append(exchange::encode_br_m(0));
  }

  // The byte address of the next word when the code is loaded at `base`:
  // base + 4 * words, or "generated code exceeds u32" (the count),
  // "generated code size overflow" (4 * count) or "generated code address
  // overflow" (the sum), whichever limit it passes first.
  std::expected<std::uint32_t, CodegenError> address(std::uint32_t base) const {
    return detail::code_address(base, static_cast<std::size_t>(words.size()));
  }

 private:
  // Room for `count` more words, where the list can make it ahead (a
  // std::vector): the words of one call then go in all or none when memory
  // runs out. A list without room to make may keep the first words of a call
  // that fails part way.
  void make_room(std::size_t count) {
    if constexpr (Reservable<Words>) reserve_more(words, count);
  }

  std::expected<void, CodegenError> append(
      const std::expected<std::uint32_t, exchange::ExchangeError>& word) {
    if (!word) return detail::rejected(word.error());
    words.push_back(*word);
    return {};
  }
};

using TileCode = BasicTileCode<std::vector<std::uint32_t>>;

}  // namespace orlim::codegen
