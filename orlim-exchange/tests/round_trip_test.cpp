// Over the operand space of every encoder: an accepted operand tuple decodes
// back to itself, and a rejected one is rejected with the text its operand
// ranges call for.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "encode_instruction.hpp"
#include "orlim/exchange/testing/decoder.hpp"

namespace orlim::exchange::testing {
namespace {

using Values = std::vector<std::int64_t>;
using Tuple = std::array<std::int64_t, 4>;

// The values tried for one operand.
struct OperandValues {
  // The values the operand is swept through; wide ranges are sampled with sweep rather than
  // listed.
  Values all;    // every value the operand takes
  Values edges;  // values met by every value of each other operand
};

// Every value from first to last inclusive; empty when first > last.
Values every(std::int64_t first, std::int64_t last) {
  Values values;
  for (std::int64_t v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// A dense sample of [first, last]: `points` evenly spread values (an odd
// stride, so the low bits vary too), every value within 4 of a power of two or
// its negation, and both ends.
Values sweep(std::int64_t first, std::int64_t last, std::int64_t points = 4000) {
  Values values{first, last};
  // Or-ing 1 keeps the stride odd: sweep(0, 0x80000, 16000) gives 524288 / 16000 = 32, so the
  // stride is 33. A range narrower than `points` gets stride 1, which yields every value.
  const std::int64_t stride = ((last - first) / points) | 1;
  // The list can repeat values (first is already in) and is unsorted; every caller passes it
  // through join.
  for (std::int64_t v = first; v <= last - stride; v += stride) values.push_back(v);
  // Bits 0 to 32 reach 2^32, so limits such as 0x100000, 0x7FFFFFFF, 0xFFFFFFFF and -2^31 are hit
  // together with their neighbours.
  for (int bit = 0; bit <= 32; ++bit) {
    const std::int64_t power = std::int64_t{1} << bit;
    for (std::int64_t near = -4; near <= 4; ++near) {
      for (const std::int64_t v : {power + near, -power + near}) {
        if (v >= first && v <= last) values.push_back(v);
      }
    }
  }
  return values;
}

// Sorted union of both lists, without repeats.
Values join(Values values, const Values& more) {
  values.insert(values.end(), more.begin(), more.end());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Byte addresses around word indices: densely below 0x200000, where targets
// are accepted, each index as an aligned address and the three misaligned
// ones after it; sparsely above.
Values targets() {
  // Indices up to 0x80000 reach byte address 0x200000, the first aligned target rejected, plus
  // 0x200001 to 0x200003 after it.
  Values values;
  for (const std::int64_t index : sweep(0, 0x80000, 16000)) {
    for (std::int64_t byte = 0; byte < 4; ++byte) values.push_back(index * 4 + byte);
  }
  return join(values, sweep(0, 0xFFFFFFFF));
}

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// All 256 values of the u8 field; the edges hold the last accepted register 15, the first rejected
// 16 and the top value 255.
const OperandValues kRegister{every(0, 255), {0, 1, 9, 15, 16, 255}};
// Rejection sets no range on the special operand, so its edges just spread over the byte.
const OperandValues kSpecial{every(0, 255), {0, 0x80, 0xFF}};
// Covers the whole u16 field, so values above the 12-bit limit 0xFFF are tried too.
const OperandValues kTwelveBits{every(0, 0xFFFF), {0, 1, 0xFFF, 0x1000, 0xFFFF}};
// Dense below the 20-bit limit 0x100000, sparse above it up to the u32 maximum.
const OperandValues kSetzi{join(sweep(0, 0xFFFFF, 16000), sweep(0, 0xFFFFFFFF)),
                           {0, 1, 0xFFFFF, 0x100000, 0xFFFFFFFF}};
const OperandValues kTarget{targets(), {0, 2, 4, 0x1FFFFC, 0x1FFFFE, 0x200000, 0xFFFFFFFF}};
// Listing every value within ±33000 covers both limits near ±32768 exhaustively; the sweep adds
// the rest of the int32 range.
const OperandValues kAddImmediate{join(every(-33000, 33000), sweep(kInt32Min, kInt32Max)),
                                  {kInt32Min, -32769, -32768, -1, 0, 1, 32767, 32768, kInt32Max}};

// Calls `check` with tuples in which each operand in turn runs through all its
// values while the others cycle through their edges, then with every
// combination of edges. Stops at the first tuple `check` refuses.
template <class Check>
void for_each_tuple(const std::vector<OperandValues>& operands, Check check) {
  const std::size_t count = operands.size();
  std::size_t rounds = 0;
  // For each swept value, the other operands run for `rounds` rounds, at least as many as each of
  // them has edges, so every edge of every other operand meets every swept value.
  for (const OperandValues& o : operands) rounds = std::max(rounds, o.edges.size());
  // Entries past `count` stay 0; each maker reads only the first `count`.
  Tuple tuple{};
  for (std::size_t swept = 0; swept < count; ++swept) {
    for (std::size_t k = 0; k < operands[swept].all.size(); ++k) {
      for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
          const Values& edges = operands[i].edges;
          tuple[i] = i == swept ? operands[i].all[k] : edges[(k + round + i) % edges.size()];
        }
        // A false from check ends the whole walk, edge combinations included.
        if (!check(tuple)) return;
      }
    }
  }
  // Next comes every combination of edges, counted like an odometer: at[i] is operand i's edge
  // index, and the first operand turns fastest. Call, with 6 register edges and 7 target edges,
  // gets 42 tuples.
  std::array<std::size_t, 4> at{};
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) tuple[i] = operands[i].edges[at[i]];
    if (!check(tuple)) return;
    std::size_t i = 0;
    while (i < count && ++at[i] == operands[i].edges.size()) at[i++] = 0;
    // Every counter has wrapped back to 0, so all combinations are done.
    if (i == count) return;
  }
}

// No rejection text when the operands are accepted.
std::optional<std::string_view> unless(bool accepted, std::string_view text) {
  if (accepted) return std::nullopt;
  return text;
}

// Registers fit 4 bits: 0 to 15.
bool is_register(std::uint8_t value) { return value <= 15; }
// A target is a word-aligned byte address below 0x200000, so its word index fits in 19 bits.
bool is_target(std::uint32_t address) { return address % 4 == 0 && address < 0x200000; }

// The text each encoder rejects its operands with, if it does.
struct Rejection {
  // Each operator works out the ranges from the instruction's fields on its own, so the expected
  // text is not taken from the encoders.
  std::optional<std::string_view> operator()(Br i) const {
    return unless(is_register(i.reg), "branch register");
  }
  std::optional<std::string_view> operator()(Call i) const {
    return unless(is_register(i.return_register) && is_target(i.target_address), "call operand");
  }
  std::optional<std::string_view> operator()(Setzi i) const {
    return unless(is_register(i.reg) && i.immediate < 0x100000, "setzi operand");
  }
  std::optional<std::string_view> operator()(PutSpecial i) const {
    return unless(is_register(i.reg), "put source register");
  }
  std::optional<std::string_view> operator()(Ld32 i) const {
    return unless(is_register(i.destination) && is_register(i.base) && is_register(i.delta) &&
                      i.word_offset < 0x1000,
                  "ld32 operand");
  }
  std::optional<std::string_view> operator()(St32 i) const {
    return unless(is_register(i.source) && is_register(i.base) && is_register(i.delta) &&
                      i.word_offset < 0x1000,
                  "st32 operand");
  }
  std::optional<std::string_view> operator()(AddImmediate i) const {
    // The immediate range is tested before the registers, so a tuple breaking both, such as
    // register 16 with 40000, expects the immediate text.
    if (i.immediate < -32768 || i.immediate > 32767) return "add immediate operand";
    return unless(is_register(i.destination) && is_register(i.source), "add register operand");
  }
  std::optional<std::string_view> operator()(Shl i) const {
    return unless(is_register(i.destination) && is_register(i.source) && i.immediate < 0x1000,
                  "shift-left operand");
  }
  std::optional<std::string_view> operator()(Brz i) const {
    return unless(is_register(i.reg) && is_target(i.target_address), "brz operand");
  }
  std::optional<std::string_view> operator()(Unknown) const { return "no encoder"; }
};

// One encoder's operand space: a name for the test instance, the value lists in the instruction's
// field order, and a function that builds the instruction from the first operands.size() tuple
// entries.
struct Space {
  std::string name;
  std::vector<OperandValues> operands;
  Instruction (*make)(const Tuple&);
};

// Makes GoogleTest print a parameter by its name.
void PrintTo(const Space& space, std::ostream* out) { *out << space.name; }

// Every value in the lists fits the type it is cast to (u8 up to 255, u16 up to 0xFFFF, int32 for
// the add immediate), so the casts keep the value.
std::uint8_t u8(std::int64_t v) { return static_cast<std::uint8_t>(v); }
std::uint16_t u16(std::int64_t v) { return static_cast<std::uint16_t>(v); }
std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t i32(std::int64_t v) { return static_cast<std::int32_t>(v); }

class RoundTrip : public ::testing::TestWithParam<Space> {};

TEST_P(RoundTrip, AcceptedOperandsDecodeBackAndRejectedOnesNameTheirOperand) {
  const Space& space = GetParam();
  std::size_t accepted = 0;
  std::size_t refused = 0;
  // Returning false stops at the first failing tuple, so one broken range yields one failure
  // rather than thousands.
  for_each_tuple(space.operands, [&](const Tuple& tuple) {
    const Instruction instruction = space.make(tuple);
    const EncoderResult result = encode(instruction);
    const std::optional<std::string_view> rejection = std::visit(Rejection{}, instruction.variant);
    if (rejection) {
      ++refused;
      // The result must be exactly the Schedule rejection with the expected text; a word or any
      // other error fails.
      if (result == rejected(*rejection)) return true;
      ADD_FAILURE() << instruction << " gives " << ::testing::PrintToString(result)
                    << ", expected Schedule(\"" << *rejection << "\")";
      return false;
    }
    ++accepted;
    // An accepted tuple must give a word that decodes to the same instruction, field for field.
    if (result && decode(*result) == instruction) return true;
    ADD_FAILURE() << instruction << " gives " << ::testing::PrintToString(result)
                  << (result ? ", which decodes to " + to_string(decode(*result)) : "");
    return false;
  });
  // Both sides of every range are reached.
  EXPECT_GT(accepted, 0U);
  EXPECT_GT(refused, 0U);
}

// Each space's lists follow the field order of its instruction, and its maker casts each entry to
// that field's type.
std::vector<Space> spaces() {
  return {
      Space{"Br", {kRegister}, [](const Tuple& t) -> Instruction { return Br{u8(t[0])}; }},
      Space{"Call",
            {kRegister, kTarget},
            [](const Tuple& t) -> Instruction { return Call{u8(t[0]), u32(t[1])}; }},
      Space{"Setzi",
            {kRegister, kSetzi},
            [](const Tuple& t) -> Instruction { return Setzi{u8(t[0]), u32(t[1])}; }},
      Space{"PutSpecial",
            {kSpecial, kRegister},
            [](const Tuple& t) -> Instruction { return PutSpecial{u8(t[0]), u8(t[1])}; }},
      Space{"Ld32",
            {kRegister, kRegister, kRegister, kTwelveBits},
            [](const Tuple& t) -> Instruction {
              return Ld32{u8(t[0]), u8(t[1]), u8(t[2]), u16(t[3])};
            }},
      Space{"St32",
            {kRegister, kRegister, kRegister, kTwelveBits},
            [](const Tuple& t) -> Instruction {
              return St32{u8(t[0]), u8(t[1]), u8(t[2]), u16(t[3])};
            }},
      Space{"AddImmediate",
            {kRegister, kRegister, kAddImmediate},
            [](const Tuple& t) -> Instruction {
              return AddImmediate{u8(t[0]), u8(t[1]), i32(t[2])};
            }},
      Space{"Shl",
            {kRegister, kRegister, kTwelveBits},
            [](const Tuple& t) -> Instruction { return Shl{u8(t[0]), u8(t[1]), u16(t[2])}; }},
      Space{"Brz",
            {kRegister, kTarget},
            [](const Tuple& t) -> Instruction { return Brz{u8(t[0]), u32(t[1])}; }},
  };
}

// Test instances are named after their space, such as Call or Ld32.
std::string space_name(const ::testing::TestParamInfo<Space>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, ::testing::ValuesIn(spaces()), space_name);

}  // namespace
}  // namespace orlim::exchange::testing
