#include "orlim/codegen/call_sequences.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

using testing::example_symbols;
using testing::failure;
using testing::invalid_error;
using testing::schedule_error;
using testing::words_equal;

using Words = std::vector<std::uint32_t>;

ComputeStep gemm(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> arguments) {
  return ComputeStep{.symbol = "gemm",
                     .output_address = 0x70000,
                     .input_addresses = std::move(inputs),
                     .arguments = std::move(arguments)};
}

TEST(Symbol, FindsTheAddressOrNamesTheMissingRoutine) {
  const SymbolTable symbols = example_symbols();
  EXPECT_EQ(symbol(symbols, "velmora_static_sample_cycle"), 0x50010U);
  EXPECT_EQ(failure(symbol(symbols, "velmora_static_nothing")),
            invalid_error("missing runtime symbol velmora_static_nothing"));
  EXPECT_FALSE(symbol(symbols, std::string_view("gemm\0", 5)));  // names compare as bytes
}

TEST(EmitCompute, LoadsOutputInputsAndArgumentsThenCallsTheKernel) {
  TileCode code;
  ASSERT_TRUE(emit_compute(code, 7, gemm({0x71000, 0x72000}, {0x40}), example_symbols()));
  EXPECT_TRUE(
      words_equal(code.words, {0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400}));
}

TEST(EmitCompute, LoadsALargeArgumentInThreeWords) {
  TileCode code;
  ASSERT_TRUE(emit_compute(code, 7, gemm({0x71000}, {0x123456}), example_symbols()));
  EXPECT_TRUE(words_equal(
      code.words, {0x19270000, 0x19371000, 0x19400123, 0x4244A00C, 0x22440456, 0x18A14400}));
}

TEST(EmitCompute, PassesArgumentsWithoutInputsFromRegisterThree) {
  TileCode code;
  ASSERT_TRUE(emit_compute(code, 7, gemm({}, {0x40, 0x41}), example_symbols()));
  EXPECT_TRUE(words_equal(code.words, {0x19270000, 0x19300040, 0x19400041, 0x18A14400}));
}

TEST(EmitCompute, SevenInputsUseRegistersTwoToNine) {
  TileCode code;
  ASSERT_TRUE(
      emit_compute(code, 7, gemm(std::vector<std::uint32_t>(7, 0x71000), {}), example_symbols()));
  EXPECT_TRUE(words_equal(code.words, {0x19270000, 0x19371000, 0x19471000, 0x19571000, 0x19671000,
                                       0x19771000, 0x19871000, 0x19971000, 0x18A14400}));
}

struct ComputeFailure {
  const char* name;
  ComputeStep step;
  SymbolTable symbols;
  CodegenError error;
};

std::vector<ComputeFailure> compute_failures() {
  SymbolTable misaligned = example_symbols();
  misaligned["gemm"] = 0x51002;
  return {
      {"MissingKernelNamesTheTile",
       gemm({0x71000}, {0x123456}),
       {},
       invalid_error("tile 7 references missing kernel symbol gemm")},
      {"KernelAddressNotAligned", gemm({0x71000}, {}), misaligned, schedule_error("call operand")},
      // Registers past 15 do not encode, well before the counts overflow.
      {"FourteenValuesReachRegisterSixteen",
       gemm(std::vector<std::uint32_t>(7, 1), {1, 2, 3, 4, 5, 6, 7}), example_symbols(),
       schedule_error("setzi operand")},
      {"TwoHundredFiftyTwoInputs", gemm(std::vector<std::uint32_t>(252, 1), {}), example_symbols(),
       schedule_error("setzi operand")},
      {"TwoHundredFiftyThreeInputs", gemm(std::vector<std::uint32_t>(253, 1), {}),
       example_symbols(), invalid_error("kernel input register overflow")},
      {"TwoHundredFiftyFiveInputs", gemm(std::vector<std::uint32_t>(255, 1), {}), example_symbols(),
       invalid_error("kernel input register overflow")},
      {"TwoHundredFiftySixInputs", gemm(std::vector<std::uint32_t>(256, 1), {}), example_symbols(),
       invalid_error("kernel input count exceeds u8")},
      {"HugeArgumentList", gemm({}, std::vector<std::uint32_t>(100'000, 1)), example_symbols(),
       schedule_error("setzi operand")},
  };
}

class EmitComputeFailure : public ::testing::TestWithParam<ComputeFailure> {};

TEST_P(EmitComputeFailure, ReturnsTheErrorAndLeavesTheCodeAsItWas) {
  const ComputeFailure& c = GetParam();
  TileCode code;
  code.instruction(0xAAAAAAAA);
  const auto emitted = emit_compute(code, 7, c.step, c.symbols);
  ASSERT_FALSE(emitted);
  EXPECT_EQ(emitted.error(), c.error);
  EXPECT_TRUE(words_equal(code.words, {0xAAAAAAAA}));
}

INSTANTIATE_TEST_SUITE_P(Cases, EmitComputeFailure, ::testing::ValuesIn(compute_failures()),
                         [](const auto& test) { return std::string(test.param.name); });

HostPhase active(std::uint32_t address, std::optional<std::uint32_t> run_table) {
  return {.address = address, .active = true, .run_table = run_table};
}

HostPhase inactive(std::uint32_t address) { return {.address = address, .active = false}; }

TEST(EmitHostPhases, CutsActiveRunsByAddressAndInactiveRunsByKind) {
  const std::vector<HostPhase> phases{active(0x59000, 0x5A000), active(0x59000, std::nullopt),
                                      active(0x59100, 0x5A100), inactive(0x59200),
                                      inactive(0x59300)};
  TileCode code;
  ASSERT_TRUE(emit_host_phases(code, example_symbols(), phases));
  EXPECT_TRUE(words_equal(code.words, {0x19200002, 0x1935A000, 0x19459000, 0x18914002,  //
                                       0x19200001, 0x1935A100, 0x19459100, 0x18914002,  //
                                       0x19200002, 0x19359200, 0x18914003}));
}

TEST(EmitHostPhases, AnEmptyListNeedsNoSymbols) {
  TileCode code;
  EXPECT_TRUE(emit_host_phases(code, {}, {}));
  EXPECT_TRUE(code.words.empty());
}

TEST(EmitHostPhases, LooksUpOnlyTheRoutinesTheListNeeds) {
  SymbolTable symbols = example_symbols();
  symbols.erase("velmora_static_repeat_call");
  TileCode code;
  const std::vector<HostPhase> actives{active(0x59000, 0x5A000)};
  EXPECT_TRUE(emit_host_phases(code, symbols, actives));

  symbols.erase("velmora_static_host_run");
  const std::vector<HostPhase> both{active(0x59000, 0x5A000), inactive(0x59200)};
  TileCode other;
  EXPECT_EQ(failure(emit_host_phases(other, symbols, both)),
            invalid_error("missing runtime symbol velmora_static_repeat_call"));
  EXPECT_TRUE(other.words.empty());
}

TEST(EmitHostPhases, AnActiveRunNeedsTheRunTableOfItsFirstPhase) {
  TileCode code;
  code.instruction(0xAAAAAAAA);
  const std::vector<HostPhase> phases{inactive(0x58000), active(0x59000, std::nullopt)};
  EXPECT_EQ(failure(emit_host_phases(code, example_symbols(), phases)),
            invalid_error("active host phase has no run table"));
  EXPECT_TRUE(words_equal(code.words, {0xAAAAAAAA}));
}

TEST(EmitHostPhases, LargeValuesLoadInThreeWords) {
  TileCode code;
  const std::vector<HostPhase> phases{active(0xFFFFFFFC, 0x12345678)};
  ASSERT_TRUE(emit_host_phases(code, example_symbols(), phases));
  EXPECT_TRUE(words_equal(code.words, {0x19200001, 0x19312345, 0x4233A00C, 0x22330678, 0x194FFFFF,
                                       0x4244A00C, 0x22440FFC, 0x18914002}));
}

TEST(EmitCycleSample, LoadsTheAddressAndCallsTheSampleRoutine) {
  TileCode code;
  ASSERT_TRUE(emit_cycle_sample(code, example_symbols(), 0x7F010));
  EXPECT_TRUE(words_equal(code.words, {0x1927F010, 0x18A14004}));
  TileCode large;
  ASSERT_TRUE(emit_cycle_sample(large, example_symbols(), 0x100000));
  EXPECT_TRUE(words_equal(large.words, {0x19200100, 0x4222A00C, 0x22220000, 0x18A14004}));
}

TEST(EmitCycleSample, FailsWithoutARoutineItCanCall) {
  SymbolTable symbols = example_symbols();
  symbols["velmora_static_sample_cycle"] = 0x50012;
  TileCode code;
  EXPECT_EQ(failure(emit_cycle_sample(code, symbols, 0x7F010)), schedule_error("call operand"));
  symbols.erase("velmora_static_sample_cycle");
  EXPECT_EQ(failure(emit_cycle_sample(code, symbols, 0x7F010)),
            invalid_error("missing runtime symbol velmora_static_sample_cycle"));
  EXPECT_TRUE(code.words.empty());
}

}  // namespace
}  // namespace orlim::codegen
