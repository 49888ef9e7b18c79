#pragma once
// The formats of the tile instruction words, written once as data, and the two
// steps every encoder runs over them: test the operands, then assemble the word.
//
// A word is its instruction's fixed bits OR each operand placed in its field.
// Bits 31-24 always hold the opcode byte; register fields are 4 bits wide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "orlim/exchange/exchange_error.hpp"

namespace orlim::exchange::detail {

// How an operand is tested and how it is placed in its field.
enum class FieldKind : std::uint8_t {
  // Rejected at 2^width or more; placed as it is.
  Unsigned,
  // Rejected outside -2^(width-1) .. 2^(width-1)-1; placed as its two's-complement
  // pattern of `width` bits.
  Signed,
  // A byte address: rejected unless a multiple of 4, then unless the word index
  // (address / 4) is below 2^width; placed as the word index.
  WordAddress,
  // Never tested: its parameter type already keeps it within the field.
  Unchecked,
};

struct OperandField {
  FieldKind kind = FieldKind::Unchecked;
  std::uint8_t low_bit = 0;
  std::uint8_t width = 0;
  // The text of `ExchangeError::Schedule` when this operand is rejected.
  std::string_view rejection{};
};

inline constexpr std::size_t kMaxOperands = 4;

// Operands are carried as 64-bit signed values so that every parameter type of
// the encoders (8- to 32-bit, signed or not) fits unchanged.
using Operands = std::array<std::int64_t, kMaxOperands>;

struct WordFormat {
  std::uint32_t fixed_bits = 0;
  std::size_t operand_count = 0;
  // In the encoder's parameter order.
  std::array<OperandField, kMaxOperands> operands{};
  // The order in which the operands are tested, as positions in `operands`.
  std::array<std::uint8_t, kMaxOperands> test_order{0, 1, 2, 3};
};

constexpr OperandField register_field(std::uint8_t low_bit, std::string_view rejection) {
  return {FieldKind::Unsigned, low_bit, 4, rejection};
}

// Call and branch-if-zero hold a word index of 19 bits in bits 18-0 (bit 19
// stays 0), so their targets are word-aligned byte addresses below 0x200000.
constexpr OperandField target_field(std::string_view rejection) {
  return {FieldKind::WordAddress, 0, 19, rejection};
}

// The formats, one per instruction; fields are listed in parameter order.
inline constexpr WordFormat kBranchToRegister{
    .fixed_bits = 0x43000000,
    .operand_count = 1,
    .operands = {register_field(20, "branch register")},
};

inline constexpr WordFormat kCall{
    .fixed_bits = 0x18000000,
    .operand_count = 2,
    .operands = {register_field(20, "call operand"), target_field("call operand")},
};

inline constexpr WordFormat kSetImmediate{
    .fixed_bits = 0x19000000,
    .operand_count = 2,
    .operands = {register_field(20, "setzi operand"),
                 OperandField{FieldKind::Unsigned, 0, 20, "setzi operand"}},
};

// Shares the opcode byte of branch to register; bits 15-12 hold 0x8.
inline constexpr WordFormat kPutSpecialRegister{
    .fixed_bits = 0x43008000,
    .operand_count = 2,
    .operands = {OperandField{FieldKind::Unchecked, 0, 8, "put source register"},
                 register_field(20, "put source register")},
};

// 32-bit load and store share one layout: `base` in bits 23-20, the loaded or
// stored register (the first parameter) in bits 19-16, `delta` in bits 15-12
// and `word_offset` in bits 11-0.
constexpr WordFormat memory_access(std::uint32_t fixed_bits, std::string_view rejection) {
  return {
      .fixed_bits = fixed_bits,
      .operand_count = 4,
      .operands = {register_field(16, rejection), register_field(20, rejection),
                   register_field(12, rejection),
                   OperandField{FieldKind::Unsigned, 0, 12, rejection}},
  };
}

inline constexpr WordFormat kLoad32 = memory_access(0x01000000, "ld32 operand");
inline constexpr WordFormat kStore32 = memory_access(0x4F000000, "st32 operand");

// The immediate is tested before the registers, so it is the one reported when
// both are out of range.
inline constexpr WordFormat kAddImmediate{
    .fixed_bits = 0x22000000,
    .operand_count = 3,
    .operands = {register_field(16, "add register operand"),
                 register_field(20, "add register operand"),
                 OperandField{FieldKind::Signed, 0, 16, "add immediate operand"}},
    .test_order = {2, 0, 1, 3},
};

// Bits 15-12 hold 0xA.
inline constexpr WordFormat kShiftLeftImmediate{
    .fixed_bits = 0x4200A000,
    .operand_count = 3,
    .operands = {register_field(16, "shift-left operand"), register_field(20, "shift-left operand"),
                 OperandField{FieldKind::Unsigned, 0, 12, "shift-left operand"}},
};

inline constexpr WordFormat kBranchIfZero{
    .fixed_bits = 0x13000000,
    .operand_count = 2,
    .operands = {register_field(20, "brz operand"), target_field("brz operand")},
};

constexpr bool fits(const OperandField& field, std::int64_t value) {
  const std::int64_t limit = std::int64_t{1} << field.width;
  switch (field.kind) {
    case FieldKind::Unsigned: return value >= 0 && value < limit;
    case FieldKind::Signed: return value >= -limit / 2 && value < limit / 2;
    case FieldKind::WordAddress: return value >= 0 && value % 4 == 0 && value / 4 < limit;
    case FieldKind::Unchecked: return true;
  }
  return false;
}

constexpr std::uint32_t place(const OperandField& field, std::int64_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  switch (field.kind) {
    case FieldKind::Unsigned:
    case FieldKind::Unchecked: return bits << field.low_bit;
    case FieldKind::Signed:
      return (bits & ((std::uint32_t{1} << field.width) - 1U)) << field.low_bit;
    case FieldKind::WordAddress: return (bits >> 2U) << field.low_bit;
  }
  return 0;
}

// The fixed bits OR every operand placed in its field, with no test: an operand
// too wide for its field spills into the neighbouring fields.
constexpr std::uint32_t assemble(const WordFormat& format, const Operands& operands) {
  std::uint32_t word = format.fixed_bits;
  for (std::size_t i = 0; i < format.operand_count; ++i) {
    word |= place(format.operands[i], operands[i]);
  }
  return word;
}

// Tests the operands in the format's order; the first that does not fit its
// field is rejected with its text, otherwise the word is assembled.
constexpr std::expected<std::uint32_t, ExchangeError> encode(const WordFormat& format,
                                                             const Operands& operands) {
  for (std::size_t i = 0; i < format.operand_count; ++i) {
    const OperandField& field = format.operands[format.test_order[i]];
    if (!fits(field, operands[format.test_order[i]])) {
      return std::unexpected(ExchangeError::Schedule{field.rejection});
    }
  }
  return assemble(format, operands);
}

}  // namespace orlim::exchange::detail
