// The examples' code read back through the independent decoder: every word is
// the instruction that the layout puts at its place.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orlim/codegen/emitter.hpp"
#include "orlim/exchange/testing/decoder.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

namespace decoded = orlim::exchange::testing;
using decoded::AddImmediate;
using decoded::Br;
using decoded::Brz;
using decoded::Call;
using decoded::Instruction;
using decoded::Ld32;
using decoded::PutSpecial;
using decoded::Setzi;
using decoded::St32;
using testing::ActiveExample;
using testing::example_program;
using testing::example_symbols;
using testing::words_of;

using Instructions = std::vector<Instruction>;

// The decoder has no named form for this word and hands it back wrapped in Unknown, so every
// example pins it by its raw value; it opens each exchange step, ahead of the call to the row.
const Instruction kExchangeWord = decoded::Unknown{0x41800003};

// The count is checked first so that a layout with an extra or a missing word fails once instead
// of indexing past expected; each mismatch after that names its word index.
void expect_decodes_to(const GeneratedProgram& generated, const Instructions& expected) {
  const std::vector<std::uint32_t> words = words_of(generated.bytes);
  ASSERT_EQ(words.size(), expected.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(decoded::decode(words[i]), expected[i]) << "word " << i;
  }
}

TEST(EmittedInstructions, Example1) {
  // With one invocation there is no prologue, count-down or loop: the exchange word and row call,
  // the gemm arguments loaded from register 2 upward and its call, then register 0 set to 0x50004
  // and a branch through it.
  const auto generated = emit(example_program(), example_symbols(), {}, {.code_address = 0x52000});
  ASSERT_TRUE(generated) << to_string(generated.error());
  expect_decodes_to(
      *generated, {kExchangeWord, Call{10, 0x60000}, Setzi{2, 0x70000}, Setzi{3, 0x71000},
                   Setzi{4, 0x72000}, Setzi{5, 0x40}, Call{10, 0x51000}, Setzi{0, 0x50004}, Br{0}});
}

// Two invocations wrap the body in a loop whose targets follow from word positions at 0x52000: the
// body starts after the three prologue words at 0x5200C, and the exit target is word 16, so
// 0x52000 + 16 * 4 = 0x52040.
TEST(EmittedInstructions, Example2) {
  const auto generated =
      emit(example_program(), example_symbols(), {}, {.code_address = 0x52000, .invocations = 2});
  ASSERT_TRUE(generated) << to_string(generated.error());
  // clang-format off
  expect_decodes_to(*generated, {
      AddImmediate{11, 11, -8}, Setzi{0, 2}, St32{0, 11, 15, 0},                  // prologue
      kExchangeWord, Call{10, 0x60000},                                          // exchange
      Setzi{2, 0x70000}, Setzi{3, 0x71000}, Setzi{4, 0x72000}, Setzi{5, 0x40},   // gemm
      Call{10, 0x51000},
      Ld32{0, 11, 15, 0}, AddImmediate{0, 0, -1}, St32{0, 11, 15, 0},            // count down
      Brz{0, 0x52040}, Setzi{0, 0x5200C}, Br{0},                                 // loop
      AddImmediate{11, 11, 8},                                                   // exit target
      Setzi{0, 0x50004}, Br{0}});                                                // complete
  // clang-format on
}

TEST(EmittedInstructions, Example3) {
  const ActiveExample example;
  const auto generated = emit(example.program, example_symbols(), example.host, example.options);
  ASSERT_TRUE(generated) << to_string(generated.error());
  // Example 3 loops back to 0x52018, word 6, past the three initialize and three prologue words,
  // so initialize runs once while the set-up repeats; its exit target is word 35, 0x52000 + 35 * 4
  // = 0x5208C. The active exchange gains a call ahead of the row call, and each sample call takes
  // its address in register 2.
  const Call sample{10, 0x50010};
  // clang-format off
  expect_decodes_to(*generated, {
      Setzi{2, 1}, Setzi{3, 0x58000}, Call{9, 0x5000C},                          // initialize
      AddImmediate{11, 11, -8}, Setzi{0, 3}, St32{0, 11, 15, 0},                  // prologue
      PutSpecial{0xA7, 15}, PutSpecial{0xA4, 15}, Setzi{8, 1}, PutSpecial{0xA6, 8},  // set-up
      Setzi{2, 0x7F010}, sample,                                                 // initial sample
      Setzi{2, 0x7F000}, sample,                                                 // before
      kExchangeWord, Call{7, 0x50000}, Call{10, 0x60000},                        // exchange
      Setzi{2, 0x7F008}, sample,                                                 // after
      Setzi{2, 0x70000}, Setzi{3, 0x71000}, Setzi{4, 0x40}, Call{10, 0x51000},   // gemm
      Setzi{2, 0x7F018}, sample,                                                 // final sample
      Setzi{2, 1}, Setzi{3, 0x5C000}, Setzi{4, 0x5B000}, Call{9, 0x50008},       // outputs
      Ld32{0, 11, 15, 0}, AddImmediate{0, 0, -1}, St32{0, 11, 15, 0},            // count down
      Brz{0, 0x5208C}, Setzi{0, 0x52018}, Br{0},                                 // loop
      AddImmediate{11, 11, 8},                                                   // exit target
      Setzi{0, 0x50004}, Br{0}});                                                // complete
  // clang-format on
}

}  // namespace
}  // namespace orlim::codegen
