/*
 * Holds one of seven kinds of encoding failure as a std::variant inside one struct. Some kinds are
 * bare tags; others carry a tile number, a count, an address or the static text naming a rejected
 * operand. The constrained constructor lets each alternative stand wherever an ExchangeError is
 * expected, as when an encoder returns std::unexpected(ExchangeError::Schedule{...}). Equality
 * compares the active kind, then its value.
 */
#pragma once
// The error of the instruction-encoding library.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orlim::exchange {

struct ExchangeError {
  struct Tile {
    std::uint16_t tile;
    friend constexpr bool operator==(Tile, Tile) = default;
  };
  struct DuplicateTile {
    friend constexpr bool operator==(DuplicateTile, DuplicateTile) = default;
  };
  struct Count {
    std::uint32_t count;
    friend constexpr bool operator==(Count, Count) = default;
  };
  struct ReceiverSet {
    friend constexpr bool operator==(ReceiverSet, ReceiverSet) = default;
  };
  // Names the rejected operand; always refers to a text with static storage.
  struct Schedule {
    std::string_view text;
    friend constexpr bool operator==(Schedule, Schedule) = default;
  };
  struct Address {
    std::uint32_t address;
    friend constexpr bool operator==(Address, Address) = default;
  };
  struct HostPacket {
    friend constexpr bool operator==(HostPacket, HostPacket) = default;
  };

  using Variant =
      std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket>;
  Variant variant;

  // Only types the variant can be built from are accepted, so an unrelated type fails to compile
  // instead of converting.
  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  constexpr ExchangeError(Alternative alternative)  // NOLINT(google-explicit-constructor)
      : variant(alternative) {}

  friend constexpr bool operator==(const ExchangeError&, const ExchangeError&) = default;
};

// `Schedule("call operand")`, `Tile(3)`, `DuplicateTile`, ...
std::string to_string(const ExchangeError& error);
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

}  // namespace orlim::exchange
