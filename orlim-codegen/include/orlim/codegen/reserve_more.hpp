#pragma once
// Room for more entries of a std::vector ahead of appending them, so that the
// appends themselves cannot fail.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orlim::codegen {

// Makes room for `extra` more entries, growing geometrically so that repeated
// calls stay linear overall.
template <class T>
void reserve_more(std::vector<T>& list, std::size_t extra) {
  const std::size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

}  // namespace orlim::codegen
