#include "orlim/codegen/tile_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "little_endian_words.hpp"
#include "move_checks.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

using testing::failure;
using testing::invalid_error;
using testing::schedule_error;
using testing::words_equal;

using Words = std::vector<std::uint32_t>;

struct MethodCase {
  std::string name;
  std::function<std::expected<void, CodegenError>(TileCode&)> append;
  std::variant<Words, CodegenError> result;  // the words appended, or the error
};

std::vector<MethodCase> method_cases() {
  return {
      {"SetziBelowTheLimit", [](TileCode& c) { return c.setzi(5, 0xFFFFF); }, Words{0x195FFFFF}},
      {"SetziAtTheLimitKeepsTheZeroAdd", [](TileCode& c) { return c.setzi(5, 0x100000); },
       Words{0x19500100, 0x4255A00C, 0x22550000}},
      {"SetziOfThreeWords", [](TileCode& c) { return c.setzi(5, 0x12345678); },
       Words{0x19512345, 0x4255A00C, 0x22550678}},
      {"SetziOfTheLargestValue", [](TileCode& c) { return c.setzi(5, 0xFFFFFFFF); },
       Words{0x195FFFFF, 0x4255A00C, 0x22550FFF}},
      {"SetziRejectsRegister16InTheThreeWordForm",
       [](TileCode& c) { return c.setzi(16, 0x100000); }, schedule_error("setzi operand")},
      {"SetziRejectsRegister16InTheOneWordForm", [](TileCode& c) { return c.setzi(16, 1); },
       schedule_error("setzi operand")},
      {"JumpOfTwoWords", [](TileCode& c) { return c.jump(0x50004); },
       Words{0x19050004, 0x43000000}},
      {"JumpOfFourWords", [](TileCode& c) { return c.jump(0x12345678); },
       Words{0x19012345, 0x4200A00C, 0x22000678, 0x43000000}},
      {"Call", [](TileCode& c) { return c.call(0x60000, 10); }, Words{0x18A18000}},
      {"CallOfAMisalignedTarget", [](TileCode& c) { return c.call(0x60002, 10); },
       schedule_error("call operand")},
      {"CallOfATargetPastTwoMebibytes", [](TileCode& c) { return c.call(0x200000, 10); },
       schedule_error("call operand")},
      {"BrzPlaceholder", [](TileCode& c) { return c.brz(0, 0); }, Words{0x13000000}},
      {"BrzOfAMisalignedTarget", [](TileCode& c) { return c.brz(0, 0x52002); },
       schedule_error("brz operand")},
      {"PutSpecial", [](TileCode& c) { return c.put_special(0xA7, 15); }, Words{0x43F080A7}},
      {"AddImmediate", [](TileCode& c) { return c.add_immediate(11, 11, -8); }, Words{0x22BBFFF8}},
      {"AddImmediateOutOfRange", [](TileCode& c) { return c.add_immediate(0, 0, 32768); },
       schedule_error("add immediate operand")},
      {"Load32", [](TileCode& c) { return c.ld32(0, 11, 15, 0); }, Words{0x01B0F000}},
      {"Store32", [](TileCode& c) { return c.st32(0, 11, 15, 0); }, Words{0x4FB0F000}},
      {"Store32OffsetOutOfRange", [](TileCode& c) { return c.st32(0, 11, 15, 0x1000); },
       schedule_error("st32 operand")},
      {"InstructionUnchanged",
       [](TileCode& c) {
         c.instruction(0x41800003);
         return std::expected<void, CodegenError>{};
       },
       Words{0x41800003}},
  };
}

class TileCodeMethod : public ::testing::TestWithParam<MethodCase> {};

// Each case starts after one word, so a rejection shows that nothing was appended.
TEST_P(TileCodeMethod, AppendsItsWordsOrNothing) {
  const MethodCase& c = GetParam();
  TileCode code;
  code.instruction(0xAAAAAAAA);
  const auto appended = c.append(code);
  if (const auto* words = std::get_if<Words>(&c.result)) {
    ASSERT_TRUE(appended) << to_string(appended.error());
    Words expected{0xAAAAAAAA};
    expected.insert(expected.end(), words->begin(), words->end());
    EXPECT_TRUE(words_equal(code.words, expected));
  } else {
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), std::get<CodegenError>(c.result));
    EXPECT_TRUE(words_equal(code.words, {0xAAAAAAAA}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TileCodeMethod, ::testing::ValuesIn(method_cases()),
                         [](const auto& test) { return test.param.name; });

// The address depends on the number of words alone, so it works over any
// list of words; so do the methods.
template <class List>
class TileCodeOverAnyList : public ::testing::Test {};
using WordLists =
    ::testing::Types<std::vector<std::uint32_t>, std::deque<std::uint32_t>, LittleEndianWords>;
TYPED_TEST_SUITE(TileCodeOverAnyList, WordLists);

TYPED_TEST(TileCodeOverAnyList, AddressCountsFourBytesPerWordFromTheBase) {
  BasicTileCode<TypeParam> code;
  EXPECT_EQ(code.address(0x52000), 0x52000U);
  ASSERT_TRUE(code.setzi(5, 0x12345678));
  code.instruction(0x41800003);
  EXPECT_EQ(code.words.size(), 4U);
  EXPECT_EQ(code.address(0x52000), 0x52010U);
  EXPECT_EQ(code.address(0xFFFFFFEF), 0xFFFFFFFFU);
  EXPECT_EQ(failure(code.address(0xFFFFFFF0)), invalid_error("generated code address overflow"));
  EXPECT_EQ(code.words.size(), 4U);
  if constexpr (std::is_same_v<TypeParam, std::deque<std::uint32_t>>) {
    EXPECT_EQ(code.words,
              (std::deque<std::uint32_t>{0x19512345, 0x4255A00C, 0x22550678, 0x41800003}));
  }
}

// The size limits need a billion words and more, so they are shown on the
// arithmetic that address runs over the word count.
TEST(TileCodeAddress, LimitsOfTheCodeSize) {
  using detail::code_address;
  EXPECT_EQ(code_address(0, 0x3FFFFFFF), 0xFFFFFFFCU);
  EXPECT_EQ(failure(code_address(4, 0x3FFFFFFF)), invalid_error("generated code address overflow"));
  EXPECT_EQ(failure(code_address(0, 0x40000000)), invalid_error("generated code size overflow"));
  EXPECT_EQ(failure(code_address(0, 0xFFFFFFFF)), invalid_error("generated code size overflow"));
  EXPECT_EQ(failure(code_address(0, 0x100000000)), invalid_error("generated code exceeds u32"));
  EXPECT_EQ(code_address(0xFFFFFFFF, 0), 0xFFFFFFFFU);
}

// The words gather in a block of 4,096 and go to the bytes a block at a time;
// across those blocks every word must keep its place, least significant byte
// first, whether it is replaced or has words moved ahead of it.
TEST(LittleEndianWords, KeepsEveryWordAcrossItsBlocks) {
  for (const std::uint32_t count : {1U, 4095U, 4096U, 4097U, 10000U}) {
    BasicTileCode<LittleEndianWords> code;
    Words expected;
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_TRUE(code.setzi(static_cast<std::uint8_t>(i % 16), i));
      expected.push_back(0x19000000 + (i % 16) * 0x100000 + i);
    }
    for (const std::uint32_t index : {0U, count / 2, count - 1}) {
      code.words.set(index, 0x13000000 + index);
      expected[index] = 0x13000000 + index;
    }
    code.instruction(0x43F080A7);
    code.instruction(0x438080A6);
    code.words.move_last(2, count / 3);
    expected.insert(expected.begin() + count / 3, {0x43F080A7, 0x438080A6});
    code.words.set(count + 1, 0x22BB0008);  // the word written last before them, moved
    expected[count + 1] = 0x22BB0008;
    code.instruction(0x43000000);
    expected.push_back(0x43000000);
    EXPECT_EQ(code.words.size(), count + 3) << count;
    const std::vector<std::uint8_t> bytes = std::move(code.words).bytes();
    EXPECT_EQ(bytes.size(), 4 * (count + 3)) << count;
    EXPECT_TRUE(testing::words_equal(testing::words_of(bytes), expected)) << count;
  }
  BasicTileCode<LittleEndianWords> code;
  code.instruction(0x41800003);
  EXPECT_EQ(std::move(code.words).bytes(), (std::vector<std::uint8_t>{0x03, 0x00, 0x80, 0x41}));
}

// A moved-from list of words is empty, whether the words sit in a vector or
// in the block and the bytes of a LittleEndianWords.
TEST(TileCodeMoves, LeaveTheSourceEmpty) {
  // TileCode's moves are those of its vector.
  orlim::testing::expect_moves_leave_source_empty(
      [] {
        TileCode code;
        code.instruction(0x41800003);
        return code;
      },
      [](const TileCode& code) { return code.words; }, orlim::testing::SelfMove::LeavesValid);
  // Words in the block alone, and words in the bytes as well.
  for (const std::uint32_t count : {3U, 5000U}) {
    using BlockCode = BasicTileCode<LittleEndianWords>;
    orlim::testing::expect_moves_leave_source_empty(
        [count] {
          BlockCode code;
          for (std::uint32_t i = 0; i < count; ++i) code.instruction(i);
          return code;
        },
        [](const BlockCode& code) {
          LittleEndianWords copy = code.words;
          return testing::words_of(std::move(copy).bytes());
        });
  }
}

}  // namespace
}  // namespace orlim::codegen
