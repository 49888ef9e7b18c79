// An emission that runs out of memory passes the failure on, leaks nothing and
// leaves its program as it was; the encoders allocate nothing.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>

#include "allocation_countdown.hpp"
#include "orlim/codegen/emitter.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/exchange/encoders.hpp"
#include "tile_fixtures.hpp"

namespace orlim::codegen {
namespace {

// A kernel name too long to sit inside a std::string.
constexpr const char* kLongKernel = "a_kernel_whose_name_lives_on_the_heap";

// Example 3 over two invocations, with host phases in every list; its two
// steps and a third that calls kLongKernel, 300 times over: more steps than
// those that set the reservation, and more words than one block holds.
struct Emission {
  TileProgram program;
  SymbolTable symbols = testing::example_symbols();
  HostProgram host;
  CodegenOptions options;

  Emission() {
    const testing::ActiveExample example;
    host = example.host;
    host.inputs = {HostPhase{.address = 0x59000, .active = true, .run_table = 0x5A000},
                   HostPhase{.address = 0x59004, .active = false}};
    options = example.options;
    options.invocations = 2;
    symbols.emplace(kLongKernel, 0x51100);
    program.tile = example.program.tile;
    for (int i = 0; i < 300; ++i) {
      program.steps.insert(program.steps.end(), example.program.steps.begin(),
                           example.program.steps.end());
      program.steps.emplace_back(ComputeStep{.symbol = kLongKernel,
                                             .output_address = 0x70000,
                                             .input_addresses = {0x71000, 0x72000},
                                             .arguments = {1, 2, 3},
                                             .profile = {.after = 0x7F020}});
    }
  }
};

struct EmissionState {
  Emission input;
  Emission before;
};

TEST(TileOutOfMemory, EmitChangesNothingAndThenGivesTheSameCode) {
  const Emission fresh;
  const auto expected = emit(fresh.program, fresh.symbols, fresh.host, fresh.options);
  ASSERT_TRUE(expected.has_value()) << to_string(expected.error());
  ASSERT_GT(expected->bytes.size(), 4U * 4096);  // past one block of words

  const std::size_t failures = orlim::testing::fail_each_allocation(
      [] { return EmissionState{}; },
      [](EmissionState& state) {
        const Emission& in = state.input;
        (void)emit(in.program, in.symbols, in.host, in.options);
      },
      [&](EmissionState& state) {
        const Emission& in = state.input;
        EXPECT_EQ(in.program, state.before.program);
        EXPECT_EQ(in.symbols, state.before.symbols);
        EXPECT_EQ(in.host, state.before.host);
        EXPECT_EQ(in.options, state.before.options);
        EXPECT_EQ(emit(in.program, in.symbols, in.host, in.options), expected);
      });
  EXPECT_GT(failures, 0U);
}

// A load of three words and a jump append all their words or none.
TEST(TileOutOfMemory, MultiWordLoadsAppendAllOrNothing) {
  struct Code {
    TileCode code;
    std::size_t before = 0;
  };
  const auto start = [] {
    Code state;
    for (std::uint32_t word = 0; word < 7; ++word) state.code.instruction(word);
    state.code.words.shrink_to_fit();
    state.code.words.reserve(8);  // the second word of a load reallocates
    state.before = state.code.words.size();
    return state;
  };
  const auto unchanged = [](Code& state) {
    EXPECT_EQ(state.code.words.size(), state.before);
  };
  EXPECT_GT(orlim::testing::fail_each_allocation(
                start, [](Code& state) { (void)state.code.setzi(3, 0x12345678); }, unchanged),
            0U);
  EXPECT_GT(orlim::testing::fail_each_allocation(
                start, [](Code& state) { (void)state.code.jump(0x52000); }, unchanged),
            0U);
}

// Each encoder, with operands it takes and operands it rejects, never
// reaches the allocator: no failure to pass on.
TEST(TileOutOfMemory, EncodersAllocateNothing) {
  const auto encode_all = [](int&) {
    using namespace exchange;
    for (const std::uint8_t reg : {std::uint8_t{3}, std::uint8_t{16}}) {
      (void)encode_br_m(reg);
      (void)encode_call_m_immediate(reg, 0x60002);
      (void)encode_setzi_m(reg, 0x12345678);
      (void)encode_put_special_m(0xA7, reg);
      (void)encode_ld32_m_immediate(reg, 11, 15, 0x1000);
      (void)encode_st32_m_immediate(reg, 11, 15, 4);
      (void)encode_add_m_immediate(reg, reg, 32768);
      (void)encode_shl_m_immediate(reg, reg, 12);
      (void)encode_brz_m_immediate(reg, 0x52000);
    }
  };
  EXPECT_EQ(orlim::testing::fail_each_allocation([] { return 0; }, encode_all, [](int&) {}), 0U);
}

}  // namespace
}  // namespace orlim::codegen
