/*
 * Tests the code emitted for kernel calls, host phases and cycle samples, and the symbol lookup
 * these share. Each test emits into a fresh TileCode with the example symbol table and compares
 * the words exactly. The parameterized failure cases check both the error and the words left
 * behind before it. The lookup tests reuse one SymbolLookup across many names, to exercise its
 * memory of recent hits and its handling of misses.
 */
#include "orlim/codegen/call_sequences.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "symbol_lookup.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

using testing::example_symbols;
using testing::failure;
using testing::invalid_error;
using testing::schedule_error;
using testing::words_equal;

using Words = std::vector<std::uint32_t>;

// A gemm step with a fixed output address; only its inputs and arguments vary between tests.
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
  // This name is 5 bytes long, with a trailing NUL, so it is not the 4-byte gemm even though a
  // C-string reading would stop at the NUL.
  EXPECT_FALSE(symbol(symbols, std::string_view("gemm\0", 5)));  // names compare as bytes
}

// emit shares one lookup between all of its steps: past the names it
// remembers it must still find each name, and it must never remember a miss.
// The names k0 to k11. (Appending to a string rather than "k" + ..., which
// g++ 12 at -O3 misreads as an overlapping copy.)
std::string kernel_name(std::uint32_t index) {
  std::string name("k");
  name.append(std::to_string(index));
  return name;
}

TEST(SymbolLookup, FindsEveryNameWhateverItRemembers) {
  SymbolTable symbols = example_symbols();
  // Twelve kernels, more than the eight entries the lookup remembers, so every pass evicts names
  // and must find them in the table again.
  for (std::uint32_t i = 0; i < 12; ++i) symbols.emplace(kernel_name(i), 0x52000 + 4 * i);
  detail::SymbolLookup lookup(symbols);
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t i = 0; i < 12; ++i) {
      const std::string name = kernel_name(i);
      EXPECT_EQ(lookup.find(name), &symbols.at(name)) << pass << " " << i;
      // gemm is looked up after every kernel. It must resolve whether or not the ring still holds
      // it.
      EXPECT_EQ(lookup.find("gemm"), &symbols.at("gemm"));
    }
    // A prefix and an extension of real names both miss on every pass, which shows a miss never
    // becomes a remembered hit.
    EXPECT_EQ(lookup.find("k"), nullptr);
    EXPECT_EQ(lookup.find("k11x"), nullptr);
  }
  symbols.emplace("k", 4);  // the table changes between lookups only in this test
  // k missed three times before it was added, so finding it now holds only if no miss was cached.
  EXPECT_EQ(lookup.find("k"), &symbols.at("k"));
}

// A remembered name is compared in chunks: a name that differs from it in
// any one byte, at any length, must not be taken for it.
TEST(SymbolLookup, TellsNamesApartThatDifferInOneByte) {
  // Lengths 1 to 20 cover every path of the comparison: the byte loop (1 to 3 and 17 up), the
  // 4-byte ends (4 to 7) and the 8-byte ends (8 to 16).
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string name(length, 'a');
    const SymbolTable symbols{{name, 0x51000}};
    detail::SymbolLookup lookup(symbols);
    // This first find remembers the name, so each variant below is compared against it in chunks
    // before the table is searched.
    ASSERT_EQ(lookup.find(name), &symbols.at(name)) << length;
    for (std::size_t byte = 0; byte < length; ++byte) {
      std::string other = name;
      // Each byte lies in at least one end chunk. For length 12, byte 5 lies in both the first and
      // the last 8-byte chunk.
      other[byte] = 'b';
      EXPECT_EQ(lookup.find(other), nullptr) << length << " " << byte;
    }
    // The misses must not have displaced or altered the remembered entry.
    EXPECT_EQ(lookup.find(name), &symbols.at(name)) << length;
  }
}

TEST(EmitCompute, LoadsOutputInputsAndArgumentsThenCallsTheKernel) {
  TileCode code;
  // Five words: the output address, the two inputs, the argument, then the call.
  ASSERT_TRUE(emit_compute(code, 7, gemm({0x71000, 0x72000}, {0x40}), example_symbols()));
  EXPECT_TRUE(
      words_equal(code.words, {0x19270000, 0x19371000, 0x19472000, 0x19500040, 0x18A14400}));
}

TEST(EmitCompute, LoadsALargeArgumentInThreeWords) {
  TileCode code;
  // 0x123456 is too large for one word, so it loads in three, split at bit 12 into 0x123 and
  // 0x456. That makes six words in all.
  ASSERT_TRUE(emit_compute(code, 7, gemm({0x71000}, {0x123456}), example_symbols()));
  EXPECT_TRUE(words_equal(
      code.words, {0x19270000, 0x19371000, 0x19400123, 0x4244A00C, 0x22440456, 0x18A14400}));
}

TEST(EmitCompute, PassesArgumentsWithoutInputsFromRegisterThree) {
  TileCode code;
  // With no inputs, the arguments start at register three, right after the output's register two.
  ASSERT_TRUE(emit_compute(code, 7, gemm({}, {0x40, 0x41}), example_symbols()));
  EXPECT_TRUE(words_equal(code.words, {0x19270000, 0x19300040, 0x19400041, 0x18A14400}));
}

TEST(EmitCompute, SevenInputsUseRegistersTwoToNine) {
  TileCode code;
  // Seven values, the most validate_step allows, fill registers three to nine after the output in
  // register two.
  ASSERT_TRUE(
      emit_compute(code, 7, gemm(std::vector<std::uint32_t>(7, 0x71000), {}), example_symbols()));
  EXPECT_TRUE(words_equal(code.words, {0x19270000, 0x19371000, 0x19471000, 0x19571000, 0x19671000,
                                       0x19771000, 0x19871000, 0x19971000, 0x18A14400}));
}

// An active phase; pass nullopt for the case of a run that has no run table.
HostPhase active(std::uint32_t address, std::optional<std::uint32_t> run_table) {
  return {.address = address, .active = true, .run_table = run_table};
}

// Inactive phases carry no run table.
HostPhase inactive(std::uint32_t address) { return {.address = address, .active = false}; }

TEST(EmitHostPhases, CutsActiveRunsByAddressAndInactiveRunsByKind) {
  // The two active phases at 0x59000 form one run, so the second needs no run table of its own.
  // The phase at 0x59100 starts a second run, and both inactive phases form a third, giving three
  // calls.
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
  // With no phases, no routine is looked up, so an empty table succeeds and nothing is emitted.
  EXPECT_TRUE(emit_host_phases(code, {}, {}));
  EXPECT_TRUE(code.words.empty());
}

TEST(EmitHostPhases, LooksUpOnlyTheRoutinesTheListNeeds) {
  SymbolTable symbols = example_symbols();
  // With the repeat routine removed, a list of only active phases still emits, so that routine is
  // needed only when an inactive phase is present.
  symbols.erase("velmora_static_repeat_call");
  TileCode code;
  const std::vector<HostPhase> actives{active(0x59000, 0x5A000)};
  EXPECT_TRUE(emit_host_phases(code, symbols, actives));
}

TEST(EmitHostPhases, LargeValuesLoadInThreeWords) {
  TileCode code;
  // Both the address 0xFFFFFFFC and the run table 0x12345678 are too large for one word, so each
  // loads in three.
  const std::vector<HostPhase> phases{active(0xFFFFFFFC, 0x12345678)};
  ASSERT_TRUE(emit_host_phases(code, example_symbols(), phases));
  EXPECT_TRUE(words_equal(code.words, {0x19200001, 0x19312345, 0x4233A00C, 0x22330678, 0x194FFFFF,
                                       0x4244A00C, 0x22440FFC, 0x18914002}));
}

TEST(EmitCycleSample, LoadsTheAddressAndCallsTheSampleRoutine) {
  TileCode code;
  // 0x7F010 loads in one word before the call, while 0x100000 needs three.
  ASSERT_TRUE(emit_cycle_sample(code, example_symbols(), 0x7F010));
  EXPECT_TRUE(words_equal(code.words, {0x1927F010, 0x18A14004}));
  TileCode large;
  ASSERT_TRUE(emit_cycle_sample(large, example_symbols(), 0x100000));
  EXPECT_TRUE(words_equal(large.words, {0x19200100, 0x4222A00C, 0x22220000, 0x18A14004}));
}

// A failing sequence keeps the words it appended before the error: the loads
// before a missing kernel or routine, or before a call target that does not
// encode. Checks that come before the first word leave nothing.
struct SequenceFailure {
  std::string name;
  // Appends to the code it is given and returns the outcome. The test passes in code that already
  // holds one word.
  std::function<std::expected<void, CodegenError>(TileCode&)> sequence;
  CodegenError error;
  Words left;  // appended before the error
};

// Each case names its sequence, the error it expects and the words it must leave. Missing symbols
// come from empty or partial tables, and call targets that fail to encode come from replacing an
// entry of the example table.
std::vector<SequenceFailure> sequence_failures() {
  // Returns the example table with one name set to the given address, used here to give a kernel
  // or routine a misaligned address.
  const auto with = [](std::string_view name, std::uint32_t address) {
    SymbolTable symbols = example_symbols();
    symbols.insert_or_assign(std::string(name), address);
    return symbols;
  };
  // Each builder captures its step or list, and its table, by value, so the std::function stays
  // valid after sequence_failures returns.
  const auto compute = [](ComputeStep step, SymbolTable symbols) {
    return [step = std::move(step), symbols = std::move(symbols)](TileCode& code) {
      return emit_compute(code, 7, step, symbols);
    };
  };
  const auto phases = [](std::vector<HostPhase> list, SymbolTable symbols) {
    return [list = std::move(list), symbols = std::move(symbols)](TileCode& code) {
      return emit_host_phases(code, symbols, list);
    };
  };
  const auto sample = [](std::uint32_t address, SymbolTable symbols) {
    return [address, symbols = std::move(symbols)](TileCode& code) {
      return emit_cycle_sample(code, symbols, address);
    };
  };
  // Seven inputs plus these seven arguments make fourteen values. With the output in register two,
  // values three to fifteen hold thirteen of them, so the fourteenth fails on register sixteen.
  const std::vector<std::uint32_t> one_to_seven{1, 2, 3, 4, 5, 6, 7};
  // The input-count cases pin down the order of the checks. Up to 252 inputs, loads are emitted
  // until register sixteen fails to encode. 253 to 255 inputs fail on a register overflow before
  // any word, and 256 fail because the count does not fit a byte. Host-phase routines are looked
  // up before any word, and a run without a run table keeps the earlier run and its own first
  // word.
  return {
      {"MissingKernelKeepsTheLoads",
       compute(gemm({0x71000}, {0x123456}), {}),
       invalid_error("tile 7 references missing kernel symbol gemm"),
       {0x19270000, 0x19371000, 0x19400123, 0x4244A00C, 0x22440456}},
      {"KernelAddressNotAlignedKeepsTheLoads",
       compute(gemm({0x71000}, {}), with("gemm", 0x51002)),
       schedule_error("call operand"),
       {0x19270000, 0x19371000}},
      // Registers past 15 do not encode, well before the counts overflow.
      {"FourteenValuesStopAtRegisterSixteen",
       compute(gemm(std::vector<std::uint32_t>(7, 1), one_to_seven), example_symbols()),
       schedule_error("setzi operand"),
       {0x19270000, 0x19300001, 0x19400001, 0x19500001, 0x19600001, 0x19700001, 0x19800001,
        0x19900001, 0x19A00001, 0x19B00002, 0x19C00003, 0x19D00004, 0x19E00005, 0x19F00006}},
      {"TwoHundredFiftyTwoInputsStopAtRegisterSixteen",
       compute(gemm(std::vector<std::uint32_t>(252, 1), {}), example_symbols()),
       schedule_error("setzi operand"),
       {0x19270000, 0x19300001, 0x19400001, 0x19500001, 0x19600001, 0x19700001, 0x19800001,
        0x19900001, 0x19A00001, 0x19B00001, 0x19C00001, 0x19D00001, 0x19E00001, 0x19F00001}},
      {"HugeArgumentListStopsAtRegisterSixteen",
       compute(gemm({}, std::vector<std::uint32_t>(100'000, 1)), example_symbols()),
       schedule_error("setzi operand"),
       {0x19270000, 0x19300001, 0x19400001, 0x19500001, 0x19600001, 0x19700001, 0x19800001,
        0x19900001, 0x19A00001, 0x19B00001, 0x19C00001, 0x19D00001, 0x19E00001, 0x19F00001}},
      {"TwoHundredFiftyThreeInputsBeforeAnyWord",
       compute(gemm(std::vector<std::uint32_t>(253, 1), {}), example_symbols()),
       invalid_error("kernel input register overflow"),
       {}},
      {"TwoHundredFiftyFiveInputsBeforeAnyWord",
       compute(gemm(std::vector<std::uint32_t>(255, 1), {}), example_symbols()),
       invalid_error("kernel input register overflow"),
       {}},
      {"TwoHundredFiftySixInputsBeforeAnyWord",
       compute(gemm(std::vector<std::uint32_t>(256, 1), {}), example_symbols()),
       invalid_error("kernel input count exceeds u8"),
       {}},
      {"MissingRepeatRoutineBeforeAnyWordEvenWhenAnActivePhaseComesFirst",
       phases({active(0x59000, 0x5A000), inactive(0x59200)}, {}),
       invalid_error("missing runtime symbol velmora_static_repeat_call"),
       {}},
      {"MissingHostRunRoutineBeforeAnyWord",
       phases({inactive(0x59200), active(0x59000, 0x5A000)},
              {{"velmora_static_repeat_call", 0x5000C}}),
       invalid_error("missing runtime symbol velmora_static_host_run"),
       {}},
      {"ActiveRunWithoutRunTableKeepsTheEarlierRunAndItsCount",
       phases({inactive(0x58000), active(0x59000, std::nullopt)}, example_symbols()),
       invalid_error("active host phase has no run table"),
       {0x19200001, 0x19358000, 0x18914003, 0x19200001}},
      {"HostRunRoutineNotAlignedKeepsTheRunsLoads",
       phases({inactive(0x58000), active(0x59000, 0x5A000)},
              with("velmora_static_host_run", 0x50002)),
       schedule_error("call operand"),
       {0x19200001, 0x19358000, 0x18914003, 0x19200001, 0x1935A000, 0x19459000}},
      {"MissingSampleRoutineKeepsTheLoad",
       sample(0x100000, {}),
       invalid_error("missing runtime symbol velmora_static_sample_cycle"),
       {0x19200100, 0x4222A00C, 0x22220000}},
      {"SampleRoutineNotAlignedKeepsTheLoad",
       sample(0x7F010, with("velmora_static_sample_cycle", 0x50012)),
       schedule_error("call operand"),
       {0x1927F010}},
  };
}

class CallSequenceFailure : public ::testing::TestWithParam<SequenceFailure> {};

// Each case starts after one word, which stays in front of what it leaves.
TEST_P(CallSequenceFailure, ReturnsTheErrorAndKeepsTheWordsBeforeIt) {
  const SequenceFailure& c = GetParam();
  TileCode code;
  // A marker word is emitted first and must survive, which shows a failure appends after existing
  // code and never truncates it.
  code.instruction(0xAAAAAAAA);
  const auto appended = c.sequence(code);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), c.error);
  Words expected{0xAAAAAAAA};
  // The expected code is the marker followed by exactly the words the case leaves.
  expected.insert(expected.end(), c.left.begin(), c.left.end());
  EXPECT_TRUE(words_equal(code.words, expected));
}

// Each case is reported under its name field, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, CallSequenceFailure, ::testing::ValuesIn(sequence_failures()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orlim::codegen
