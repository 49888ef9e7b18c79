/*
 * Tests the codegen's tile-program types, their defaults, validation, and the text rendering of
 * codegen errors. Validation runs as a parameterised suite over named cases. Each case is a list
 * of steps with either no message (valid) or the exact Invalid message expected. The cases fix
 * which check is reported first and that the earliest bad step decides the error. A second
 * parameterised suite ties the escaping of support::quoted to the text shown inside Invalid(...),
 * so both must change together.
 */
#include "orlim/codegen/tile_program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/validate.hpp"
#include "orlim/support/render.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

using testing::invalid_error;
using testing::row;
using testing::schedule_error;

// Options left at their defaults place code at address 0, run one invocation and take no profile
// samples. A default host program has no phases at all.
TEST(TileProgramDefaults, DescribeAProgramThatRunsOnceFromAddressZero) {
  const CodegenOptions options;
  EXPECT_EQ(options.code_address, 0U);
  EXPECT_EQ(options.invocations, 1U);
  EXPECT_FALSE(options.initial_profile_address);
  EXPECT_FALSE(options.final_profile_address);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(StepProfile{}, (StepProfile{std::nullopt, std::nullopt}));
  const HostProgram host;
  EXPECT_TRUE(host.initialize.empty() && host.inputs.empty() && host.outputs.empty());
}

// Cases vary only the symbol and the counts: every input is 0x71000 and every argument 0x40. For
// example, compute("gemm", 3, 5) carries 3 + 5 = 8 values, one more than the 7 the expected
// message allows.
ComputeStep compute(std::string symbol, std::size_t inputs, std::size_t arguments) {
  return ComputeStep{.symbol = std::move(symbol),
                     .output_address = 0x70000,
                     .input_addresses = std::vector<std::uint32_t>(inputs, 0x71000),
                     .arguments = std::vector<std::uint32_t>(arguments, 0x40)};
}

// The row is taken as given, so cases can build rows of any length, empty ones included.
ExchangeStep exchange(std::uint32_t address, std::vector<std::uint32_t> words) {
  return ExchangeStep{.address = address, .row = std::move(words)};
}

struct ValidateCase {
  std::string name;
  std::vector<TileStep> steps;
  std::optional<std::string> message;  // absent: the program is valid
};

// Builds the exact expected text: needs("gemm", 8) gives "kernel gemm needs 8 input/argument
// registers; 1..=7 are supported", with the kernel name unquoted.
std::vector<ValidateCase> validate_cases() {
  const auto needs = [](std::string_view kernel, std::size_t values) {
    return "kernel " + std::string(kernel) + " needs " + std::to_string(values) +
           " input/argument registers; 1..=7 are supported";
  };
  // Limits are probed from both sides: 8 and 10 words around the required 9, and 7 against 8
  // values, counting inputs plus arguments. The order cases expect alignment to be reported before
  // length (an empty row at address 3) and an empty symbol before the value count.
  // FirstFailingStepWins expects the misaligned second step to be named even though the third is
  // malformed too.
  return {
      {"NoSteps", {}, std::nullopt},
      {"MisalignedEmptyRowFailsOnAlignmentFirst",
       {exchange(3, {})},
       "exchange row address is not word aligned"},
      {"EightWordRow",
       {exchange(0x60000, std::vector<std::uint32_t>(8, 0))},
       "exchange row has 8 words, expected 9"},
      {"TenWordRow",
       {exchange(0x60000, std::vector<std::uint32_t>(10, 0))},
       "exchange row has 10 words, expected 9"},
      {"NineWordsOfAnyValue",
       {exchange(0x60000, std::vector<std::uint32_t>(9, 0xFFFFFFFF))},
       std::nullopt},
      {"HugeRow",
       {exchange(0x60000, std::vector<std::uint32_t>(1'000'000, 0))},
       "exchange row has 1000000 words, expected 9"},
      {"EmptySymbolTestedBeforeCounts", {compute("", 0, 0)}, "compute symbol is empty"},
      {"TwoInputsOneArgument", {compute("gemm", 2, 1)}, std::nullopt},
      {"SevenValues", {compute("gemm", 1, 6)}, std::nullopt},
      {"EightValues", {compute("gemm", 3, 5)}, needs("gemm", 8)},
      {"NoValues", {compute("gemm", 0, 0)}, needs("gemm", 0)},
      // Arguments alone are passed from register 3 on, inside the stated range.
      {"ArgumentsWithoutInputs", {compute("gemm", 0, 3)}, std::nullopt},
      {"SevenArgumentsWithoutInputs", {compute("gemm", 0, 7)}, std::nullopt},
      {"EightArgumentsWithoutInputs", {compute("gemm", 0, 8)}, needs("gemm", 8)},
      {"HugeArgumentList", {compute("k", 0, 1'000'000)}, needs("k", 1'000'000)},
      {"FirstFailingStepWins",
       {compute("gemm", 2, 1), exchange(2, row(0)), compute("", 1, 0)},
       "exchange row address is not word aligned"},
  };
}

class Validate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, AcceptsOrNamesTheFirstMalformedStep) {
  const ValidateCase& c = GetParam();
  // Every case uses tile 0, so only the steps decide the outcome.
  const auto result = validate(TileProgram{.tile = 0, .steps = c.steps});
  if (c.message) {
    // ASSERT ends the test here on an unexpected success, so error() below is never read from a
    // value.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), invalid_error(*c.message));
  } else {
    // The streamed text is built only when the expectation fails, so error() is called only on a
    // failed result.
    EXPECT_TRUE(result) << to_string(result.error());
  }
}

// Each instance is named after its case. The names must therefore stay unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, Validate, ::testing::ValuesIn(validate_cases()),
                         [](const auto& test) { return test.param.name; });

// Schedule texts appear quoted inside Exchange(Schedule(...)). In Invalid messages, quotes,
// backslashes and newlines are escaped, as the last line shows for a message holding kernel "a\b"
// and a trailing newline.
TEST(CodegenErrorTest, RendersEachVariantStructurally) {
  EXPECT_EQ(to_string(schedule_error("brz operand")), "Exchange(Schedule(\"brz operand\"))");
  EXPECT_EQ(to_string(schedule_error("call operand")), "Exchange(Schedule(\"call operand\"))");
  EXPECT_EQ(to_string(invalid("compute symbol is empty")), "Invalid(\"compute symbol is empty\")");
  EXPECT_EQ(to_string(invalid("kernel \"a\\b\"\n")), "Invalid(\"kernel \\\"a\\\\b\\\"\\n\")");
}

// An ExchangeError converts implicitly into CodegenError's Exchange alternative with its value
// kept. Address prints in decimal, so 4096 shows as Address(4096).
TEST(CodegenErrorTest, AnExchangeErrorConvertsUnchanged) {
  const exchange::ExchangeError error = exchange::ExchangeError::Address{4096};
  const CodegenError converted = error;
  EXPECT_EQ(converted.variant, CodegenError::Variant(CodegenError::Exchange{error}));
  EXPECT_EQ(to_string(converted), "Exchange(Address(4096))");
}

// invalid must give the same error whether its text arrives as a view, a const string, a temporary
// string or a literal.
TEST(CodegenErrorTest, InvalidTakesBorrowedAndOwnedText) {
  const std::string owned = "message";
  const std::string_view borrowed = owned;
  EXPECT_EQ(invalid(borrowed), invalid_error("message"));
  EXPECT_EQ(invalid(owned), invalid_error("message"));
  EXPECT_EQ(invalid(std::string(owned)), invalid_error("message"));
  EXPECT_EQ(invalid("message"), invalid_error("message"));
}

struct QuotedCase {
  std::string name;
  std::string text;
  std::string rendering;
};

// The string literals namespace lets "\t\r\n\0"s keep its final NUL; a plain literal would end at
// it.
std::vector<QuotedCase> quoted_cases() {
  using namespace std::string_literals;
  return {
      {"Plain", "gemm", R"("gemm")"},
      {"Empty", "", R"("")"},
      {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"ShortEscapes", "\t\r\n\0"s, R"("\t\r\n\0")"},
      {"OtherAsciiControls", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"C1Control", "a\u0085b", R"("a\u{85}b")"},
      {"NoBreakSpace", "\u00a0", R"("\u{a0}")"},
      {"SoftHyphen", "\u00ad", R"("\u{ad}")"},
      {"ZeroWidthAndDirectionMarks", "\u200b\u200f", R"("\u{200b}\u{200f}")"},
      {"LineAndParagraphSeparators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"ByteOrderMark", "\ufeff", R"("\u{feff}")"},
      {"CombiningAcute", "e\u0301", R"("e\u{301}")"},
      {"CombiningMarksOfOtherBlocks", "\u0483\u0591\u1ab0\u1dc0\u20d0\ufe20",
       R"("\u{483}\u{591}\u{1ab0}\u{1dc0}\u{20d0}\u{fe20}")"},
      {"VariationSelectorAndTag", "\ufe0f\U000e0041", R"("\u{fe0f}\u{e0041}")"},
      {"PrivateUseAndNoncharacters", "\ue000\U0010ffff\xef\xbf\xbf",
       R"("\u{e000}\u{10ffff}\u{ffff}")"},
      // Each escaped general category, several cases with the edges of a range:
      // its first and last code point and the printable ones just outside.
      {"SpaceIsTheOnlySeparatorKept", "a b\u3000\u1680", R"("a b\u{3000}\u{1680}")"},
      {"ControlsUpToTheNoBreakSpace", "~\x7f\u009f\u00a0\u00a1",
       "\"~\\u{7f}\\u{9f}\\u{a0}\u00a1\""},
      {"FormatCharacters", "\u0600\u061c\U000110bd\U000e0001",
       R"("\u{600}\u{61c}\u{110bd}\u{e0001}")"},
      {"NonspacingMarkRange", "\u02ff\u0300\u036f\u0370", "\"\u02ff\\u{300}\\u{36f}\u0370\""},
      {"NonspacingMarksOfLaterBlocks", "\u0d3a\u0d3b\u0d3c\u0d3d\U00016f4f",
       "\"\u0d3a\\u{d3b}\\u{d3c}\u0d3d\\u{16f4f}\""},
      {"SpacingMarks", "\u0bb9\u0bbe\U00011002\U00011003",
       "\"\u0bb9\\u{bbe}\\u{11002}\U00011003\""},
      {"SpacingAndNonspacingMarksOfOneRange", "\U0001d164\U0001d165\U0001d169\U0001d16a",
       "\"\U0001d164\\u{1d165}\\u{1d169}\U0001d16a\""},
      {"EnclosingMarks", "a\u20dd\ua670", R"("a\u{20dd}\u{a670}")"},
      {"Unassigned", "\u0377\u0378\u0379\u037a", "\"\u0377\\u{378}\\u{379}\u037a\""},
      {"UnassignedAfterTheLastIdeograph", "\U0003134a\U0003134b\U000e0000",
       "\"\U0003134a\\u{3134b}\\u{e0000}\""},
      {"NoncharactersAreUnassigned", "\ufffd\ufffe\uffff\U00010000\ufdd0\U0001fffe",
       "\"\ufffd\\u{fffe}\\u{ffff}\U00010000\\u{fdd0}\\u{1fffe}\""},
      {"PrivateUseRangeEdges", "\uf8ff\uf900\U000f0000\U0010fffd",
       "\"\\u{f8ff}\uf900\\u{f0000}\\u{10fffd}\""},
      {"PrintableTextStays", "\u00e9\u65e5\u672c\U0001f600", "\"\u00e9\u65e5\u672c\U0001f600\""},
      {"StrayByte", "a\xff", R"("a\x{ff}")"},
      {"TruncatedSequence", "\xe2\x82", R"("\x{e2}\x{82}")"},
      {"TruncatedAtTheEnd", "gemm\xf0\x9f", R"("gemm\x{f0}\x{9f}")"},
      {"OverlongForm", "\xc0\xaf", R"("\x{c0}\x{af}")"},
      {"Surrogate", "\xed\xa0\x80", R"("\x{ed}\x{a0}\x{80}")"},
      {"AboveTheLastCodePoint", "\xf4\x90\x80\x80", R"("\x{f4}\x{90}\x{80}\x{80}")"},
      {"ResynchronisesAfterAStrayByte", "\x80\u00e9", "\"\\x{80}\u00e9\""},
      {"EscapeLookalikeIsNotAnEscape", R"(\x{ff})", R"("\\x{ff}")"},
  };
}

class Quoted : public ::testing::TestWithParam<QuotedCase> {};

// The same text must render identically on its own and inside Invalid(...).
TEST_P(Quoted, EscapesWhatWouldNotReadBackAsItself) {
  EXPECT_EQ(support::quoted(GetParam().text), GetParam().rendering);
  EXPECT_EQ(to_string(invalid(GetParam().text)), "Invalid(" + GetParam().rendering + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, Quoted, ::testing::ValuesIn(quoted_cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orlim::codegen
