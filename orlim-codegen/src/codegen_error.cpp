/*
 * Turns a CodegenError into text by visiting its variant: an exchange error goes inside "Exchange"
 * with its own rendering, and an invalid one goes inside "Invalid" with its message quoted.
 * operator<< writes that same text.
 */
#include "orlim/codegen/codegen_error.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen {

namespace {

struct Render {
  std::string operator()(const CodegenError::Exchange& e) const {
    return support::wrapped("Exchange", to_string(e.error));
  }
  std::string operator()(const CodegenError::Invalid& e) const {
    return support::wrapped("Invalid", support::quoted(e.message));
  }
};

}  // namespace

std::string to_string(const CodegenError& error) { return std::visit(Render{}, error.variant); }

std::ostream& operator<<(std::ostream& out, const CodegenError& error) {
  return out << to_string(error);
}

}  // namespace orlim::codegen
