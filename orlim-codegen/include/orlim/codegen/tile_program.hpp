#pragma once
// What a caller hands to the emitter and gets back from it: the program of one
// tile, its host phases, the emitter's options, the symbol table and the result.
// All of it is plain data built field by field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orlim::codegen {

// Routine and kernel names to their byte addresses on the tile. Names compare
// as byte strings; lookups take a std::string_view without building a string.
using SymbolTable = std::map<std::string, std::uint32_t, std::less<>>;

// Sample addresses of the cycle samples taken right before and right after a step.
struct StepProfile {
  std::optional<std::uint32_t> before;
  std::optional<std::uint32_t> after;
  friend bool operator==(const StepProfile&, const StepProfile&) = default;
};

// The length of every exchange row.
inline constexpr std::size_t exchange_row_words = 9;

// A prepared exchange row that the code calls at `address`.
struct ExchangeStep {
  std::uint32_t address = 0;       // must be a multiple of 4
  std::vector<std::uint32_t> row;  // exactly 9 words; 0x40C00000 first marks it inactive
  StepProfile profile;
  friend bool operator==(const ExchangeStep&, const ExchangeStep&) = default;
};

// A call of the kernel `symbol`: the output address in register 2, then the
// input addresses and the arguments in the registers from 3 on.
struct ComputeStep {
  std::string symbol;
  std::uint32_t output_address = 0;
  std::vector<std::uint32_t> input_addresses;
  std::vector<std::uint32_t> arguments;
  StepProfile profile;
  friend bool operator==(const ComputeStep&, const ComputeStep&) = default;
};

struct TileStep {
  using Exchange = ExchangeStep;
  using Compute = ComputeStep;

  using Variant = std::variant<Exchange, Compute>;
  Variant variant;

  template <class Alternative>
  requires std::is_constructible_v<Variant, Alternative&&> TileStep(
      Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend bool operator==(const TileStep&, const TileStep&) = default;
};

struct TileProgram {
  std::uint16_t tile = 0;  // appears only in the message of a missing kernel
  std::vector<TileStep> steps;
  friend bool operator==(const TileProgram&, const TileProgram&) = default;
};

struct HostPhase {
  std::uint32_t address = 0;
  bool active = false;  // runs through the host-run routine, else the repeat routine
  std::optional<std::uint32_t> run_table;  // required on the first phase of an active run
  friend bool operator==(const HostPhase&, const HostPhase&) = default;
};

// `initialize` runs once before the repeated body; `inputs` opens it and
// `outputs` closes it.
struct HostProgram {
  std::vector<HostPhase> initialize;
  std::vector<HostPhase> inputs;
  std::vector<HostPhase> outputs;
  friend bool operator==(const HostProgram&, const HostProgram&) = default;
};

struct CodegenOptions {
  std::uint32_t code_address = 0;  // where the code will be loaded
  std::uint32_t invocations = 1;   // how often the body runs; 0 is rejected
  std::optional<std::uint32_t> initial_profile_address;
  std::optional<std::uint32_t> final_profile_address;
  friend bool operator==(const CodegenOptions&, const CodegenOptions&) = default;
};

// An exchange row that the caller writes to `address`, beside the code: the
// step's address and a copy of its row, which validation has made nine words
// long.
struct PlacedExchangeRow {
  std::uint32_t address = 0;
  std::array<std::uint32_t, exchange_row_words> words{};
  friend bool operator==(const PlacedExchangeRow&, const PlacedExchangeRow&) = default;
};

struct GeneratedProgram {
  std::vector<std::uint8_t> bytes;  // the code words in order, least significant byte first
  std::vector<PlacedExchangeRow> exchange_rows;  // one per exchange step, in step order
  friend bool operator==(const GeneratedProgram&, const GeneratedProgram&) = default;
};

}  // namespace orlim::codegen
