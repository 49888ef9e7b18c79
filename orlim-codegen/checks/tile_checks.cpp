/*
 * Checks emit, which turns a TileProgram of exchange and compute steps into a GeneratedProgram,
 * resolving names against a SymbolTable. A well-formed program must produce code and its exchange
 * rows, and a malformed one must be rejected with CodegenError::Invalid.
 */
#include "tile_checks.hpp"

#include <cstdint>
#include <variant>
#include <vector>

#include "orlim/codegen/emitter.hpp"
#include "runner.hpp"

namespace orlim::codegen::tests {

using checks::ensure;
using checks::ensure_eq;
using checks::fail;
using checks::require;

// The name table that emit resolves against; "gemm" is the symbol named by the compute step in the
// first check.
SymbolTable symbols() {
  return {
      {"velmora_static_worker_barrier", 0x50000}, {"velmora_static_complete", 0x50004},
      {"velmora_static_host_run", 0x50008},       {"velmora_static_repeat_call", 0x5000C},
      {"velmora_static_sample_cycle", 0x50010},   {"gemm", 0x51000},
  };
}

void emits_resolved_exchange_and_compute_steps() {
  std::vector<std::uint32_t> row(9, 0);
  row[0] = 0x40C00000;  // an inactive exchange
  TileProgram program;
  program.tile = 7;
  program.steps.push_back(ExchangeStep{.address = 0x60000, .row = row, .profile = {}});
  program.steps.push_back(ComputeStep{.symbol = "gemm",
                                      .output_address = 0x70000,
                                      .input_addresses = {0x71000, 0x72000},
                                      .arguments = {0x40},
                                      .profile = {}});
  CodegenOptions options;
  options.code_address = 0x52000;
  const GeneratedProgram generated =
      require(emit(program, symbols(), HostProgram{}, options), "emit");
  ensure(!generated.bytes.empty(), "generated.bytes is not empty");
  // One exchange step in gives one exchange row out, recorded at the step's address.
  ensure_eq(generated.exchange_rows.size(), std::size_t{1}, "number of exchange rows");
  ensure_eq(generated.exchange_rows[0].address, std::uint32_t{0x60000}, "exchange row address");
}

void rejects_unresolved_or_malformed_inputs() {
  TileProgram program;
  program.tile = 0;
  // Has both an address of 3 and an empty row; the check does not pin which of the two makes emit
  // reject it.
  program.steps.push_back(ExchangeStep{.address = 3, .row = {}, .profile = {}});
  const auto generated = emit(program, symbols(), HostProgram{}, CodegenOptions{});
  if (generated) fail("emit succeeded on a malformed program");
  if (!std::holds_alternative<CodegenError::Invalid>(generated.error().variant)) {
    // to_string renders whichever other error came back, so the report names it.
    fail("expected an Invalid error, got " + to_string(generated.error()));
  }
}

}  // namespace orlim::codegen::tests
