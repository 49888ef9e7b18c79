/*
 * Runs the lowering with the toy cost model and turns its outcome into gtest failures: lowered()
 * expects success and passes the result to verify(), which reports each broken invariant, while
 * rejected() expects failure and returns its error.
 */
#include "mid_test_support.hpp"

#include <string>

namespace orlim::codegen::mid {

void verify(const MidGraph& lowered_graph, const graph::ComputeGraph& graph) {
  for (const std::string& problem : verify_mid_graph(lowered_graph, graph, ToyCostModel{})) {
    ADD_FAILURE() << problem;
  }
}

MidGraph lowered(const graph::ComputeGraph& graph, const LoweringConfig& config) {
  auto result = lower(graph, config, ToyCostModel{});
  if (!result) {
    ADD_FAILURE() << "lower failed: " << result.error();
    // An empty graph lets the calling test go on after the recorded failure.
    return MidGraph{};
  }
  verify(*result, graph);
  return std::move(*result);
}

LoweringError rejected(const graph::ComputeGraph& graph, const LoweringConfig& config) {
  auto result = lower(graph, config, ToyCostModel{});
  if (result) {
    ADD_FAILURE() << "lower succeeded";
    // Any error value works here, because the expectation has already failed and the caller only
    // needs something to continue with.
    return LoweringError::EmptyTileGroup{};
  }
  return std::move(result).error();
}

}  // namespace orlim::codegen::mid
