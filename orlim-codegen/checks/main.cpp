// The check program: runs the scenario checks of every subsystem.

#include <array>
#include <iostream>
#include <vector>

#include "graph_checks.hpp"
#include "mid_checks.hpp"
#include "runner.hpp"
#include "tile_checks.hpp"

namespace {

using orlim::checks::Check;
namespace graph_tests = orlim::codegen::graph::tests;
namespace mid_tests = orlim::codegen::mid::tests;
namespace tile_tests = orlim::codegen::tests;

// The checks in run order. Each name is what a FILTER argument is matched against, as a substring
// or, with --exact, as the whole name, so renaming an entry changes which filters select it. The
// tile checks carry the shorter "tests::" prefix because they live directly in
// orlim::codegen::tests.
constexpr std::array kChecks{
    Check{"graph::tests::batched_gemm_broadcasts_leading_dimensions",
          graph_tests::batched_gemm_broadcasts_leading_dimensions},
    Check{"graph::tests::flash_attention_preserves_batch_and_query_dimensions",
          graph_tests::flash_attention_preserves_batch_and_query_dimensions},
    Check{"mid::tests::add_injects_a_conversion_for_mismatched_inputs",
          mid_tests::add_injects_a_conversion_for_mismatched_inputs},
    Check{"mid::tests::gemm_injects_amp_rearrangements_and_selects_f16",
          mid_tests::gemm_injects_amp_rearrangements_and_selects_f16},
    Check{"mid::tests::repeat_body_is_preserved_and_yield_is_converted_to_carried_format",
          mid_tests::repeat_body_is_preserved_and_yield_is_converted_to_carried_format},
    Check{"tests::emits_resolved_exchange_and_compute_steps",
          tile_tests::emits_resolved_exchange_and_compute_steps},
    Check{"tests::rejects_unresolved_or_malformed_inputs",
          tile_tests::rejects_unresolved_or_malformed_inputs},
};

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name. The views point into argv, which outlives the run, and the kAllPassed
  // or kFailed that run_checks returns becomes the exit status.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return orlim::checks::run_checks(kChecks, arguments, std::cout, std::cerr);
}
