/*
 * Turns a GraphError into text by visiting its variant with Render, which has one overload per
 * alternative; operator<< writes the same text. Alternatives without fields render as their bare
 * name, those with one field go through wrapped, and those with several go through record with
 * their field names, each count through number and each identifier through its own to_string.
 */
#include "orlim/codegen/graph/graph_error.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen::graph {

namespace {

using support::number;
using support::record;
using support::wrapped;

// Every alternative of the variant needs an overload here, or the std::visit in to_string does not
// compile.
struct Render {
  std::string operator()(GraphError::EmptyName) const { return "EmptyName"; }
  std::string operator()(GraphError::UnknownValue e) const {
    return wrapped("UnknownValue", to_string(e.value));
  }
  std::string operator()(GraphError::UnknownSequence e) const {
    return wrapped("UnknownSequence", to_string(e.sequence));
  }
  std::string operator()(GraphError::EmptyRepeat) const { return "EmptyRepeat"; }
  std::string operator()(GraphError::ShortSequence e) const {
    return record("ShortSequence", {{"sequence", to_string(e.sequence)},
                                    {"available", number(e.available)},
                                    {"required", number(e.required)}});
  }
  std::string operator()(GraphError::YieldArity e) const {
    return record("YieldArity", {{"expected", number(e.expected)}, {"actual", number(e.actual)}});
  }
  // The message is free text, so it is quoted, unlike the numeric and identifier fields of the
  // other alternatives.
  std::string operator()(const GraphError::InvalidShape& e) const {
    return wrapped("InvalidShape", support::quoted(e.message));
  }
  std::string operator()(GraphError::SequenceShape e) const {
    return record("SequenceShape", {{"entry", number(e.entry)}});
  }
  std::string operator()(GraphError::YieldShape e) const {
    return record("YieldShape", {{"index", number(e.index)}});
  }
  std::string operator()(GraphError::IdentifiersExhausted) const { return "IdentifiersExhausted"; }
  std::string operator()(GraphError::BodyInProgress) const { return "BodyInProgress"; }
};

}  // namespace

std::string to_string(const GraphError& error) { return std::visit(Render{}, error.variant); }

std::ostream& operator<<(std::ostream& out, const GraphError& error) {
  return out << to_string(error);
}

}  // namespace orlim::codegen::graph
