#include "orlim/codegen/graph/value_shape_table.hpp"

#include <algorithm>
#include <utility>

namespace orlim::codegen::graph {

ValueShapeTable::Iterator::Iterator(const ValueShapeTable* table, std::size_t run, std::size_t slot)
    : table_(table), run_(run), slot_(slot) {}

ValueShapeTable::Entry ValueShapeTable::Iterator::operator*() const {
  const Run& run = table_->runs_[run_];
  return Entry{ValueId{run.first_number + static_cast<std::uint32_t>(slot_ - run.first_slot)},
               table_->shapes_[table_->slots_[slot_]]};
}

ValueShapeTable::Iterator& ValueShapeTable::Iterator::operator++() {
  ++slot_;
  skip_empty();
  return *this;
}

// Moves to the first present slot from here on, keeping `run_` the run that
// holds it (runs never end up empty, but a run may start past empty slots).
void ValueShapeTable::Iterator::skip_empty() {
  const std::size_t slots = table_->slots_.size();
  while (slot_ < slots && table_->slots_[slot_] == kEmpty) ++slot_;
  if (slot_ == slots) {
    run_ = table_->runs_.size();
    return;
  }
  while (run_ + 1 < table_->runs_.size() && table_->runs_[run_ + 1].first_slot <= slot_) ++run_;
}

ValueShapeTable::Iterator ValueShapeTable::begin() const {
  Iterator first(this, 0, 0);
  first.skip_empty();
  return first;
}

std::size_t ValueShapeTable::run_end_slot(std::size_t run) const {
  return run + 1 < runs_.size() ? runs_[run + 1].first_slot : slots_.size();
}

std::size_t ValueShapeTable::run_below(std::uint32_t number) const {
  if (runs_.empty()) return kNone;
  if (runs_.back().first_number <= number) return runs_.size() - 1;
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), number,
                       [](std::uint32_t n, const Run& run) { return n < run.first_number; });
  if (after == runs_.begin()) return kNone;
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

std::size_t ValueShapeTable::slot_in(std::size_t run, std::uint32_t number) const {
  const std::size_t slot = runs_[run].first_slot + (number - runs_[run].first_number);
  return slot < run_end_slot(run) ? slot : kNone;
}

const TensorShape* ValueShapeTable::find(ValueId value) const {
  const std::size_t run = run_below(value.number);
  if (run == kNone) return nullptr;
  const std::size_t slot = slot_in(run, value.number);
  if (slot == kNone || slots_[slot] == kEmpty) return nullptr;
  return &shapes_[slots_[slot]];
}

ValueShapeTable::Iterator ValueShapeTable::find_entry(ValueId value) const {
  const std::size_t run = run_below(value.number);
  if (run == kNone) return end();
  const std::size_t slot = slot_in(run, value.number);
  if (slot == kNone || slots_[slot] == kEmpty) return end();
  return Iterator(this, run, slot);
}

namespace {

// Shape equality as a plain loop: the shapes compared here are short, and a
// call of memcmp would cost more than the comparison.
bool same_shape(const TensorShape& a, const TensorShape& b) {
  if (a.rank() != b.rank()) return false;
  for (std::size_t i = 0; i < a.rank(); ++i) {
    if (a.dimensions[i] != b.dimensions[i]) return false;
  }
  return true;
}

}  // namespace

std::uint32_t ValueShapeTable::list_shape(TensorShape shape) {
  if (last_shape_ != kEmpty && same_shape(shapes_[last_shape_], shape)) return last_shape_;
  if (!shapes_.empty() && same_shape(shapes_.back(), shape)) {
    return static_cast<std::uint32_t>(shapes_.size() - 1);
  }
  shapes_.push_back(std::move(shape));
  return static_cast<std::uint32_t>(shapes_.size() - 1);
}

void ValueShapeTable::insert_slot(std::size_t position, std::uint32_t shape) {
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(position), shape);
  for (Run& run : runs_) {
    if (run.first_slot >= position) ++run.first_slot;
  }
}

bool ValueShapeTable::insert(ValueId value, TensorShape shape) {
  const std::uint32_t number = value.number;
  if (runs_.empty()) runs_.push_back(Run{number, 0});
  const std::size_t run = run_below(number);
  std::size_t slot = run == kNone ? kNone : slot_in(run, number);
  if (slot != kNone && slots_[slot] != kEmpty) return false;
  const std::uint32_t listed = list_shape(std::move(shape));
  last_shape_ = listed;
  ++size_;
  if (slot != kNone) {
    slots_[slot] = listed;
    return true;
  }
  if (run != kNone && run + 1 == runs_.size()) {
    // Past the last run: fill a narrow gap, start a run after a wide one.
    const std::size_t length = slots_.size() - runs_[run].first_slot;
    const std::size_t gap = number - runs_[run].first_number - length;
    if (gap <= slots_.size() + 16) {
      slots_.resize(slots_.size() + gap, kEmpty);
    } else {
      runs_.push_back(Run{number, slots_.size()});
    }
    slots_.push_back(listed);
    return true;
  }
  // Below the last run and outside every run: one more slot at the end of the
  // run just below when the number follows it, else a new run of one.
  const std::size_t end_slot = run == kNone ? 0 : run_end_slot(run);
  const bool extends =
      run != kNone && number - runs_[run].first_number == end_slot - runs_[run].first_slot;
  insert_slot(end_slot, listed);
  if (!extends) {
    const std::size_t position = run == kNone ? 0 : run + 1;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(position), Run{number, end_slot});
  }
  return true;
}

void ValueShapeTable::reserve_more(std::size_t values) {
  const std::size_t needed = slots_.size() + values;
  if (needed > slots_.capacity()) slots_.reserve(std::max(needed, 2 * slots_.capacity()));
}

std::map<ValueId, TensorShape> ValueShapeTable::to_map() const& {
  std::map<ValueId, TensorShape> map;
  for (const auto& [value, shape] : *this) map.emplace_hint(map.end(), value, shape);
  return map;
}

std::map<ValueId, TensorShape> ValueShapeTable::to_map() && {
  std::map<ValueId, TensorShape> map = std::as_const(*this).to_map();
  *this = ValueShapeTable();
  return map;
}

bool operator==(const ValueShapeTable& a, const ValueShapeTable& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}

bool operator==(const ValueShapeTable& table, const std::map<ValueId, TensorShape>& map) {
  return table.size() == map.size() &&
         std::equal(table.begin(), table.end(), map.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}

bool operator==(const ValueSet& a, const ValueSet& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const ValueSet& values, const std::set<ValueId>& set) {
  return values.size() == set.size() && std::equal(values.begin(), values.end(), set.begin());
}

}  // namespace orlim::codegen::graph
