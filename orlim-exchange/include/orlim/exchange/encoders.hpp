#pragma once
// Encoders of the tile instructions into 32-bit words.
//
// Each checked encoder tests its operands against the ranges of their fields and
// returns the word, or `ExchangeError::Schedule` naming the rejected operand
// class. The two unchecked builders test nothing. All are pure, allocate
// nothing and can run at compile time.

#include <cstdint>
#include <expected>

#include "orlim/exchange/exchange_error.hpp"
#include "orlim/exchange/word_format.hpp"

namespace orlim::exchange {

// Branch to register, with no test: a register above 15 spills into the opcode byte.
constexpr std::uint32_t br_m(std::uint8_t reg) {
  return detail::assemble(detail::kBranchToRegister, {reg});
}

// Set immediate, with no test: an immediate of 0x100000 or more spills into the
// register field and above.
constexpr std::uint32_t setzi_m(std::uint8_t reg, std::uint32_t immediate) {
  return detail::assemble(detail::kSetImmediate, {reg, immediate});
}

// Rejects a register above 15 ("branch register").
constexpr std::expected<std::uint32_t, ExchangeError> encode_br_m(std::uint8_t reg) {
  return detail::encode(detail::kBranchToRegister, {reg});
}

// `target_address` is a byte address, a multiple of 4 below 0x200000
// ("call operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_call_m_immediate(
    std::uint8_t return_register, std::uint32_t target_address) {
  return detail::encode(detail::kCall, {return_register, target_address});
}

// `immediate` is below 0x100000 ("setzi operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_setzi_m(std::uint8_t reg,
                                                                     std::uint32_t immediate) {
  return detail::encode(detail::kSetImmediate, {reg, immediate});
}

// `special` names the special register and is placed unchanged in bits 7-0;
// only `reg` is tested ("put source register").
constexpr std::expected<std::uint32_t, ExchangeError> encode_put_special_m(std::uint8_t special,
                                                                           std::uint8_t reg) {
  return detail::encode(detail::kPutSpecialRegister, {special, reg});
}

// `word_offset` is below 0x1000 ("ld32 operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_ld32_m_immediate(
    std::uint8_t destination, std::uint8_t base, std::uint8_t delta, std::uint16_t word_offset) {
  return detail::encode(detail::kLoad32, {destination, base, delta, word_offset});
}

// `word_offset` is below 0x1000 ("st32 operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_st32_m_immediate(
    std::uint8_t source, std::uint8_t base, std::uint8_t delta, std::uint16_t word_offset) {
  return detail::encode(detail::kStore32, {source, base, delta, word_offset});
}

// `immediate` lies in -32768..32767 ("add immediate operand") and is tested
// before the registers ("add register operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_add_m_immediate(
    std::uint8_t destination, std::uint8_t source, std::int32_t immediate) {
  return detail::encode(detail::kAddImmediate, {destination, source, immediate});
}

// The shift amount `immediate` is below 0x1000 ("shift-left operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_shl_m_immediate(
    std::uint8_t destination, std::uint8_t source, std::uint16_t immediate) {
  return detail::encode(detail::kShiftLeftImmediate, {destination, source, immediate});
}

// `target_address` is a byte address, a multiple of 4 below 0x200000
// ("brz operand").
constexpr std::expected<std::uint32_t, ExchangeError> encode_brz_m_immediate(
    std::uint8_t reg, std::uint32_t target_address) {
  return detail::encode(detail::kBranchIfZero, {reg, target_address});
}

}  // namespace orlim::exchange
