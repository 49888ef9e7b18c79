// The check program: runs the scenario checks of every subsystem.

#include <array>
#include <iostream>
#include <vector>

#include "graph_checks.hpp"
#include "runner.hpp"

namespace {

using orlim::checks::Check;
namespace graph_tests = orlim::codegen::graph::tests;

constexpr std::array kChecks{
    Check{"graph::tests::batched_gemm_broadcasts_leading_dimensions",
          graph_tests::batched_gemm_broadcasts_leading_dimensions},
    Check{"graph::tests::flash_attention_preserves_batch_and_query_dimensions",
          graph_tests::flash_attention_preserves_batch_and_query_dimensions},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return orlim::checks::run_checks(kChecks, arguments, std::cout);
}
