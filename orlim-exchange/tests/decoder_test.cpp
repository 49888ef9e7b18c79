#include "orlim/exchange/testing/decoder.hpp"

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orlim::exchange::testing {
namespace {

// Words whose opcode byte no format has, or that break a bit a format keeps
// fixed, are not taken for the instruction they resemble.
TEST(Decoder, TakesWordsOutsideEveryFormatForUnknown) {
  const std::uint32_t words[] = {
      0x41800003,  // a word the encoders never make
      0x00000000,
      0xFFFFFFFF,
      0x43000001,  // branch to register with low bits set
      0x43010000,  // branch to register with bits 19-16 set
      0x43008100,  // put special register with bits 11-8 set
      0x43018000,  // put special register with bits 19-16 set
      0x43004000,  // opcode 0x43 with neither 0x0 nor 0x8 in bits 15-12
      0x18080000,  // call with bit 19 set
      0x13080000,  // branch if zero with bit 19 set
      0x42005000,  // shift left without 0xA in bits 15-12
  };
  for (const std::uint32_t word : words) {
    EXPECT_EQ(decode(word), Unknown{word});
  }
}

TEST(Decoder, RendersOperandsByName) {
  const struct {
    Instruction instruction;
    std::string text;
  } cases[] = {
      {Br{3}, "Br { reg: 3 }"},
      {Call{10, 0x60000}, "Call { return_register: 10, target_address: 0x60000 }"},
      {Setzi{2, 458752}, "Setzi { reg: 2, immediate: 458752 }"},
      {PutSpecial{0xA7, 15}, "PutSpecial { special: 0xA7, reg: 15 }"},
      {Ld32{0, 11, 15, 4095}, "Ld32 { destination: 0, base: 11, delta: 15, word_offset: 4095 }"},
      {St32{1, 2, 3, 4}, "St32 { source: 1, base: 2, delta: 3, word_offset: 4 }"},
      {AddImmediate{11, 11, -8}, "AddImmediate { destination: 11, source: 11, immediate: -8 }"},
      {Shl{5, 5, 12}, "Shl { destination: 5, source: 5, immediate: 12 }"},
      {Brz{0, 0x1FFFFC}, "Brz { reg: 0, target_address: 0x1FFFFC }"},
      {Unknown{0x41800003}, "Unknown { word: 0x41800003 }"},
      {Unknown{0}, "Unknown { word: 0x0 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.instruction), c.text);
    std::ostringstream out;
    out << c.instruction;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace orlim::exchange::testing
