// The check program: runs the scenario checks of every subsystem.

#include <array>
#include <iostream>
#include <vector>

#include "graph_checks.hpp"
#include "runner.hpp"
#include "tile_checks.hpp"

namespace {

using orlim::checks::Check;
namespace graph_tests = orlim::codegen::graph::tests;
namespace tile_tests = orlim::codegen::tests;

constexpr std::array kChecks{
    Check{"graph::tests::batched_gemm_broadcasts_leading_dimensions",
          graph_tests::batched_gemm_broadcasts_leading_dimensions},
    Check{"graph::tests::flash_attention_preserves_batch_and_query_dimensions",
          graph_tests::flash_attention_preserves_batch_and_query_dimensions},
    Check{"tests::emits_resolved_exchange_and_compute_steps",
          tile_tests::emits_resolved_exchange_and_compute_steps},
    Check{"tests::rejects_unresolved_or_malformed_inputs",
          tile_tests::rejects_unresolved_or_malformed_inputs},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return orlim::checks::run_checks(kChecks, arguments, std::cout);
}
