/*
 * Renders the tensor-format types as text, for messages and streams. Variant types go through one
 * Render visitor and enums through switches. Layout, TensorFormat and TensorType render as records
 * of named fields, built from their parts' own to_string. Every operator<< writes the to_string of
 * its value through write, so stream output and strings match.
 */
#include "orlim/codegen/mid/tensor_format.hpp"

#include "orlim/support/render.hpp"

namespace orlim::codegen::mid {

namespace {

using support::number;
using support::record;
using support::wrapped;

struct Render {
  std::string operator()(Precision::F8F143 p) const {
    // scale is the only field of F8F143 rendered; F16 and F32 render as bare names.
    return record("F8F143", {{"scale", std::to_string(p.scale)}});
  }
  std::string operator()(Precision::F16) const { return "F16"; }
  std::string operator()(Precision::F32) const { return "F32"; }
  std::string operator()(Storage::Contiguous) const { return "Contiguous"; }
  std::string operator()(Storage::Interleaved s) const {
    return record("Interleaved", {{"grain_bytes", number(s.grain_bytes)}});
  }
  std::string operator()(AmpOrder::Left o) const {
    return record("Left", {{"inner", number(o.inner)}});
  }
  std::string operator()(AmpOrder::Right o) const {
    return record("Right", {{"inner", number(o.inner)}, {"columns", number(o.columns)}});
  }
  std::string operator()(AmpOrder::Output o) const {
    return record("Output", {{"columns", number(o.columns)}});
  }
  std::string operator()(ElementOrder::RowMajor) const { return "RowMajor"; }
  // The Amp case renders as whatever to_string gives for its payload, wrapped in the name Amp.
  std::string operator()(const ElementOrder::Amp& o) const { return wrapped("Amp", to_string(o)); }
};

// A single template behind every operator<< below, so printing a value always gives exactly its
// to_string.
template <class T>
std::ostream& write(std::ostream& out, const T& value) {
  return out << to_string(value);
}

}  // namespace

std::string to_string(Precision precision) { return std::visit(Render{}, precision.variant); }

std::string to_string(AccumulationPrecision precision) {
  // A switch with no default: each named case returns. A value outside the named cases, such as
  // one made by a cast, falls through and renders as its number.
  switch (precision) {
    case AccumulationPrecision::F16:
      return "F16";
    case AccumulationPrecision::F32:
      return "F32";
  }
  return number(static_cast<std::uint64_t>(precision));
}

std::string to_string(Sharding sharding) {
  switch (sharding) {
    case Sharding::Replicated:
      return "Replicated";
    case Sharding::Rows:
      return "Rows";
    case Sharding::Columns:
      return "Columns";
    case Sharding::Heads:
      return "Heads";
  }
  // For example, a Sharding cast from 7 renders as "7".
  return number(static_cast<std::uint64_t>(sharding));
}

std::string to_string(Storage storage) { return std::visit(Render{}, storage.variant); }
std::string to_string(AmpOrder order) { return std::visit(Render{}, order.variant); }
std::string to_string(ElementOrder order) { return std::visit(Render{}, order.variant); }

std::string to_string(const Layout& layout) {
  // The order's and storage's own renderings become field values nested inside the Layout record.
  return record("Layout", {{"order", to_string(layout.order)},
                           {"sharding", to_string(layout.sharding)},
                           {"tile_count", number(layout.tile_count)},
                           {"storage", to_string(layout.storage)},
                           {"alignment", number(layout.alignment)}});
}

std::string to_string(const TensorFormat& format) {
  return record("TensorFormat",
                {{"precision", to_string(format.precision)}, {"layout", to_string(format.layout)}});
}

std::string to_string(const TensorType& type) {
  // The shape is rendered by the graph's to_string and the format by this file's.
  return record("TensorType",
                {{"shape", graph::to_string(type.shape)}, {"format", to_string(type.format)}});
}

std::ostream& operator<<(std::ostream& out, Precision precision) { return write(out, precision); }
std::ostream& operator<<(std::ostream& out, AccumulationPrecision precision) {
  return write(out, precision);
}
std::ostream& operator<<(std::ostream& out, Sharding sharding) { return write(out, sharding); }
std::ostream& operator<<(std::ostream& out, Storage storage) { return write(out, storage); }
std::ostream& operator<<(std::ostream& out, AmpOrder order) { return write(out, order); }
std::ostream& operator<<(std::ostream& out, ElementOrder order) { return write(out, order); }
std::ostream& operator<<(std::ostream& out, const Layout& layout) { return write(out, layout); }
std::ostream& operator<<(std::ostream& out, const TensorFormat& format) {
  return write(out, format);
}
std::ostream& operator<<(std::ostream& out, const TensorType& type) { return write(out, type); }

}  // namespace orlim::codegen::mid
