/*
 * Checks emit against the examples' exact code words and placed rows, and against a table of
 * inputs whose first reported error is fixed, which pins the order in which emit validates steps,
 * looks up names and encodes operands. Expected words come either from literal tables or, for long
 * programs, from long_program_words, which rebuilds the layout from a shape. The helpers at and
 * emitted keep the option and error plumbing out of the tests. Further tests bound the result
 * buffer's spare capacity, fix which exchange rows count as active, and check that moving a
 * GeneratedProgram empties its source.
 */
#include "orlim/codegen/emitter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "move_checks.hpp"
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

// Invocations default to 1, which with no host phases keeps the code address out of every word.
CodegenOptions at(std::uint32_t code_address, std::uint32_t invocations = 1) {
  return CodegenOptions{.code_address = code_address, .invocations = invocations};
}

// The same sequence that emitted_instructions_test decodes instruction by instruction.
const Words kExample1 = {0x41800003, 0x18A18000, 0x19270000, 0x19371000, 0x19472000,
                         0x19500040, 0x18A14400, 0x19050004, 0x43000000};

// The count-down's branch 0x13014810 carries its target in words: the exit instruction is the
// seventeenth word from 0x52000, 0x52040, and 0x52040 / 4 = 0x14810.
const Words kExample2 = {0x22BBFFF8, 0x19000002, 0x4FB0F000,                          // prologue
                         0x41800003, 0x18A18000,                                      // exchange
                         0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400,  // gemm
                         0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014810,              // count down
                         0x1905200C, 0x43000000,                                      // loop
                         0x22BB0008,                                                  // exit
                         0x19050004, 0x43000000};                                     // complete

// The loop-back word 0x19052018 lands on the set-up at word 6, past the initialize run and the
// prologue, so initialize stays outside the loop; each host run passes its phase count, 1 here, in
// its first word.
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

// On failure the expectation is recorded and an empty GeneratedProgram returned, so the caller's
// own checks still run and fail against it; gtest evaluates the streamed message, and with it
// result.error(), only when the expectation fails.
GeneratedProgram emitted(const TileProgram& program, const SymbolTable& symbols,
                         const HostProgram& host, const CodegenOptions& options) {
  auto result = emit(program, symbols, host, options);
  EXPECT_TRUE(result) << to_string(result.error());
  return result ? std::move(*result) : GeneratedProgram{};
}

TEST(Emit, Example1IsNineWordsAndOnePlacedRow) {
  const GeneratedProgram generated = emitted(example_program(), example_symbols(), {}, at(0x52000));
  // The raw bytes are checked as well as the words they read back as, so the byte order within
  // each word is pinned too.
  EXPECT_EQ(generated.bytes,
            (std::vector<std::uint8_t>{0x03, 0x00, 0x80, 0x41, 0x00, 0x80, 0xA1, 0x18, 0x00,
                                       0x00, 0x27, 0x19, 0x00, 0x10, 0x37, 0x19, 0x00, 0x20,
                                       0x47, 0x19, 0x40, 0x00, 0x50, 0x19, 0x00, 0x44, 0xA1,
                                       0x18, 0x04, 0x00, 0x05, 0x19, 0x00, 0x00, 0x00, 0x43}));
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1));
  // One placed row for the single exchange step; its second argument follows the row's activity,
  // kInactive here and 0 for example 3's active step.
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
  // 0x52002 and 0x200000 are rejected once a loop needs them, yet pass here because no loop or
  // host run puts the code address into a word.
  for (const std::uint32_t code_address : {0U, 0x52002U, 0x200000U, 0xFFFFFFFCU}) {
    const GeneratedProgram generated =
        emitted(example_program(), example_symbols(), {}, at(code_address));
    EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1)) << code_address;
  }
}

// Even a program with no steps and default options ends in the completion jump, so that routine's
// symbol is needed whatever the steps.
TEST(Emit, ProgramWithoutStepsOnlyJumpsToTheCompletionRoutine) {
  const GeneratedProgram generated = emitted({}, example_symbols(), {}, {});
  EXPECT_TRUE(words_equal(words_of(generated.bytes), {0x19050004, 0x43000000}));
  EXPECT_TRUE(generated.exchange_rows.empty());
}

// Inactive exchange steps emit no barrier call, so removing the barrier symbol changes nothing;
// example 3's active step adds the call 0x18714000 ahead of its row call.
TEST(Emit, InactiveExchangesNeedNoBarrier) {
  SymbolTable symbols = example_symbols();
  symbols.erase("velmora_static_worker_barrier");
  const GeneratedProgram generated = emitted(example_program(), symbols, {}, at(0x52000));
  EXPECT_TRUE(words_equal(words_of(generated.bytes), kExample1));
}

// 0x12345678 does not fit one set-immediate word, so it is split into 0x12345 in the first word
// and 0x678 in the third before the branch, while an address inside the range takes two words.
TEST(Emit, ACompletionRoutineAboveTheSetImmediateRangeTakesFourWords) {
  SymbolTable symbols = example_symbols();
  symbols["velmora_static_complete"] = 0x12345678;
  const GeneratedProgram generated = emitted({}, symbols, {}, {});
  EXPECT_TRUE(
      words_equal(words_of(generated.bytes), {0x19012345, 0x4200A00C, 0x22000678, 0x43000000}));
}

// One rejection case: emit's four inputs and the first error it must report for them; name also
// becomes the test's name.
struct Rejection {
  std::string name;
  TileProgram program;
  SymbolTable symbols;
  HostProgram host;
  CodegenOptions options;
  CodegenError error;
};

std::vector<Rejection> rejections() {
  // Copies the example table without one name.
  const auto without = [](std::string_view name) {
    SymbolTable symbols = example_symbols();
    symbols.erase(symbols.find(name));
    return symbols;
  };
  // Copies the example table with one name added, or moved to the given address.
  const auto with = [](std::string_view name, std::uint32_t address) {
    SymbolTable symbols = example_symbols();
    symbols.insert_or_assign(std::string(name), address);
    return symbols;
  };
  // Row address 3 is not a multiple of four, a step error caught before any lookup.
  const TileProgram malformed{.tile = 0, .steps = {ExchangeStep{.address = 3, .row = {}}}};
  TileProgram far_row = example_program();
  // 0x200000 is past the reach of a call operand; 0xFFFFFFFC below fails the same way.
  std::get<ExchangeStep>(far_row.steps[0].variant).address = 0x200000;
  TileProgram last_row = example_program();
  std::get<ExchangeStep>(last_row.steps[0].variant).address = 0xFFFFFFFC;
  TileProgram active = example_program();
  // A row that opens with 0 rather than kInactive makes the step active, so it needs the worker
  // barrier.
  std::get<ExchangeStep>(active.steps[0].variant).row = row(0);
  const HostProgram one_inactive{.initialize = {HostPhase{.address = 0x58000, .active = false}}};
  // An active phase with no run_table set, rejected whatever the program.
  const HostProgram no_run_table{.outputs = {HostPhase{.address = 0x5B000, .active = true}}};
  // Ten thousand gemm steps, so that the host-phase error of the last case arrives after much code
  // has been written.
  const std::vector<TileStep> many_steps(10'000, example_program().steps[1]);
  const TileStep gemm = example_program().steps[1];
  const TileStep active_exchange = active.steps[0];
  const TileStep misaligned_row = malformed.steps[0];
  // An empty kernel name is a malformed step, caught in validation before any lookup.
  const TileStep no_symbol = ComputeStep{.symbol = "", .output_address = 0};
  TileStep sampled_active = active_exchange;
  // Gives the active step a before-sample, so it needs both the sample routine and the barrier.
  std::get<ExchangeStep>(sampled_active.variant).profile.before = 0x7F000;
  const auto steps = [](std::vector<TileStep> list) {
    // Tile 7, the tile number that kernel errors quote.
    return TileProgram{.tile = 7, .steps = std::move(list)};
  };
  // The malformed step follows a thousand good ones, so validation has to scan the whole program
  // before emitting anything.
  std::vector<TileStep> malformed_late(1'000, gemm);
  malformed_late.push_back(misaligned_row);
  const auto without_all = [&](std::initializer_list<std::string_view> names) {
    SymbolTable symbols = example_symbols();
    for (const std::string_view name : names) symbols.erase(symbols.find(name));
    return symbols;
  };
  // Order these cases pin: zero invocations, then any malformed step, then name lookups; the
  // barrier's presence is checked for every active step before any step is written, while its call
  // operand, like every operand, is encoded only when its own step is placed.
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
      // A malformed step anywhere comes before every error of emission, and
      // the worker barrier before every error of a step.
      {"MalformedStepAfterAMissingCompletionRoutine",
       steps({gemm, misaligned_row}),
       {},
       {},
       {},
       invalid_error("exchange row address is not word aligned")},
      {"MalformedStepAfterAMissingInitialSampleRoutine",
       steps({gemm, no_symbol}),
       without("velmora_static_sample_cycle"),
       {},
       CodegenOptions{.initial_profile_address = 0x7F010},
       invalid_error("compute symbol is empty")},
      {"MalformedStepAfterAMissingKernel",
       steps({gemm, gemm, misaligned_row}),
       without("gemm"),
       {},
       {},
       invalid_error("exchange row address is not word aligned")},
      {"MalformedStepAfterAMissingBarrier",
       steps({active_exchange, no_symbol}),
       without("velmora_static_worker_barrier"),
       {},
       {},
       invalid_error("compute symbol is empty")},
      {"MalformedStepAfterAThousandSteps",
       steps(malformed_late),
       example_symbols(),
       {},
       {},
       invalid_error("exchange row address is not word aligned")},
      {"MissingBarrierBeforeAnEarlierMissingKernel",
       steps({gemm, gemm, active_exchange}),
       without_all({"gemm", "velmora_static_worker_barrier"}),
       {},
       {},
       invalid_error("missing runtime symbol velmora_static_worker_barrier")},
      {"MissingBarrierBeforeTheSampleOfItsStep",
       steps({sampled_active}),
       without_all({"velmora_static_sample_cycle", "velmora_static_worker_barrier"}),
       {},
       {},
       invalid_error("missing runtime symbol velmora_static_worker_barrier")},
      {"MissingKernelBeforeALaterMisalignedBarrierCall",
       steps({gemm, active_exchange}),
       [&] {
         // Gemm is missing and the barrier is present but misaligned: the first step's missing
         // kernel is reported, so the barrier's address is encoded only when the second step is
         // written.
         SymbolTable symbols = without("gemm");
         symbols["velmora_static_worker_barrier"] = 0x50002;
         return symbols;
       }(),
       {},
       {},
       invalid_error("tile 7 references missing kernel symbol gemm")},
      {"MissingInitialSampleRoutineBeforeAMissingBarrier",
       steps({active_exchange}),
       without_all({"velmora_static_sample_cycle", "velmora_static_worker_barrier"}),
       {},
       CodegenOptions{.initial_profile_address = 0x7F010},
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

// failure takes the error out of emit's result, so only the first error is compared.
TEST_P(EmitRejection, ReturnsTheFirstError) {
  const Rejection& c = GetParam();
  EXPECT_EQ(failure(emit(c.program, c.symbols, c.host, c.options)), c.error);
}

// The generator turns each case's name into the test name, so names must stay unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EmitRejection, ::testing::ValuesIn(rejections()),
                         [](const auto& test) { return test.param.name; });

// Without a loop, the misaligned and 2 MiB addresses never reach a brz or loop-back word, and an
// empty program at the last word has no host run whose invocation start could overflow.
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
  // Starting from an empty table, each round expects the next name's error and then adds that
  // name, so a lookup made out of this order would report a different name first; once all six are
  // added, emit must succeed.
  SymbolTable symbols;
  for (const auto& [name, message] : missing_in_order) {
    EXPECT_EQ(failure(emit(example.program, symbols, example.host, example.options)),
              invalid_error(message));
    // insert keeps an existing entry; the name must be present in the example table.
    symbols.insert(*all.find(name));
  }
  EXPECT_TRUE(emit(example.program, symbols, example.host, example.options));
}

// Long programs: the exchange set-up goes ahead of the initial sample and the
// steps when the first active exchange step is met, however late, and the
// loop's exit branch finds its place across the blocks in which the words
// are written. `inactive` steps at 0x60000 surround one active step at
// `active_at` (none when it is past the end).
struct LongProgram {
  std::size_t steps = 0;
  std::size_t active_at = 0;
  std::uint32_t invocations = 1;
};

Words long_program_words(const LongProgram& shape) {
  // An active_at equal to or past steps means no step is active.
  const bool any_active = shape.active_at < shape.steps;
  Words words;
  // 0x19000000 + invocations puts the count in the set-immediate word for register 0, for example
  // 0x19000002 for two.
  if (shape.invocations > 1) words = {0x22BBFFF8, 0x19000000 + shape.invocations, 0x4FB0F000};
  // The four set-up words come first whenever any step is active, wherever that step sits.
  if (any_active) words.insert(words.end(), {0x43F080A7, 0x43F080A4, 0x19800001, 0x438080A6});
  // The options always ask for an initial sample at 0x7F010, placed after the set-up.
  words.insert(words.end(), {0x1927F010, 0x18A14004});  // initial sample
  for (std::size_t i = 0; i < shape.steps; ++i) {
    if (i == shape.active_at) {
      // The active step carries the barrier call between the exchange word and the row call.
      words.insert(words.end(), {0x41800003, 0x18714000, 0x18A18000});
    } else {
      words.insert(words.end(), {0x41800003, 0x18A18000});
    }
  }
  if (shape.invocations > 1) {
    // words holds everything before the count-down, and the exit instruction follows six more
    // words: three count-down words, the brz and the two loop-back words. For 5,000 steps with one
    // active at 4,000: 3 + 4 + 2 + 4,999 * 2 + 3 = 10,010 words, exit at 0x52000 + 4 * 10,016 =
    // 0x5BC80, brz word 0x13016F20.
    const auto exit_target = static_cast<std::uint32_t>(0x52000 + 4 * (words.size() + 6));
    // 0x1905200C loops back to 0x5200C, right after the prologue, since these programs have no
    // initialize phases, so the set-up and the initial sample repeat with each invocation.
    words.insert(words.end(), {0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13000000 + exit_target / 4,
                               0x1905200C, 0x43000000, 0x22BB0008});
  }
  words.insert(words.end(), {0x19050004, 0x43000000});
  return words;
}

TEST(EmitLongPrograms, SetUpAndExitBranchInPlace) {
  // The active step sits first, last, nowhere (active_at equal to steps), last in a short program,
  // and late in a looping program.
  const std::vector<LongProgram> shapes{
      {.steps = 3'000, .active_at = 0},
      {.steps = 3'000, .active_at = 2'999},
      {.steps = 3'000, .active_at = 3'000},
      {.steps = 300, .active_at = 299},
      {.steps = 5'000, .active_at = 4'000, .invocations = 2},
  };
  for (const LongProgram& shape : shapes) {
    TileProgram program{.tile = 1, .steps = {}};
    for (std::size_t i = 0; i < shape.steps; ++i) {
      program.steps.push_back(
          ExchangeStep{.address = 0x60000, .row = row(i == shape.active_at ? 0 : kInactive)});
    }
    const CodegenOptions options{.code_address = 0x52000,
                                 .invocations = shape.invocations,
                                 .initial_profile_address = 0x7F010};
    const GeneratedProgram generated = emitted(program, example_symbols(), {}, options);
    EXPECT_TRUE(words_equal(words_of(generated.bytes), long_program_words(shape)))
        << shape.steps << " steps, active at " << shape.active_at;
    // One placed row per exchange step, active or not.
    EXPECT_EQ(generated.exchange_rows.size(), shape.steps);
  }
}

// emit reserves room for the code after its first 256 steps, at their rate
// but never past six words a step (three times the shortest step), and grows
// geometrically past that; so the result's bytes hold at most three times its
// code, however dense or sparse the steps that follow the first 256.
TEST(EmitBuffer, HoldsAtMostThreeTimesTheCode) {
  const ActiveExample example;
  // Neighbouring phases differ in kind, address and run table, with large values for the active
  // ones.
  const HostProgram alternating{
      .initialize = {},
      .inputs = {HostPhase{.address = 0x123456, .active = true, .run_table = 0xFFFFFFF0},
                 HostPhase{.address = 0x58000, .active = false},
                 HostPhase{.address = 0x123456, .active = true, .run_table = 0xFFFFFFF0},
                 HostPhase{.address = 0x58000, .active = false}},
      .outputs = {}};
  // A gemm step given large addresses and arguments and both a before and an after sample.
  ComputeStep large = std::get<ComputeStep>(example_program().steps[1].variant);
  large.output_address = 0xFFFFFFF0;
  large.input_addresses = {0x100000, 0x200000};
  large.arguments = {0xFFFFFFFF, 0x100000, 0x100000, 0x100000, 0x100000};
  large.profile = {.before = 0x100000, .after = 0x100004};
  const TileStep short_step = example_program().steps[0];
  const auto repeated = [](std::initializer_list<std::pair<std::size_t, TileStep>> runs) {
    TileProgram program{.tile = 1, .steps = {}};
    for (const auto& [count, step] : runs) program.steps.insert(program.steps.end(), count, step);
    return program;
  };
  const TileProgram large_values = repeated({{2, large}});
  // A loop of 0x100000 invocations with both samples, to go with the far completion routine.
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
  // The last three cases put 5,000 large steps after 256 short ones, 20,000 short steps after 256
  // large ones, and 20,000 uniform steps, probing the estimate made from the first 256.
  const std::vector<Case> cases{
      {{}, {}, {}, example_symbols()},
      {example_program(), {}, at(0x52000), example_symbols()},
      {example_program(), {}, at(0x52000, 2), example_symbols()},
      {example.program, example.host, example.options, example_symbols()},
      {example.program, alternating, everything, far_completion},
      {large_values, alternating, everything, far_completion},
      {repeated({{256, short_step}, {5'000, large}}), {}, {}, example_symbols()},
      {repeated({{256, large}, {20'000, short_step}}), {}, {}, example_symbols()},
      {repeated({{20'000, example_program().steps[1]}}), {}, {}, example_symbols()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const GeneratedProgram generated = emitted(c.program, c.symbols, c.host, c.options);
    EXPECT_FALSE(generated.bytes.empty()) << i;
    // Capacity is compared, not size, so reserving far more than the code uses fails the test.
    EXPECT_LE(generated.bytes.capacity(), 3 * generated.bytes.size()) << i;
  }
}

TEST(EmitBuffer, ARunOfManyPhasesTakesTheWordsOfOneRun) {
  const HostPhase active{.address = 0x5B000, .active = true, .run_table = 0x5C000};
  const HostPhase inactive{.address = 0x58000, .active = false};
  // Each group of 100,000 identical phases becomes one run, whose count 100,000 = 0x186A0 sits in
  // its first word, 0x192186A0.
  const HostProgram host{.initialize = std::vector<HostPhase>(100'000, inactive),
                         .inputs = std::vector<HostPhase>(100'000, active),
                         .outputs = std::vector<HostPhase>(100'000, inactive)};
  const GeneratedProgram generated = emitted({}, example_symbols(), host, {});
  EXPECT_TRUE(words_equal(words_of(generated.bytes),
                          {0x192186A0, 0x19358000, 0x18914003,              // initialize
                           0x192186A0, 0x1935C000, 0x1945B000, 0x18914002,  // inputs
                           0x192186A0, 0x19358000, 0x18914003,              // outputs
                           0x19050004, 0x43000000}));
  // The bound holds even though the phase lists are far longer than the code.
  EXPECT_LE(generated.bytes.capacity(), 3 * generated.bytes.size());
}

// Only the row's first word decides: an empty row counts as active, kInactive first makes it
// inactive, kInactive in second place does not, and a compute step is never an active exchange.
TEST(ActiveExchange, ExchangeStepsAreActiveUnlessTheirRowOpensWithTheInactiveWord) {
  EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = {}}));
  EXPECT_FALSE(active_exchange(ExchangeStep{.address = 0, .row = row(kInactive)}));
  for (const std::uint32_t first : {0U, 0x40C00001U, 0xC0400000U, 0xFFFFFFFFU}) {
    EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = row(first)})) << first;
  }
  EXPECT_TRUE(active_exchange(ExchangeStep{.address = 0, .row = {0, kInactive}}));
  EXPECT_FALSE(active_exchange(example_program().steps[1]));
}

// The result is an aggregate of two vectors, whose moves it takes.
TEST(GeneratedProgramMoves, LeaveTheSourceEmpty) {
  // The factory builds a nonempty example-1 result and the second lambda copies it, so the helper
  // has both a source to move from and a copy of what it held.
  orlim::testing::expect_moves_leave_source_empty(
      [] { return emitted(example_program(), example_symbols(), {}, at(0x52000)); },
      [](const GeneratedProgram& generated) { return generated; },
      orlim::testing::SelfMove::LeavesValid);
}

}  // namespace
}  // namespace orlim::codegen
