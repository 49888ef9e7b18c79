#pragma once
// Room for more entries of a list ahead of appending them, so that the
// appends themselves cannot fail.

#include <algorithm>
#include <concepts>
#include <cstddef>

namespace orlim::codegen {

// A list that makes room ahead: std::vector and lists like it.
template <class List>
concept Reservable = requires(List& list, const List& read, std::size_t count) {
  list.reserve(count);
  { read.size() } -> std::convertible_to<std::size_t>;
  { read.capacity() } -> std::convertible_to<std::size_t>;
};

// Makes room for `extra` more entries, growing geometrically so that repeated
// calls stay linear overall.
template <Reservable List>
void reserve_more(List& list, std::size_t extra) {
  const std::size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

}  // namespace orlim::codegen
