#pragma once
// Test helpers: call the encoder that matches a decoded instruction, and print
// encoder results readably.

#include <cstdint>
#include <expected>
#include <ios>
#include <ostream>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "orlim/exchange/encoders.hpp"
#include "orlim/exchange/testing/decoder.hpp"

namespace orlim::exchange {

using EncoderResult = std::expected<std::uint32_t, ExchangeError>;

inline EncoderResult rejected(std::string_view text) {
  return std::unexpected(ExchangeError::Schedule{text});
}

// Found by GoogleTest through the error type: words in hex, errors rendered.
inline void PrintTo(const EncoderResult& result, std::ostream* out) {
  if (result) {
    *out << "0x" << std::hex << std::uppercase << *result << std::dec << std::nouppercase;
  } else {
    *out << result.error();
  }
}

namespace testing {

namespace detail {

struct Encode {
  EncoderResult operator()(Br i) const { return encode_br_m(i.reg); }
  EncoderResult operator()(Call i) const {
    return encode_call_m_immediate(i.return_register, i.target_address);
  }
  EncoderResult operator()(Setzi i) const { return encode_setzi_m(i.reg, i.immediate); }
  EncoderResult operator()(PutSpecial i) const { return encode_put_special_m(i.special, i.reg); }
  EncoderResult operator()(Ld32 i) const {
    return encode_ld32_m_immediate(i.destination, i.base, i.delta, i.word_offset);
  }
  EncoderResult operator()(St32 i) const {
    return encode_st32_m_immediate(i.source, i.base, i.delta, i.word_offset);
  }
  EncoderResult operator()(AddImmediate i) const {
    return encode_add_m_immediate(i.destination, i.source, i.immediate);
  }
  EncoderResult operator()(Shl i) const {
    return encode_shl_m_immediate(i.destination, i.source, i.immediate);
  }
  EncoderResult operator()(Brz i) const { return encode_brz_m_immediate(i.reg, i.target_address); }
  EncoderResult operator()(Unknown i) const {
    ADD_FAILURE() << "no encoder for " << Instruction(i);
    return rejected("no encoder");
  }
};

}  // namespace detail

// The result of the instruction's encoder called with the instruction's fields.
inline EncoderResult encode(const Instruction& instruction) {
  return std::visit(detail::Encode{}, instruction.variant);
}

}  // namespace testing

}  // namespace orlim::exchange
