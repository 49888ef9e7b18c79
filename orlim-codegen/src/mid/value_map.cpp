#include "orlim/codegen/mid/detail/value_map.hpp"

namespace orlim::codegen::mid::detail {

namespace {

// A list over a range is kept when the range spans at most this many numbers
// per value, plus kSlack: built scopes number their values in one run, with
// room for a repeat body's values between the graph's.
constexpr std::uint64_t kNumbersPerValue = 4;
constexpr std::uint64_t kSlack = 1024;

}  // namespace

void ValueRange::add(graph::ValueId value) {
  if (count_ == 0 || value.number < lowest_) lowest_ = value.number;
  if (count_ == 0 || value.number > highest_) highest_ = value.number;
  ++count_;
}

ValueMap::ValueMap(const ValueRange& range) {
  if (range.count() == 0) return;
  const std::uint64_t span = std::uint64_t{range.highest()} - range.lowest() + 1;
  if (span > kNumbersPerValue * range.count() + kSlack) return;
  first_ = range.lowest();
  dense_.assign(static_cast<std::size_t>(span), kNone);
}

std::optional<MidValueId> ValueMap::find_sparse(graph::ValueId value) const {
  const auto found = sparse_.find(value);
  if (found == sparse_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orlim::codegen::mid::detail
