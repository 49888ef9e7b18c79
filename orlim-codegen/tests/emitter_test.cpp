#include "orlim/codegen/emitter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "code_size.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

using testing::ActiveExample;
using testing::example_program;
using testing::example_symbols;
using testing::failure;
using testing::invalid_error;
using testing::kInactive;
using testing::placed;
using testing::row;
using testing::schedule_error;
using testing::words_equal;
using testing::words_of;

using Words = std::vector<std::uint32_t>;

CodegenOptions at(std::uint32_t code_address, std::uint32_t invocations = 1) {
  return CodegenOptions{.code_address = code_address, .invocations = invocations};
}

const Words kExample1 = {0x41800003, 0x18A18000, 0x19270000, 0x19371000, 0x19472000,
                         0x19500040, 0x18A14400, 0x19050004, 0x43000000};

const Words kExample2 = {0x22BBFFF8, 0x19000002, 0x4FB0F000,                          // prologue
                         0x41800003, 0x18A18000,                                      // exchange
                         0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400,  // gemm
                         0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014810,              // count down
                         0x1905200C, 0x43000000,                                      // loop
                         0x22BB0008,                                                  // exit
                         0x19050004, 0x43000000};                                     // complete

const Words kExample3 = {
    0x19200001, 0x19358000, 0x18914003,              // initialize: one inactive run
    0x22BBFFF8, 0x19000003, 0x4FB0F000,              // prologue
    0x43F080A7, 0x43F080A4, 0x19800001, 0x438080A6,  // exchange set-up (invocation start)
    0x1927F010, 0x18A14004,                          // initial sample
    0x1927F000, 0x18A14004,                          // before sample
    0x41800003, 0x18714000, 0x18A18000,              // exchange step with its barrier
    0x1927F008, 0x18A14004,                          // after sample
    0x19270000, 0x19371000, 0x19400040, 0x18A14400,  // gemm
    0x1927F018, 0x18A14004,                          // final sample
    0x19200001, 0x1935C000, 0x1945B000, 0x18914002,  // outputs: one active run
    0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014823,  // count down, exit branch to 0x5208C
    0x19052018, 0x43000000,                          // back to the invocation start
    0x22BB0008,                                      // exit target
    0x19050004, 0x43000000};                         // complete

GeneratedProgram emitted(const TileProgram& program, const SymbolTable& symbols,
                         const HostProgram& host, const CodegenOptions& options) {
  auto result = emit(program, symbols, host, options);
  EXPECT_TRUE(result) << to_string(result.error());
  return result ? std::move(*result) : GeneratedProgram{};
}

TEST(Emit, Example1IsNineWordsAndOnePlacedRow) {
  const GeneratedProgram generated = emitted(example_program(), example_symbols(), {}, at(0x52000));
  EXPECT_EQ(generated.bytes,
            (std::vector<std::uint8_t>{0x03, 0x00, 0x80, 0x41, 0x00, 0x80, 0xA1, 0x18, 0x00,
                                       0x00, 0x27, 0x19, 0x00, 0x10, 0x37, 0x19, 0x00, 0x20,
                                       0x47, 0x19, 0x40, 0x00, 0x50, 0x19, 0x00, 0x44, 0xA1,
                                       0x18, 0x04, 0x00, 0x05, 0x19, 0x00, 0x00, 0x00, 0x43}));
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1));
  EXPECT_EQ(generated.exchange_rows, std::vector<PlacedExchangeRow>{placed(0x60000, kInactive)});
}

TEST(Emit, Example2RepeatsTheBodyTwice) {
  const GeneratedProgram generated =
      emitted(example_program(), example_symbols(), {}, at(0x52000, 2));
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample2));
  EXPECT_EQ(generated.exchange_rows, std::vector<PlacedExchangeRow>{placed(0x60000, kInactive)});
}

TEST(Emit, Example3ActiveExchangeWithHostPhasesAndSamples) {
  const ActiveExample example;
  const GeneratedProgram generated =
      emitted(example.program, example_symbols(), example.host, example.options);
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample3));
  EXPECT_EQ(generated.exchange_rows, std::vector<PlacedExchangeRow>{placed(0x60000, 0)});
}

// With one invocation and no host phases the code address enters no word.
TEST(Emit, OneInvocationIgnoresTheCodeAddress) {
  for (const std::uint32_t code_address : {0U, 0x52002U, 0x200000U, 0xFFFFFFFCU}) {
    const GeneratedProgram generated =
        emitted(example_program(), example_symbols(), {}, at(code_address));
    EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1)) << code_address;
  }
}

TEST(Emit, ProgramWithoutStepsOnlyJumpsToTheCompletionRoutine) {
  const GeneratedProgram generated = emitted({}, example_symbols(), {}, {});
  EXPECT_TRUE(words_equal(words_of(generated.bytes), {0x19050004, 0x43000000}));
  EXPECT_TRUE(generated.exchange_rows.empty());
}

TEST(Emit, InactiveExchangesNeedNoBarrier) {
  SymbolTable symbols = example_symbols();
  symbols.erase("velmora_static_worker_barrier");
  const GeneratedProgram generated = emitted(example_program(), symbols, {}, at(0x52000));
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1));
}

TEST(Emit, ACompletionRoutineAboveTheSetImmediateRangeTakesFourWords) {
  SymbolTable symbols = example_symbols();
  symbols["velmora_static_complete"] = 0x12345678;
  const GeneratedProgram generated = emitted({}, symbols, {}, {});
  EXPECT_TRUE(
      words_equal(words_of(generated.bytes), {0x19012345, 0x4200A00C, 0x22000678, 0x43000000}));
}

struct Rejection {
  std::string name;
  TileProgram program;
  SymbolTable symbols;
  HostProgram host;
  CodegenOptions options;
  CodegenError error;
};

std::vector<Rejection> rejections() {
  const auto without = [](std::string_view name) {
    SymbolTable symbols = example_symbols();
    symbols.erase(symbols.find(name));
    return symbols;
  };
  const auto with = [](std::string_view name, std::uint32_t address) {
    SymbolTable symbols = example_symbols();
    symbols.insert_or_assign(std::string(name), address);
    return symbols;
  };
  const TileProgram malformed{.tile = 0, .steps = {ExchangeStep{.address = 3, .row = {}}}};
  TileProgram far_row = example_program();
  std::get<ExchangeStep>(far_row.steps[0].variant).address = 0x200000;
  TileProgram last_row = example_program();
  std::get<ExchangeStep>(last_row.steps[0].variant).address = 0xFFFFFFFC;
  TileProgram active = example_program();
  std::get<ExchangeStep>(active.steps[0].variant).row = row(0);
  const HostProgram one_inactive{.initialize = {HostPhase{.address = 0x58000, .active = false}}};
  const HostProgram no_run_table{.outputs = {HostPhase{.address = 0x5B000, .active = true}}};
  const std::vector<TileStep> many_steps(10'000, example_program().steps[1]);
  return {
      {"ZeroInvocationsBeforeValidation",
       malformed,
       {},
       {},
       at(0, 0),
       invalid_error("invocation count must be nonzero")},
      {"MalformedStepBeforeAnyLookup",
       malformed,
       {},
       {},
       {},
       invalid_error("exchange row address is not word aligned")},
      {"MissingCompletionRoutine",
       example_program(),
       {},
       {},
       at(0x52000),
       invalid_error("missing runtime symbol velmora_static_complete")},
      {"MissingBarrierForAnActiveExchange",
       active,
       without("velmora_static_worker_barrier"),
       {},
       {},
       invalid_error("missing runtime symbol velmora_static_worker_barrier")},
      {"MissingKernel",
       example_program(),
       without("gemm"),
       {},
       {},
       invalid_error("tile 7 references missing kernel symbol gemm")},
      {"ActiveHostPhaseWithoutRunTable",
       {},
       example_symbols(),
       no_run_table,
       {},
       invalid_error("active host phase has no run table")},
      {"InvocationStartPastTheLastAddress",
       {},
       example_symbols(),
       one_inactive,
       at(0xFFFFFFFC),
       invalid_error("generated code address overflow")},
      {"MisalignedCodeAddressWithALoop",
       example_program(),
       example_symbols(),
       {},
       at(0x52002, 2),
       schedule_error("brz operand")},
      {"ExitTargetPastTwoMebibytes",
       example_program(),
       example_symbols(),
       {},
       at(0x200000, 2),
       schedule_error("brz operand")},
      {"LoopNearTheLastAddress",
       example_program(),
       example_symbols(),
       {},
       at(0xFFFFFFF0, 2),
       invalid_error("generated code address overflow")},
      {"RowPastTwoMebibytes", far_row, example_symbols(), {}, {}, schedule_error("call operand")},
      {"RowAtTheLastWord", last_row, example_symbols(), {}, {}, schedule_error("call operand")},
      {"MisalignedBarrier",
       active,
       with("velmora_static_worker_barrier", 0x50002),
       {},
       {},
       schedule_error("call operand")},
      {"KernelPastTwoMebibytes",
       example_program(),
       with("gemm", 0xFFFFFFFC),
       {},
       {},
       schedule_error("call operand")},
      {"SampleRoutineMissingForTheFinalSample",
       example_program(),
       without("velmora_static_sample_cycle"),
       {},
       CodegenOptions{.final_profile_address = 0x7F018},
       invalid_error("missing runtime symbol velmora_static_sample_cycle")},
      {"FailureAfterManyStepsReturnsOnlyTheError",
       {.tile = 1, .steps = many_steps},
       example_symbols(),
       no_run_table,
       {},
       invalid_error("active host phase has no run table")},
  };
}

class EmitRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(EmitRejection, ReturnsTheFirstError) {
  const Rejection& c = GetParam();
  EXPECT_EQ(failure(emit(c.program, c.symbols, c.host, c.options)), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmitRejection, ::testing::ValuesIn(rejections()),
                         [](const auto& test) { return test.param.name; });

TEST(Emit, OneInvocationAcceptsCodeAddressesTheLoopCannotReach) {
  for (const std::uint32_t code_address : {0x52002U, 0x200000U}) {
    EXPECT_TRUE(emit(example_program(), example_symbols(), {}, at(code_address)));
  }
  EXPECT_TRUE(emit({}, example_symbols(), {}, at(0xFFFFFFFC)));
}

// Filling example 3's table one name at a time reveals the order of the lookups.
TEST(Emit, LooksNamesUpInLayoutOrder) {
  const ActiveExample example;
  const SymbolTable all = example_symbols();
  const std::vector<std::pair<std::string, std::string>> missing_in_order{
      {"velmora_static_complete", "missing runtime symbol velmora_static_complete"},
      {"velmora_static_repeat_call", "missing runtime symbol velmora_static_repeat_call"},
      {"velmora_static_sample_cycle", "missing runtime symbol velmora_static_sample_cycle"},
      {"velmora_static_worker_barrier", "missing runtime symbol velmora_static_worker_barrier"},
      {"gemm", "tile 3 references missing kernel symbol gemm"},
      {"velmora_static_host_run", "missing runtime symbol velmora_static_host_run"},
  };
  SymbolTable symbols;
  for (const auto& [name, message] : missing_in_order) {
    EXPECT_EQ(failure(emit(example.program, symbols, example.host, example.options)),
              invalid_error(message));
    symbols.insert(*all.find(name));
  }
  EXPECT_TRUE(emit(example.program, symbols, example.host, example.options));
}

// emit reserves its buffer once, from the step records alone: every load
// counted at three words, every exchange as active and the two jumps through
// register 0 at four words each. So it never grows, and holds at most three
// times the words of the code.
TEST(EmitBuffer, TheReservationHoldsTheCode) {
  const ActiveExample example;
  const HostProgram alternating{
      .initialize = {},
      .inputs = {HostPhase{.address = 0x123456, .active = true, .run_table = 0xFFFFFFF0},
                 HostPhase{.address = 0x58000, .active = false},
                 HostPhase{.address = 0x123456, .active = true, .run_table = 0xFFFFFFF0},
                 HostPhase{.address = 0x58000, .active = false}},
      .outputs = {}};
  ComputeStep large = std::get<ComputeStep>(example_program().steps[1].variant);
  large.output_address = 0xFFFFFFF0;
  large.input_addresses = {0x100000, 0x200000};
  large.arguments = {0xFFFFFFFF};
  large.profile = {.before = 0x100000, .after = 0x100004};
  const TileProgram large_values{.tile = 1, .steps = {large, large}};
  const CodegenOptions everything{.code_address = 0x52000,
                                  .invocations = 0x100000,
                                  .initial_profile_address = 0x100000,
                                  .final_profile_address = 0x100000};
  SymbolTable far_completion = example_symbols();
  far_completion["velmora_static_complete"] = 0xFFFFFFF0;
  struct Case {
    TileProgram program;
    HostProgram host;
    CodegenOptions options;
    SymbolTable symbols;
  };
  const std::vector<Case> cases{
      {{}, {}, {}, example_symbols()},
      {example_program(), {}, at(0x52000), example_symbols()},
      {example_program(), {}, at(0x52000, 2), example_symbols()},
      {example.program, example.host, example.options, example_symbols()},
      {example.program, alternating, everything, far_completion},
      {large_values, alternating, everything, far_completion},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::size_t words = emitted(c.program, c.symbols, c.host, c.options).bytes.size() / 4;
    const auto reserved = detail::reserved_code_words(c.program, c.host, c.options);
    ASSERT_TRUE(reserved) << i;
    EXPECT_LE(words, *reserved) << i;
    EXPECT_LE(*reserved, 3 * words) << i;
  }
}

TEST(EmitBuffer, ARunOfManyPhasesReservesTheWordsOfOneRun) {
  const HostPhase active{.address = 0x5B000, .active = true, .run_table = 0x5C000};
  const HostPhase inactive{.address = 0x58000, .active = false};
  const HostProgram host{.initialize = std::vector<HostPhase>(100'000, inactive),
                         .inputs = std::vector<HostPhase>(100'000, active),
                         .outputs = std::vector<HostPhase>(100'000, inactive)};
  EXPECT_EQ(detail::reserved_code_words({}, host, {}), 14U);
  const GeneratedProgram generated = emitted({}, example_symbols(), host, {});
  EXPECT_TRUE(words_equal(words_of(generated.bytes),
                          {0x192186A0, 0x19358000, 0x18914003,              // initialize
                           0x192186A0, 0x1935C000, 0x1945B000, 0x18914002,  // inputs
                           0x192186A0, 0x19358000, 0x18914003,              // outputs
                           0x19050004, 0x43000000}));
}

TEST(EmitBuffer, ReservesNothingForAnInvalidProgram) {
  const TileProgram malformed{.tile = 0, .steps = {ExchangeStep{.address = 3, .row = {}}}};
  EXPECT_EQ(failure(detail::reserved_code_words(malformed, {}, {})),
            invalid_error("exchange row address is not word aligned"));
}

TEST(ActiveExchange, ExchangeStepsAreActiveUnlessTheirRowOpensWithTheInactiveWord) {
  EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = {}}));
  EXPECT_FALSE(active_exchange(ExchangeStep{.address = 0, .row = row(kInactive)}));
  for (const std::uint32_t first : {0U, 0x40C00001U, 0xC0400000U, 0xFFFFFFFFU}) {
    EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = row(first)})) << first;
  }
  EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = {0, kInactive}}));
  EXPECT_FALSE(active_exchange(example_program().steps[1]));
}

}  // namespace
}  // namespace orlim::codegen
