#pragma once
// The values of one scope (the graph, or a repeat body being built) with their
// shapes: a value set and its shape map in one, stored by value number, read
// in value order.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"

namespace orlim::codegen::graph {

// Slots indexed by value number, in runs of consecutive numbers; a number of a
// run that is not a value of the scope has an empty slot. Counters hand
// numbers out in increasing order and, apart from what repeat bodies take,
// without gaps, so adding a value is an append and finding one an index into
// the last run. A gap is filled with empty slots only while the empty slots
// stay within the values in slots plus 16, else it starts a new run, so the
// slots stay within about twice the values, and a jump of billions of numbers
// costs one run. Values may arrive in any order (a direct caller of insert, or
// a hand-made body whose arguments lie above the counter that numbers its
// results): one that falls below the last run and outside every run goes to
// an ordered map beside the runs, so any order costs O(log n) per value, and
// only appends are O(1). A slot holds the position of its shape in a list of
// shapes: a value whose shape equals that of the value added just before it,
// or the last shape listed, shares that entry, so a graph whose values have a
// handful of shapes keeps little more than one number per value.
//
// Every insert is all or nothing: when an allocation fails, the table is as it
// was. A moved-from table is empty; self-move-assignment leaves a table as it
// was.
class ValueShapeTable {
 public:
  // One value with its shape; `first` and `second` read like a map's entry.
  struct Entry {
    ValueId first;
    const TensorShape& second;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };

    Iterator() = default;
    Entry operator*() const;
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.slot_ == b.slot_ && a.scattered_ == b.scattered_;
    }

   private:
    friend class ValueShapeTable;
    using Scattered = std::map<std::uint32_t, std::uint32_t>::const_iterator;
    Iterator(const ValueShapeTable* table, std::size_t run, std::size_t slot, Scattered scattered);
    void skip_empty();
    // Whether the entry is the scattered one rather than the slot's.
    [[nodiscard]] bool at_scattered() const;

    const ValueShapeTable* table_ = nullptr;
    std::size_t run_ = 0;
    std::size_t slot_ = 0;
    Scattered scattered_{};
  };
  using iterator = Iterator;
  using const_iterator = Iterator;

  [[nodiscard]] bool contains(ValueId value) const { return find(value) != nullptr; }
  // The value's shape, or null when the value is not in the table.
  [[nodiscard]] const TensorShape* find(ValueId value) const;
  // The value's entry, from which ++ goes on in value order, or end(); as
  // cheap as find.
  [[nodiscard]] Iterator find_entry(ValueId value) const;

  ValueShapeTable() = default;
  ValueShapeTable(const ValueShapeTable& other) = default;
  ValueShapeTable(ValueShapeTable&& other) noexcept;
  ValueShapeTable& operator=(const ValueShapeTable& other);
  ValueShapeTable& operator=(ValueShapeTable&& other) noexcept;
  ~ValueShapeTable() = default;
  void swap(ValueShapeTable& other) noexcept;

  // Adds the value with its shape; a value already present keeps its shape and
  // the call returns false.
  bool insert(ValueId value, TensorShape shape);
  // Adds the values first, first + 1, ... with `shapes` in order, all or
  // none; a value already present keeps its shape (and its entry of `shapes`
  // is left alone), the shapes of the values added are moved from. Returns
  // how many were added. A range past the last number, 2^32 - 1, is refused with
  // std::length_error.
  std::size_t insert_consecutive(ValueId first, std::span<TensorShape> shapes);
  // The same, but only when none of the values is present yet: else adds
  // nothing, leaves `shapes` alone and returns false.
  bool insert_new(ValueId first, std::span<TensorShape> shapes);
  // Room for `values` more values appended without gaps.
  void reserve_more(std::size_t values);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const {
    return Iterator(this, runs_.size(), slots_.size(), scattered_.end());
  }

  // The same entries as an ordered map; the second form leaves the table
  // empty.
  [[nodiscard]] std::map<ValueId, TensorShape> to_map() const&;
  [[nodiscard]] std::map<ValueId, TensorShape> to_map() &&;

  // Equal when they hold the same values with equal shapes.
  friend bool operator==(const ValueShapeTable& a, const ValueShapeTable& b);
  friend bool operator==(const ValueShapeTable& table, const std::map<ValueId, TensorShape>& map);

 private:
  struct Run {
    std::uint32_t first_number;
    std::size_t first_slot;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::uint32_t kEmpty = 0xFFFF'FFFFU;  // a slot without a value

  // Where a number is (Present) or would go.
  enum class Place : std::uint8_t { Present, EmptySlot, Append, Scattered };

  [[nodiscard]] std::size_t run_end_slot(std::size_t run) const;
  // The run whose numbers start at or below `number` (the last such), or kNone.
  [[nodiscard]] std::size_t run_below(std::uint32_t number) const;
  // The slot of `number` inside run `run`, or kNone.
  [[nodiscard]] std::size_t slot_in(std::size_t run, std::uint32_t number) const;
  // The slot of `number`, or kNone when no run holds one for it.
  [[nodiscard]] std::size_t slot_of(std::uint32_t number) const;
  [[nodiscard]] Place place(std::uint32_t number) const;
  // Whether `number` directly follows the last run and its slot is free.
  [[nodiscard]] bool extends_last_run(std::uint32_t number) const;
  // The numbers between the last run's end and `number` past it.
  [[nodiscard]] std::size_t gap_before(std::uint32_t number) const;
  // Whether a gap of `gap` numbers is filled with empty slots rather than
  // starting a new run.
  [[nodiscard]] bool fills_gap(std::size_t gap) const;
  // Makes room for appending `count` values from `first` on, past the last
  // run, so that the appends allocate nothing; returns whether the first of
  // them fills the gap before it.
  bool reserve_append(std::uint32_t first, std::size_t count);
  // Appends `number` past the last run: fills the gap before it when `fill`,
  // else starts a run there. The room is reserved.
  void append(std::uint32_t number, std::uint32_t shape, bool fill) noexcept;
  // Appends `value` when it is the one value of `shapes` and directly
  // follows the last run, with room for its slot: the usual insert.
  bool append_next(ValueId value, std::span<TensorShape> shapes);
  // insert_consecutive and insert_new apart from that: how many were added,
  // or nothing when a value is present and `only_new`.
  std::optional<std::size_t> insert_range(ValueId first, std::span<TensorShape> shapes,
                                          bool only_new);
  // The position of `shape` in `shapes_`, listing it when needed.
  std::uint32_t list_shape(TensorShape& shape);

  std::vector<Run> runs_;
  std::vector<std::uint32_t> slots_;  // a position in shapes_, or kEmpty
  // Values below the last run and outside every run, with their shapes'
  // positions: what arrived out of order.
  std::map<std::uint32_t, std::uint32_t> scattered_;
  std::vector<TensorShape> shapes_;
  std::uint32_t last_shape_ = kEmpty;  // the shape of the value added last
  std::size_t size_ = 0;
  std::size_t holes_ = 0;  // empty slots
};

// The values of a ValueShapeTable alone: the scope's value set.
class ValueSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = ValueId;
    using difference_type = std::ptrdiff_t;
    using reference = ValueId;

    Iterator() = default;
    explicit Iterator(ValueShapeTable::Iterator entry) : entry_(entry) {}
    ValueId operator*() const { return (*entry_).first; }
    Iterator& operator++() {
      ++entry_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    ValueShapeTable::Iterator entry_;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;

  explicit ValueSet(const ValueShapeTable& table) : table_(&table) {}

  [[nodiscard]] bool contains(ValueId value) const { return table_->contains(value); }
  [[nodiscard]] Iterator find(ValueId value) const { return Iterator(table_->find_entry(value)); }
  [[nodiscard]] std::size_t size() const { return table_->size(); }
  [[nodiscard]] bool empty() const { return table_->empty(); }
  [[nodiscard]] Iterator begin() const { return Iterator(table_->begin()); }
  [[nodiscard]] Iterator end() const { return Iterator(table_->end()); }

  friend bool operator==(const ValueSet& a, const ValueSet& b);
  friend bool operator==(const ValueSet& values, const std::set<ValueId>& set);

 private:
  const ValueShapeTable* table_;
};

}  // namespace orlim::codegen::graph
