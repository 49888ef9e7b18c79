#pragma once
// Graph shapes shared by the benchmarks.

#include <cstddef>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"

namespace orlim::benchmarks {

// A wide tree of `operations` additions over operations + 1 leaves, each made
// by `make_leaf(index)`: every level adds neighbouring pairs of the one below.
// Returns what is left of the top level.
template <class MakeLeaf>
std::vector<codegen::graph::ValueId> add_tree(codegen::graph::ComputeGraph& graph,
                                              std::size_t operations, MakeLeaf make_leaf) {
  std::vector<codegen::graph::ValueId> level;
  level.reserve(operations + 1);
  for (std::size_t i = 0; i <= operations; ++i) level.push_back(make_leaf(i));
  std::size_t added = 0;
  while (added < operations) {
    std::vector<codegen::graph::ValueId> next;
    for (std::size_t i = 0; i + 1 < level.size() && added < operations; i += 2, ++added) {
      next.push_back(*graph.add(level[i], level[i + 1]));
    }
    if (level.size() % 2 == 1) next.push_back(level.back());
    level = std::move(next);
  }
  return level;
}

}  // namespace orlim::benchmarks
