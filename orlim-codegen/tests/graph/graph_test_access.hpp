#pragma once
// Sets a graph's counters directly, to reach the end of the identifier range
// without handing out four billion identifiers.

#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::codegen::graph {

struct ComputeGraphTestAccess {
  static void set_counters(ComputeGraph& graph, std::uint32_t next_operation,
                           std::uint32_t next_value, std::uint32_t next_sequence) {
    graph.next_operation_ = next_operation;
    graph.next_value_ = next_value;
    graph.next_sequence_ = next_sequence;
  }
};

}  // namespace orlim::codegen::graph
