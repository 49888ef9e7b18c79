/*
 * Renders an ExchangeError by visiting its active alternative. Tag-only kinds print as their bare
 * name, and the others wrap their value in Name(...): numbers through support::number, the
 * Schedule text through support::quoted. So Address{4096} prints Address(4096), and Schedule{"brz
 * operand"} prints Schedule("brz operand").
 */
#include "orlim/exchange/exchange_error.hpp"

#include "orlim/support/render.hpp"

namespace orlim::exchange {

namespace {

using support::number;
using support::wrapped;

struct Render {
  std::string operator()(ExchangeError::Tile e) const { return wrapped("Tile", number(e.tile)); }
  std::string operator()(ExchangeError::DuplicateTile) const { return "DuplicateTile"; }
  std::string operator()(ExchangeError::Count e) const {
    return wrapped("Count", number(e.count));
  }
  std::string operator()(ExchangeError::ReceiverSet) const { return "ReceiverSet"; }
  std::string operator()(ExchangeError::Schedule e) const {
    return wrapped("Schedule", support::quoted(e.text));
  }
  std::string operator()(ExchangeError::Address e) const {
    return wrapped("Address", number(e.address));
  }
  std::string operator()(ExchangeError::HostPacket) const { return "HostPacket"; }
};

}  // namespace

std::string to_string(const ExchangeError& error) { return std::visit(Render{}, error.variant); }

// Streams the same text, so failed test expectations print the error readably.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  return out << to_string(error);
}

}  // namespace orlim::exchange
