/*
 * Renders each identifier kind as its type name wrapped around the identifier's number, so a
 * ValueId goes through wrapped with the name ValueId and the text of its number; each stream
 * operator writes exactly what the matching to_string returns.
 */
#include "orlim/codegen/graph/ids.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen::graph {

using support::number;
using support::wrapped;

std::string to_string(ValueId id) { return wrapped("ValueId", number(id.number)); }
std::string to_string(OperationId id) { return wrapped("OperationId", number(id.number)); }
std::string to_string(ValueSequenceId id) {
  return wrapped("ValueSequenceId", number(id.number));
}

std::ostream& operator<<(std::ostream& out, ValueId id) { return out << to_string(id); }
std::ostream& operator<<(std::ostream& out, OperationId id) { return out << to_string(id); }
std::ostream& operator<<(std::ostream& out, ValueSequenceId id) { return out << to_string(id); }

}  // namespace orlim::codegen::graph
