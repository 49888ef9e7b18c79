#pragma once
// The error of every operation of the emitter.

#include <concepts>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orlim/exchange/exchange_error.hpp"

namespace orlim::codegen {

struct CodegenError {
  // An instruction encoder rejected an operand.
  struct Exchange {
    exchange::ExchangeError error;
    friend bool operator==(const Exchange&, const Exchange&) = default;
  };
  // Every other failure, with its message.
  struct Invalid {
    std::string message;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };

  using Variant = std::variant<Exchange, Invalid>;
  Variant variant;

  template <class Alternative>
  requires std::is_constructible_v<Variant, Alternative&&> CodegenError(
      Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  // An encoder's error becomes `Exchange`, unchanged.
  CodegenError(exchange::ExchangeError error)  // NOLINT(google-explicit-constructor)
      : variant(Exchange{error}) {}

  friend bool operator==(const CodegenError&, const CodegenError&) = default;
};

// `Invalid` holding `message`: borrowed text is copied, owned text taken over.
template <class Text>
requires std::constructible_from<std::string, Text&&> CodegenError invalid(Text&& message) {
  return CodegenError::Invalid{std::string(std::forward<Text>(message))};
}

// `Exchange(Schedule("call operand"))`, `Invalid("compute symbol is empty")`.
std::string to_string(const CodegenError& error);
std::ostream& operator<<(std::ostream& out, const CodegenError& error);

}  // namespace orlim::codegen
