/*
 * Checks each instruction encoder against fixed words and rejection texts. A case pairs the
 * instruction whose fields are the encoder's operands with the expected result. expect_cases calls
 * the matching encoder through encode(), and when a word comes back it decodes that word and
 * requires the same instruction again. The static_asserts show that the checked encoders and the
 * unchecked builders br_m and setzi_m can be evaluated in constant expressions. The last test
 * shows that the unchecked builders let oversized operands spill into other fields.
 */
#include "orlim/exchange/encoders.hpp"

#include <span>

#include <gtest/gtest.h>

#include "encode_instruction.hpp"
#include "orlim/exchange/testing/decoder.hpp"

namespace orlim::exchange {
namespace {

using namespace testing;

// The encoders run at compile time.
static_assert(encode_call_m_immediate(10, 0x60000) == 0x18A18000U);
// The immediate -8 sits in the low 16 bits as 0xFFF8, and the two register-11 fields give the 0xBB
// byte.
static_assert(encode_add_m_immediate(11, 11, -8) == 0x22BBFFF8U);
// A rejection can be checked at compile time too: 0x200000 is the first aligned target past the
// accepted range.
static_assert(encode_brz_m_immediate(0, 0x200000).error() ==
              ExchangeError{ExchangeError::Schedule{"brz operand"}});
static_assert(br_m(3) == 0x43300000U);
static_assert(setzi_m(1, 0x12345) == 0x19112345U);

// An encoder's operands (as the decoded instruction they should give back) and
// its result.
struct EncoderCase {
  // The instruction handed to encode(), and for an accepted word also the one decode() must give
  // back.
  Instruction operands;
  EncoderResult result;
};

// Each accepted word must also decode back to the operands it was made from.
void expect_cases(std::span<const EncoderCase> cases) {
  for (const EncoderCase& c : cases) {
    // Names the case in failure messages, since one test runs many cases.
    SCOPED_TRACE(to_string(c.operands));
    EXPECT_EQ(encode(c.operands), c.result);
    // Only an accepted result carries a word to decode.
    if (c.result) {
      EXPECT_EQ(decode(*c.result), c.operands);
    }
  }
}

TEST(Encoders, GiveTheDocumentedWordsAndRejections) {
  // Targets are byte addresses stored as word indices. Brz{0, 0x52040} keeps 0x52040 / 4 = 0x14810
  // in its low bits, and Call{10, 0x60000} puts 0x18000 there under the register nibble A. A
  // misaligned target such as 2 is rejected. AddImmediate{16, 0, 40000} breaks both ranges and
  // names the immediate, so its range is checked first.
  const EncoderCase cases[] = {
      {Br{0}, 0x43000000},
      {Br{15}, 0x43F00000},
      {Br{16}, rejected("branch register")},
      {Setzi{2, 0x70000}, 0x19270000},
      {Setzi{0, 0xFFFFF}, 0x190FFFFF},
      {Setzi{0, 0x100000}, rejected("setzi operand")},
      {Setzi{16, 0}, rejected("setzi operand")},
      {PutSpecial{0xA7, 15}, 0x43F080A7},
      {PutSpecial{0xA4, 15}, 0x43F080A4},
      {PutSpecial{0xA6, 8}, 0x438080A6},
      {PutSpecial{0xFF, 0}, 0x430080FF},
      {PutSpecial{0, 16}, rejected("put source register")},
      {AddImmediate{11, 11, -8}, 0x22BBFFF8},
      {AddImmediate{0, 0, -1}, 0x2200FFFF},
      {AddImmediate{11, 11, 8}, 0x22BB0008},
      {AddImmediate{1, 2, 3}, 0x22210003},
      {AddImmediate{0, 0, -32768}, 0x22008000},
      {AddImmediate{0, 0, 32767}, 0x22007FFF},
      {AddImmediate{0, 0, 32768}, rejected("add immediate operand")},
      {AddImmediate{16, 0, 40000}, rejected("add immediate operand")},
      {AddImmediate{16, 0, 1}, rejected("add register operand")},
      {Brz{0, 0}, 0x13000000},
      {Brz{0, 0x52040}, 0x13014810},
      {Brz{0, 0x1FFFFC}, 0x1307FFFF},
      {Brz{0, 2}, rejected("brz operand")},
      {Brz{0, 0x200000}, rejected("brz operand")},
      {Shl{5, 5, 12}, 0x4255A00C},
      {Shl{1, 2, 0xFFF}, 0x4221AFFF},
      {Shl{0, 0, 0x1000}, rejected("shift-left operand")},
      {Call{10, 0x60000}, 0x18A18000},
      {Call{7, 0x50000}, 0x18714000},
      {Call{9, 0x50008}, 0x18914002},
      {Call{10, 0x60002}, rejected("call operand")},
      {Call{10, 0x200000}, rejected("call operand")},
      {Ld32{0, 11, 15, 0}, 0x01B0F000},
      {Ld32{1, 2, 3, 0xFFF}, 0x01213FFF},
      {Ld32{0, 0, 0, 0x1000}, rejected("ld32 operand")},
      {St32{0, 11, 15, 0}, 0x4FB0F000},
      {St32{1, 2, 3, 4}, 0x4F213004},
      {St32{0, 16, 0, 0}, rejected("st32 operand")},
  };
  expect_cases(cases);
}

// For every range check, the largest operand accepted and the smallest
// rejected, the other operands 0 so the accepted one shows in its own field.
TEST(Encoders, AcceptTheLastValueOfEachRangeAndRejectTheNext) {
  // 0x1FFFFC is the last word-aligned target, and its index 0x7FFFF fills the low 19 bits.
  // 0x1FFFFE and 1 lie below the limit but are misaligned, so they are rejected too. For
  // AddImmediate the negative limit -32768 appears as 0x8000.
  const EncoderCase cases[] = {
      {Br{15}, 0x43F00000},
      {Br{16}, rejected("branch register")},

      {Call{15, 0}, 0x18F00000},
      {Call{16, 0}, rejected("call operand")},
      {Call{0, 0x1FFFFC}, 0x1807FFFF},
      {Call{0, 0x200000}, rejected("call operand")},
      {Call{0, 0x1FFFFE}, rejected("call operand")},
      {Call{0, 1}, rejected("call operand")},

      {Setzi{15, 0}, 0x19F00000},
      {Setzi{16, 0}, rejected("setzi operand")},
      {Setzi{0, 0xFFFFF}, 0x190FFFFF},
      {Setzi{0, 0x100000}, rejected("setzi operand")},

      {PutSpecial{0, 15}, 0x43F08000},
      {PutSpecial{0xFF, 16}, rejected("put source register")},

      {Ld32{15, 0, 0, 0}, 0x010F0000},
      {Ld32{16, 0, 0, 0}, rejected("ld32 operand")},
      {Ld32{0, 15, 0, 0}, 0x01F00000},
      {Ld32{0, 16, 0, 0}, rejected("ld32 operand")},
      {Ld32{0, 0, 15, 0}, 0x0100F000},
      {Ld32{0, 0, 16, 0}, rejected("ld32 operand")},
      {Ld32{0, 0, 0, 0xFFF}, 0x01000FFF},
      {Ld32{0, 0, 0, 0x1000}, rejected("ld32 operand")},

      {St32{15, 0, 0, 0}, 0x4F0F0000},
      {St32{16, 0, 0, 0}, rejected("st32 operand")},
      {St32{0, 15, 0, 0}, 0x4FF00000},
      {St32{0, 16, 0, 0}, rejected("st32 operand")},
      {St32{0, 0, 15, 0}, 0x4F00F000},
      {St32{0, 0, 16, 0}, rejected("st32 operand")},
      {St32{0, 0, 0, 0xFFF}, 0x4F000FFF},
      {St32{0, 0, 0, 0x1000}, rejected("st32 operand")},

      {AddImmediate{15, 0, 0}, 0x220F0000},
      {AddImmediate{16, 0, 0}, rejected("add register operand")},
      {AddImmediate{0, 15, 0}, 0x22F00000},
      {AddImmediate{0, 16, 0}, rejected("add register operand")},
      {AddImmediate{0, 0, 32767}, 0x22007FFF},
      {AddImmediate{0, 0, 32768}, rejected("add immediate operand")},
      {AddImmediate{0, 0, -32768}, 0x22008000},
      {AddImmediate{0, 0, -32769}, rejected("add immediate operand")},

      {Shl{15, 0, 0}, 0x420FA000},
      {Shl{16, 0, 0}, rejected("shift-left operand")},
      {Shl{0, 15, 0}, 0x42F0A000},
      {Shl{0, 16, 0}, rejected("shift-left operand")},
      {Shl{0, 0, 0xFFF}, 0x4200AFFF},
      {Shl{0, 0, 0x1000}, rejected("shift-left operand")},

      {Brz{15, 0}, 0x13F00000},
      {Brz{16, 0}, rejected("brz operand")},
      {Brz{0, 0x1FFFFC}, 0x1307FFFF},
      {Brz{0, 0x200000}, rejected("brz operand")},
      {Brz{0, 0x1FFFFE}, rejected("brz operand")},
      {Brz{0, 1}, rejected("brz operand")},
  };
  expect_cases(cases);
}

// The unchecked builders place their operands unmasked: out-of-range values
// spill into the neighbouring fields, as their callers must know.
TEST(UncheckedBuilders, PlaceOperandsWithoutTesting) {
  EXPECT_EQ(br_m(3), 0x43300000U);
  EXPECT_EQ(setzi_m(1, 0x12345), 0x19112345U);
  // 255 is wider than the 4-bit register field: 255 << 20 sets bits 27-20 and turns the opcode
  // byte 0x43 into 0x4F, the opcode byte of St32 words.
  EXPECT_EQ(br_m(255), 0x4FF00000U);
  // Bit 20 of the oversized immediate lands in the register field, giving the same word as
  // register 1 with immediate 0.
  EXPECT_EQ(setzi_m(0, 0x100000), 0x19100000U);
}

}  // namespace
}  // namespace orlim::exchange
