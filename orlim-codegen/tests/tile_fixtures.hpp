#pragma once
// Shared pieces of the tile tests: the symbol table and the programs of the
// examples, a golden comparison of instruction words that prints both sides in
// hex, and the expected errors.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen::testing {

// The runtime routines on consecutive words from 0x50000, the kernel "gemm" at 0x51000.
inline SymbolTable example_symbols() {
  return {{"velmora_static_worker_barrier", 0x50000}, {"velmora_static_complete", 0x50004},
          {"velmora_static_host_run", 0x50008},       {"velmora_static_repeat_call", 0x5000C},
          {"velmora_static_sample_cycle", 0x50010},   {"gemm", 0x51000}};
}

inline std::string hex(std::uint32_t word) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

// Passes when the two lists are equal; otherwise shows both, word by word in
// hex, and marks each word that differs.
inline ::testing::AssertionResult words_equal(const std::vector<std::uint32_t>& actual,
                                              const std::vector<std::uint32_t>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "got " << actual.size() << " words, expected " << expected.size() << "\n";
  failure << "   #  actual      expected\n";
  const std::size_t count = std::max(actual.size(), expected.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string got = i < actual.size() ? hex(actual[i]) : std::string(10, '-');
    const std::string want = i < expected.size() ? hex(expected[i]) : std::string(10, '-');
    char index[24];
    std::snprintf(index, sizeof index, "%4zu", i);
    failure << index << "  " << got << "  " << want << (got == want ? "" : "  <--") << "\n";
  }
  return failure;
}

// The instruction words that `bytes` holds, least significant byte first.
inline std::vector<std::uint32_t> words_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    words.push_back(std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8U |
                    std::uint32_t{bytes[i + 2]} << 16U | std::uint32_t{bytes[i + 3]} << 24U);
  }
  return words;
}

inline constexpr std::uint32_t kInactive = 0x40C00000;

// A nine-word row whose first word is `first` and the others 0.
inline std::vector<std::uint32_t> row(std::uint32_t first) {
  std::vector<std::uint32_t> words(9, 0);
  words[0] = first;
  return words;
}

// That row placed at `address`.
inline PlacedExchangeRow placed(std::uint32_t address, std::uint32_t first) {
  return PlacedExchangeRow{.address = address, .words = {first, 0, 0, 0, 0, 0, 0, 0, 0}};
}

// Example 1: an inactive exchange row and a call of "gemm", in tile 7.
inline TileProgram example_program() {
  return TileProgram{.tile = 7,
                     .steps = {ExchangeStep{.address = 0x60000, .row = row(kInactive)},
                               ComputeStep{.symbol = "gemm",
                                           .output_address = 0x70000,
                                           .input_addresses = {0x71000, 0x72000},
                                           .arguments = {0x40}}}};
}

// Example 3: an active exchange with samples, host phases and three invocations.
struct ActiveExample {
  TileProgram program{.tile = 3,
                      .steps = {ExchangeStep{.address = 0x60000,
                                             .row = row(0),
                                             .profile = {.before = 0x7F000, .after = 0x7F008}},
                                ComputeStep{.symbol = "gemm",
                                            .output_address = 0x70000,
                                            .input_addresses = {0x71000},
                                            .arguments = {0x40}}}};
  HostProgram host{
      .initialize = {HostPhase{.address = 0x58000, .active = false}},
      .inputs = {},
      .outputs = {HostPhase{.address = 0x5B000, .active = true, .run_table = 0x5C000}}};
  CodegenOptions options{.code_address = 0x52000,
                         .invocations = 3,
                         .initial_profile_address = 0x7F010,
                         .final_profile_address = 0x7F018};
};

// The error of a result, or nothing for a success: compares with a
// CodegenError and prints readably in a failed expectation.
template <class T>
std::optional<CodegenError> failure(const std::expected<T, CodegenError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

inline CodegenError invalid_error(std::string message) {
  return CodegenError::Invalid{std::move(message)};
}

inline CodegenError schedule_error(std::string_view text) {
  return exchange::ExchangeError(exchange::ExchangeError::Schedule{text});
}

}  // namespace orlim::codegen::testing
