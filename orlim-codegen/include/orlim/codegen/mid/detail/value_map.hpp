#pragma once
// The value map of one scope: the mid-level value that stands for each graph
// value entered so far. A scope's values are numbered in one run (the graph's
// below its value counter, a built body's from its first argument on), so the
// map is a list indexed by number over the range of the values the scope will
// enter. Hand-made bodies may number their values freely: where that range is
// large next to the number of values, or for a value outside it, entries go
// to an ordered map instead, so no caller-chosen number decides how much the
// map allocates.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"

namespace orlim::codegen::mid::detail {

// The lowest and highest of the values a scope will enter, and how many.
class ValueRange {
 public:
  void add(graph::ValueId value);

  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] std::uint32_t lowest() const { return lowest_; }
  [[nodiscard]] std::uint32_t highest() const { return highest_; }

 private:
  std::size_t count_ = 0;
  std::uint32_t lowest_ = 0;
  std::uint32_t highest_ = 0;
};

class ValueMap {
 public:
  // A list over `range` when it spans at most a few times as many numbers as
  // it holds values; else an ordered map alone.
  explicit ValueMap(const ValueRange& range);

  ValueMap(const ValueMap&) = default;
  ValueMap& operator=(const ValueMap&) = default;
  // A moved-from map has no entries; moving a map into itself leaves it
  // unchanged.
  ValueMap(ValueMap&& other) noexcept
      : first_(std::exchange(other.first_, 0)),
        dense_(std::exchange(other.dense_, {})),
        sparse_(std::exchange(other.sparse_, {})) {}
  ValueMap& operator=(ValueMap&& other) noexcept {
    if (this != &other) {
      first_ = std::exchange(other.first_, 0);
      dense_ = std::exchange(other.dense_, {});
      sparse_ = std::exchange(other.sparse_, {});
    }
    return *this;
  }
  ~ValueMap() = default;

  [[nodiscard]] std::optional<MidValueId> find(graph::ValueId value) const {
    const MidValueId id = find_or_none(value);
    if (id == kNone) return std::nullopt;
    return id;
  }

  // The entry for `value`, or kNone: find() without the optional, for the
  // loops that look up every input.
  [[nodiscard]] MidValueId find_or_none(graph::ValueId value) const {
    if (!dense(value)) return find_sparse(value).value_or(kNone);
    return dense_[value.number - first_];
  }

  // Marks a number without an entry. No arena reaches 2^32 values, so no
  // value has this identifier.
  static constexpr MidValueId kNone{0xFFFF'FFFFU};

  // Enters `value`, replacing what stood for it before.
  void enter(graph::ValueId value, MidValueId id) {
    if (dense(value)) {
      dense_[value.number - first_] = id;
    } else {
      sparse_.insert_or_assign(value, id);
    }
  }

  // Calls `visit(value, id)` for every entry.
  template <class Visit>
  void each(Visit visit) const {
    for (std::size_t i = 0; i < dense_.size(); ++i) {
      if (dense_[i] != kNone)
        visit(graph::ValueId{first_ + static_cast<std::uint32_t>(i)}, dense_[i]);
    }
    for (const auto& [value, id] : sparse_) visit(value, id);
  }

 private:
  [[nodiscard]] bool dense(graph::ValueId value) const {
    return value.number >= first_ && value.number - first_ < dense_.size();
  }
  [[nodiscard]] std::optional<MidValueId> find_sparse(graph::ValueId value) const;

  std::uint32_t first_ = 0;
  std::vector<MidValueId> dense_;  // the entry of number first_ + i, or kNone
  std::map<graph::ValueId, MidValueId> sparse_;
};

}  // namespace orlim::codegen::mid::detail
