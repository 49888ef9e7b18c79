/*
 * Renders a MidValueId as its number wrapped in the type's name, both as a string and on a stream.
 */
#include "orlim/codegen/mid/mid_graph.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen::mid {

std::string to_string(MidValueId id) {
  return support::wrapped("MidValueId", support::number(id.number));
}

std::ostream& operator<<(std::ostream& out, MidValueId id) { return out << to_string(id); }

}  // namespace orlim::codegen::mid
