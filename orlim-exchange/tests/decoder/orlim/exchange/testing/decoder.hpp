#pragma once
// A decoder of tile instruction words, for tests and fuzzers: it says which
// instruction a word is and with which operands, so that a test can check that
// every word it was given is the instruction it should be. It is written from
// the word formats alone and shares no code with the encoders.
//
//   using namespace orlim::exchange::testing;
//   EXPECT_EQ(decode(0x18A18000), Call{10, 0x60000});
//   EXPECT_EQ(decode(0x41800003), Unknown{0x41800003});
//
// Each instruction is a struct whose fields are its encoder's parameters, in the
// encoder's parameter order, so `Ld32{0, 11, 15, 0}` is what
// `encode_ld32_m_immediate(0, 11, 15, 0)` encodes. Targets of `Call` and `Brz`
// are byte addresses; the immediate of `AddImmediate` is the signed value.
// A word that no format matches exactly (unknown opcode byte, or a bit that the
// format keeps 0 or fixed is not) decodes to `Unknown` holding the word.
//
// `Instruction` holds any of them, converts implicitly from each, compares
// equal field by field, and renders (to_string, operator<<) as
// `Call { return_register: 10, target_address: 0x60000 }`: registers and
// immediates in decimal, addresses, special register numbers and words in hex.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orlim/support/render.hpp"

namespace orlim::exchange::testing {

struct Br {
  std::uint8_t reg;
  friend constexpr bool operator==(Br, Br) = default;
};
struct Call {
  std::uint8_t return_register;
  std::uint32_t target_address;
  friend constexpr bool operator==(Call, Call) = default;
};
struct Setzi {
  std::uint8_t reg;
  std::uint32_t immediate;
  friend constexpr bool operator==(Setzi, Setzi) = default;
};
struct PutSpecial {
  std::uint8_t special;
  std::uint8_t reg;
  friend constexpr bool operator==(PutSpecial, PutSpecial) = default;
};
struct Ld32 {
  std::uint8_t destination;
  std::uint8_t base;
  std::uint8_t delta;
  std::uint16_t word_offset;
  friend constexpr bool operator==(Ld32, Ld32) = default;
};
struct St32 {
  std::uint8_t source;
  std::uint8_t base;
  std::uint8_t delta;
  std::uint16_t word_offset;
  friend constexpr bool operator==(St32, St32) = default;
};
struct AddImmediate {
  std::uint8_t destination;
  std::uint8_t source;
  std::int32_t immediate;
  friend constexpr bool operator==(AddImmediate, AddImmediate) = default;
};
struct Shl {
  std::uint8_t destination;
  std::uint8_t source;
  std::uint16_t immediate;
  friend constexpr bool operator==(Shl, Shl) = default;
};
struct Brz {
  std::uint8_t reg;
  std::uint32_t target_address;
  friend constexpr bool operator==(Brz, Brz) = default;
};
struct Unknown {
  std::uint32_t word;
  friend constexpr bool operator==(Unknown, Unknown) = default;
};

namespace detail {

template <class T, class Variant>
inline constexpr bool is_alternative = false;
template <class T, class... Alternatives>
inline constexpr bool is_alternative<T, std::variant<Alternatives...>> =
    (std::is_same_v<T, Alternatives> || ...);

}  // namespace detail

struct Instruction {
  using Variant =
      std::variant<Br, Call, Setzi, PutSpecial, Ld32, St32, AddImmediate, Shl, Brz, Unknown>;
  Variant variant;

  template <class Alternative>
    requires detail::is_alternative<Alternative, Variant>
  constexpr Instruction(Alternative alternative)  // NOLINT(google-explicit-constructor)
      : variant(alternative) {}

  friend constexpr bool operator==(const Instruction&, const Instruction&) = default;
};

namespace detail {

// Bits high..low of `word`, shifted down.
constexpr std::uint32_t bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((std::uint32_t{1} << (high - low + 1U)) - 1U);
}

constexpr std::uint8_t nibble(std::uint32_t word, unsigned low) {
  return static_cast<std::uint8_t>(bits(word, low + 3U, low));
}

}  // namespace detail

constexpr Instruction decode(std::uint32_t word) {
  using detail::bits;
  using detail::nibble;
  const std::uint8_t high = nibble(word, 20);     // bits 23-20
  const std::uint8_t middle = nibble(word, 16);   // bits 19-16
  const std::uint8_t low = nibble(word, 12);      // bits 15-12
  const std::uint32_t target = bits(word, 18, 0) * 4U;
  const bool bit_19_clear = bits(word, 19, 19) == 0;
  switch (bits(word, 31, 24)) {
    case 0x43:
      if (low == 0x0 && bits(word, 19, 0) == 0) return Br{high};
      if (low == 0x8 && middle == 0 && bits(word, 11, 8) == 0) {
        return PutSpecial{static_cast<std::uint8_t>(bits(word, 7, 0)), high};
      }
      break;
    case 0x18:
      if (bit_19_clear) return Call{high, target};
      break;
    case 0x19: return Setzi{high, bits(word, 19, 0)};
    case 0x01: return Ld32{middle, high, low, static_cast<std::uint16_t>(bits(word, 11, 0))};
    case 0x4F: return St32{middle, high, low, static_cast<std::uint16_t>(bits(word, 11, 0))};
    case 0x22:
      return AddImmediate{middle, high,
                          static_cast<std::int16_t>(static_cast<std::uint16_t>(bits(word, 15, 0)))};
    case 0x42:
      if (low == 0xA) return Shl{middle, high, static_cast<std::uint16_t>(bits(word, 11, 0))};
      break;
    case 0x13:
      if (bit_19_clear) return Brz{high, target};
      break;
    default: break;
  }
  return Unknown{word};
}

namespace detail {

inline std::string hex(std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xFU]);
    value >>= 4U;
  } while (value != 0);
  return "0x" + digits;
}

inline std::string decimal(std::int64_t value) { return std::to_string(value); }

struct Render {
  using F = support::Field;
  std::string operator()(Br i) const { return support::record("Br", {F{"reg", decimal(i.reg)}}); }
  std::string operator()(Call i) const {
    return support::record("Call", {F{"return_register", decimal(i.return_register)},
                                    F{"target_address", hex(i.target_address)}});
  }
  std::string operator()(Setzi i) const {
    return support::record("Setzi",
                           {F{"reg", decimal(i.reg)}, F{"immediate", decimal(i.immediate)}});
  }
  std::string operator()(PutSpecial i) const {
    return support::record("PutSpecial",
                           {F{"special", hex(i.special)}, F{"reg", decimal(i.reg)}});
  }
  std::string operator()(Ld32 i) const {
    return support::record("Ld32", {F{"destination", decimal(i.destination)},
                                    F{"base", decimal(i.base)}, F{"delta", decimal(i.delta)},
                                    F{"word_offset", decimal(i.word_offset)}});
  }
  std::string operator()(St32 i) const {
    return support::record("St32", {F{"source", decimal(i.source)}, F{"base", decimal(i.base)},
                                    F{"delta", decimal(i.delta)},
                                    F{"word_offset", decimal(i.word_offset)}});
  }
  std::string operator()(AddImmediate i) const {
    return support::record("AddImmediate", {F{"destination", decimal(i.destination)},
                                            F{"source", decimal(i.source)},
                                            F{"immediate", decimal(i.immediate)}});
  }
  std::string operator()(Shl i) const {
    return support::record("Shl", {F{"destination", decimal(i.destination)},
                                   F{"source", decimal(i.source)},
                                   F{"immediate", decimal(i.immediate)}});
  }
  std::string operator()(Brz i) const {
    return support::record("Brz", {F{"reg", decimal(i.reg)},
                                   F{"target_address", hex(i.target_address)}});
  }
  std::string operator()(Unknown i) const {
    return support::record("Unknown", {F{"word", hex(i.word)}});
  }
};

}  // namespace detail

inline std::string to_string(const Instruction& instruction) {
  return std::visit(detail::Render{}, instruction.variant);
}

inline std::ostream& operator<<(std::ostream& out, const Instruction& instruction) {
  return out << to_string(instruction);
}

// Each instruction struct prints as the Instruction holding it, so test
// messages show both sides of `EXPECT_EQ(decode(word), Call{...})` readably.
template <class Alternative>
  requires detail::is_alternative<Alternative, Instruction::Variant>
std::ostream& operator<<(std::ostream& out, const Alternative& alternative) {
  return out << Instruction(alternative);
}

}  // namespace orlim::exchange::testing
