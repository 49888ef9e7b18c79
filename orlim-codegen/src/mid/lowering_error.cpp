/*
 * Renders a LoweringError as text. EmptyTileGroup renders as its bare name. Every other case
 * renders as its name wrapped around the offending value or operation. operator<< writes that same
 * string.
 */
#include "orlim/codegen/mid/lowering_error.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen::mid {

namespace {

using support::wrapped;

struct Render {
  std::string operator()(LoweringError::EmptyTileGroup) const { return "EmptyTileGroup"; }
  std::string operator()(LoweringError::MissingInputType e) const {
    return wrapped("MissingInputType", to_string(e.value));
  }
  std::string operator()(LoweringError::MissingShape e) const {
    return wrapped("MissingShape", to_string(e.value));
  }
  std::string operator()(LoweringError::NoCandidate e) const {
    return wrapped("NoCandidate", to_string(e.operation));
  }
  std::string operator()(LoweringError::UnknownValue e) const {
    return wrapped("UnknownValue", to_string(e.value));
  }
};

}  // namespace

// std::visit needs Render to handle every alternative, so a new error case does not build until it
// has a rendering.
std::string to_string(const LoweringError& error) { return std::visit(Render{}, error.variant); }

std::ostream& operator<<(std::ostream& out, const LoweringError& error) {
  return out << to_string(error);
}

}  // namespace orlim::codegen::mid
