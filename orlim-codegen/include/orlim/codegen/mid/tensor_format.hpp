#pragma once
// How a tensor value is held on the tile group: its element precision and its
// layout. Formats are plain values, compared field by field in declaration
// order (variants in declaration order), which is the order that candidate
// plans and sets of formats rely on.

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::codegen::mid {

// Element precision. F8F143 < F16 < F32; two F8F143 order by their signed scale.
struct Precision {
  struct F8F143 {
    std::int8_t scale;
    friend constexpr auto operator<=>(F8F143, F8F143) = default;
  };
  struct F16 {
    friend constexpr auto operator<=>(F16, F16) = default;
  };
  struct F32 {
    friend constexpr auto operator<=>(F32, F32) = default;
  };

  using Variant = std::variant<F8F143, F16, F32>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  constexpr Precision(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  // Bytes per element: 1, 2 or 4 (the scale of F8F143 does not matter).
  [[nodiscard]] constexpr std::uint64_t bytes() const {
    struct Bytes {
      constexpr std::uint64_t operator()(F8F143) const { return 1; }
      constexpr std::uint64_t operator()(F16) const { return 2; }
      constexpr std::uint64_t operator()(F32) const { return 4; }
    };
    return std::visit(Bytes{}, variant);
  }

  friend constexpr auto operator<=>(const Precision&, const Precision&) = default;
};

// Accumulator precision of a kernel.
enum class AccumulationPrecision : std::uint8_t { F16 = 0, F32 = 1 };

// How a tensor is spread over the tiles of the tile group.
enum class Sharding : std::uint8_t { Replicated = 0, Rows = 1, Columns = 2, Heads = 3 };

// How elements are stored. Contiguous < Interleaved.
struct Storage {
  struct Contiguous {
    friend constexpr auto operator<=>(Contiguous, Contiguous) = default;
  };
  struct Interleaved {
    std::uint16_t grain_bytes;
    friend constexpr auto operator<=>(Interleaved, Interleaved) = default;
  };

  using Variant = std::variant<Contiguous, Interleaved>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  constexpr Storage(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend constexpr auto operator<=>(const Storage&, const Storage&) = default;
};

// Element order of an operand of the matrix-product unit. Left < Right < Output.
struct AmpOrder {
  struct Left {
    std::uint16_t inner;
    friend constexpr auto operator<=>(Left, Left) = default;
  };
  struct Right {
    std::uint16_t inner;
    std::uint16_t columns;
    friend constexpr auto operator<=>(Right, Right) = default;
  };
  struct Output {
    std::uint16_t columns;
    friend constexpr auto operator<=>(Output, Output) = default;
  };

  using Variant = std::variant<Left, Right, Output>;
  Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  constexpr AmpOrder(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend constexpr auto operator<=>(const AmpOrder&, const AmpOrder&) = default;
};

// Element order of a tensor: RowMajor < Amp.
struct ElementOrder {
  struct RowMajor {
    friend constexpr auto operator<=>(RowMajor, RowMajor) = default;
  };
  using Amp = AmpOrder;

  using Variant = std::variant<RowMajor, Amp>;
  // Lends its last padding byte to what follows it (a Layout's sharding).
  [[no_unique_address]] Variant variant;

  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  constexpr ElementOrder(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  friend constexpr auto operator<=>(const ElementOrder&, const ElementOrder&) = default;
};

// 16 bytes: the sharding sits in the order's padding, so that a
// rearrangement, which holds two layouts, keeps an operation at 88 bytes.
struct Layout {
  [[no_unique_address]] ElementOrder order;
  Sharding sharding;
  std::uint16_t tile_count;
  Storage storage;
  std::uint16_t alignment;

  // The layouts that the lowering produces. Arguments are not checked: a
  // tile count or block size of 0 gives a layout like any other.
  static constexpr Layout row_major(Sharding sharding, std::uint16_t tile_count) {
    return Layout{ElementOrder::RowMajor{}, sharding, tile_count, Storage::Contiguous{}, 8};
  }
  static constexpr Layout amp_left(std::uint16_t inner, std::uint16_t tile_count) {
    return Layout{AmpOrder::Left{inner}, Sharding::Rows, tile_count, Storage::Contiguous{}, 8};
  }
  static constexpr Layout amp_right(std::uint16_t inner, std::uint16_t tile_count) {
    return Layout{AmpOrder::Right{inner, 16}, Sharding::Columns, tile_count,
                  Storage::Interleaved{8}, 8};
  }
  static constexpr Layout amp_output(std::uint16_t tile_count) {
    return Layout{AmpOrder::Output{16}, Sharding::Rows, tile_count, Storage::Contiguous{}, 8};
  }

  friend constexpr auto operator<=>(const Layout&, const Layout&) = default;
};

// Precision first: every F16 format sorts before every F32 format.
struct TensorFormat {
  Precision precision;
  Layout layout;
  friend constexpr auto operator<=>(const TensorFormat&, const TensorFormat&) = default;
};

// The type of every mid-level value.
struct TensorType {
  graph::TensorShape shape;
  TensorFormat format;
  friend bool operator==(const TensorType&, const TensorType&) = default;
};

// One-line renderings: `Layout { order: Amp(Output { columns: 16 }), sharding:
// Rows, tile_count: 4, storage: Contiguous, alignment: 8 }` and the like.
std::string to_string(Precision precision);
std::string to_string(AccumulationPrecision precision);
std::string to_string(Sharding sharding);
std::string to_string(Storage storage);
std::string to_string(AmpOrder order);
std::string to_string(ElementOrder order);
std::string to_string(const Layout& layout);
std::string to_string(const TensorFormat& format);
std::string to_string(const TensorType& type);
std::ostream& operator<<(std::ostream& out, Precision precision);
std::ostream& operator<<(std::ostream& out, AccumulationPrecision precision);
std::ostream& operator<<(std::ostream& out, Sharding sharding);
std::ostream& operator<<(std::ostream& out, Storage storage);
std::ostream& operator<<(std::ostream& out, AmpOrder order);
std::ostream& operator<<(std::ostream& out, ElementOrder order);
std::ostream& operator<<(std::ostream& out, const Layout& layout);
std::ostream& operator<<(std::ostream& out, const TensorFormat& format);
std::ostream& operator<<(std::ostream& out, const TensorType& type);

}  // namespace orlim::codegen::mid
