/*
 * Maps value numbers to tensor shapes in three stores: runs_, each giving the first number of a
 * stretch of consecutive numbers and the slot where it begins; slots_, each an index into shapes_
 * or kEmpty; and the scattered_ map for numbers outside every run. Inserts classify each number
 * with place, reserve all room first and then write without allocating; holes_ counts the empty
 * slots and limits how far a run may be padded. The iterator merges slots and scattered_ in
 * increasing number, which to_map and the equality operators rely on.
 */
#include "orlim/codegen/graph/value_shape_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "orlim/codegen/reserve_more.hpp"

namespace orlim::codegen::graph {

// The source is left an empty table: its containers are moved from and its counters reset to
// match.
ValueShapeTable::ValueShapeTable(ValueShapeTable&& other) noexcept
    : runs_(std::move(other.runs_)),
      slots_(std::move(other.slots_)),
      scattered_(std::move(other.scattered_)),
      shapes_(std::move(other.shapes_)),
      last_shape_(std::exchange(other.last_shape_, kEmpty)),
      size_(std::exchange(other.size_, 0)),
      holes_(std::exchange(other.holes_, 0)) {}

ValueShapeTable& ValueShapeTable::operator=(const ValueShapeTable& other) {
  if (this != &other) {
    ValueShapeTable copy(other);  // all or nothing
    swap(copy);
  }
  return *this;
}

ValueShapeTable& ValueShapeTable::operator=(ValueShapeTable&& other) noexcept {
  if (this != &other) {
    ValueShapeTable taken(std::move(other));
    swap(taken);
  }
  return *this;
}

void ValueShapeTable::swap(ValueShapeTable& other) noexcept {
  runs_.swap(other.runs_);
  slots_.swap(other.slots_);
  scattered_.swap(other.scattered_);
  shapes_.swap(other.shapes_);
  std::swap(last_shape_, other.last_shape_);
  std::swap(size_, other.size_);
  std::swap(holes_, other.holes_);
}

ValueShapeTable::Iterator::Iterator(const ValueShapeTable* table, std::size_t run, std::size_t slot,
                                    Scattered scattered)
    : table_(table), run_(run), slot_(slot), scattered_(scattered) {}

// The scattered entry comes first when the slots are used up or its number is below the current
// slot's, which is the run's first number plus the slot's offset in the run.
bool ValueShapeTable::Iterator::at_scattered() const {
  if (scattered_ == table_->scattered_.end()) return false;
  if (slot_ == table_->slots_.size()) return true;
  const Run& run = table_->runs_[run_];
  return scattered_->first < run.first_number + static_cast<std::uint32_t>(slot_ - run.first_slot);
}

ValueShapeTable::Entry ValueShapeTable::Iterator::operator*() const {
  if (at_scattered()) return Entry{ValueId{scattered_->first}, table_->shapes_[scattered_->second]};
  const Run& run = table_->runs_[run_];
  return Entry{ValueId{run.first_number + static_cast<std::uint32_t>(slot_ - run.first_slot)},
               table_->shapes_[table_->slots_[slot_]]};
}

ValueShapeTable::Iterator& ValueShapeTable::Iterator::operator++() {
  if (at_scattered()) {
    ++scattered_;
    return *this;
  }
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
  Iterator first(this, 0, 0, scattered_.begin());
  first.skip_empty();
  return first;
}

std::size_t ValueShapeTable::run_end_slot(std::size_t run) const {
  return run + 1 < runs_.size() ? runs_[run + 1].first_slot : slots_.size();
}

// The last run whose first number is at most number, or kNone below every run; the last run is
// tried before any search. Example: first numbers 0, 100, 250 and number 120 stop upper_bound at
// 250, giving run 1.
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
  // run_below keeps number at or above the run's first, so this cannot wrap. With first number 100
  // at slot 10 and the next run at slot 15, 103 maps to slot 13 and 120 lies past the run, giving
  // kNone.
  const std::size_t slot = runs_[run].first_slot + (number - runs_[run].first_number);
  return slot < run_end_slot(run) ? slot : kNone;
}

std::size_t ValueShapeTable::slot_of(std::uint32_t number) const {
  const std::size_t run = run_below(number);
  return run == kNone ? kNone : slot_in(run, number);
}

const TensorShape* ValueShapeTable::find(ValueId value) const {
  const std::size_t slot = slot_of(value.number);
  if (slot != kNone && slots_[slot] != kEmpty) return &shapes_[slots_[slot]];
  if (scattered_.empty()) return nullptr;
  const auto found = scattered_.find(value.number);
  return found == scattered_.end() ? nullptr : &shapes_[found->second];
}

// A present slot's entry is found where the slot is; a scattered entry, with
// the first slot after it, which starts the next run: scattered numbers lie
// outside every run, and a run's first slot always holds a value. No lookup
// walks the empty slots of a filled gap.
ValueShapeTable::Iterator ValueShapeTable::find_entry(ValueId value) const {
  const std::size_t run = run_below(value.number);
  if (run != kNone) {
    const std::size_t slot = slot_in(run, value.number);
    if (slot != kNone && slots_[slot] != kEmpty) {
      // lower_bound puts the scattered position at or above this number, so iteration from here
      // still merges both stores.
      return Iterator(this, run, slot, scattered_.lower_bound(value.number));
    }
  }
  if (scattered_.empty()) return end();
  const auto found = scattered_.find(value.number);
  if (found == scattered_.end()) return end();
  const std::size_t next_run = run == kNone ? 0 : run + 1;
  return Iterator(this, next_run,
                  next_run < runs_.size() ? runs_[next_run].first_slot : slots_.size(), found);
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

// Reuses last_shape_ or the last listed shape when equal, else moves the caller's shape in, so
// equal shapes listed apart get separate entries. Only the push_back can fail, and it does so
// before the table changes.
std::uint32_t ValueShapeTable::list_shape(TensorShape& shape) {
  if (last_shape_ != kEmpty && same_shape(shapes_[last_shape_], shape)) return last_shape_;
  if (!shapes_.empty() && same_shape(shapes_.back(), shape)) {
    return static_cast<std::uint32_t>(shapes_.size() - 1);
  }
  shapes_.push_back(std::move(shape));
  return static_cast<std::uint32_t>(shapes_.size() - 1);
}

bool ValueShapeTable::extends_last_run(std::uint32_t number) const {
  // Only when a slot can be pushed without reallocating and number follows the run's last slot:
  // first number 100 at slot 10 with 13 slots extends only for 103. The >= test keeps the
  // subtraction from wrapping.
  if (runs_.empty() || slots_.size() == slots_.capacity()) return false;
  const Run& last = runs_.back();
  return number >= last.first_number &&
         number - last.first_number == slots_.size() - last.first_slot;
}

// Append for an empty table or a number past the last run's end; EmptySlot or Present inside a
// run; otherwise the number lies below the first run or between runs, and scattered_ decides.
auto ValueShapeTable::place(std::uint32_t number) const -> Place {
  if (runs_.empty()) return Place::Append;
  const std::size_t run = run_below(number);
  if (run != kNone) {
    const std::size_t slot = slot_in(run, number);
    if (slot != kNone) return slots_[slot] == kEmpty ? Place::EmptySlot : Place::Present;
    if (run + 1 == runs_.size()) return Place::Append;
  }
  return scattered_.contains(number) ? Place::Present : Place::Scattered;
}

std::size_t ValueShapeTable::gap_before(std::uint32_t number) const {
  const Run& last = runs_.back();
  // Numbers skipped past the last run's end: first number 100 with 3 slots in the run and number
  // 110 gives 7.
  return number - last.first_number - (slots_.size() - last.first_slot);
}

bool ValueShapeTable::fills_gap(std::size_t gap) const {
  // Padding is allowed while the holes stay at most 16 above the present slots: with 10 full slots
  // and no holes, a gap of 20 fills (20 <= 26) and one of 30 does not.
  return holes_ + gap <= slots_.size() - holes_ + 16;
}

bool ValueShapeTable::reserve_append(std::uint32_t first, std::size_t count) {
  // Room for every append plus the padding, or for one more run when not padding, so append never
  // allocates.
  const bool fill = !runs_.empty() && fills_gap(gap_before(first));
  codegen::reserve_more(slots_, count + (fill ? gap_before(first) : 0));
  codegen::reserve_more(runs_, fill ? 0 : 1);
  return fill;
}

void ValueShapeTable::append(std::uint32_t number, std::uint32_t shape, bool fill) noexcept {
  // An empty table's first value starts run 0 at slot 0.
  if (runs_.empty()) {
    runs_.push_back(Run{number, 0});
  } else if (const std::size_t gap = gap_before(number); gap != 0) {
    if (fill) {
      slots_.resize(slots_.size() + gap, kEmpty);
      holes_ += gap;
    } else {
      runs_.push_back(Run{number, slots_.size()});
    }
  }
  slots_.push_back(shape);
}

bool ValueShapeTable::insert(ValueId value, TensorShape shape) {
  return insert_consecutive(value, std::span(&shape, 1)) == 1;
}

// What a counter hands out, one value with room for its slot, goes in here:
// only listing the shape can fail, before anything changes.
bool ValueShapeTable::append_next(ValueId value, std::span<TensorShape> shapes) {
  // Anything else, such as the first insert or a full slots_, goes through insert_range.
  if (shapes.size() != 1 || !extends_last_run(value.number)) return false;
  const std::uint32_t listed = list_shape(shapes.front());
  slots_.push_back(listed);
  last_shape_ = listed;
  ++size_;
  return true;
}

std::size_t ValueShapeTable::insert_consecutive(ValueId first, std::span<TensorShape> shapes) {
  if (append_next(first, shapes)) return 1;
  return insert_range(first, shapes, false).value_or(0);
}

bool ValueShapeTable::insert_new(ValueId first, std::span<TensorShape> shapes) {
  // All or nothing: a present value makes insert_range return nullopt before any change.
  return append_next(first, shapes) || insert_range(first, shapes, true).has_value();
}

// Everything that can fail comes first: room for the appends and the shapes,
// and the map entries of the scattered values, made in a map of their own.
// Then the values go in, and nothing allocates.
std::optional<std::size_t> ValueShapeTable::insert_range(ValueId first,
                                                         std::span<TensorShape> shapes,
                                                         bool only_new) {
  if (shapes.empty()) return 0;
  // Rejects, before any change, a range that would pass the largest number: first 0xFFFFFFFE with
  // three shapes needs 2 more numbers but only 1 remains.
  if (shapes.size() - 1 > 0xFFFF'FFFFU - first.number) {
    throw std::length_error("ValueShapeTable: numbers past 2^32 - 1");
  }
  std::size_t added = 0;
  std::size_t appends = 0;
  std::uint32_t first_append = 0;
  std::map<std::uint32_t, std::uint32_t> scattered;
  // The first pass only classifies and counts; scattered numbers get their map nodes here, in
  // number order, so the end hint holds.
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(first.number + i);
    const Place where = place(number);
    if (where == Place::Present && only_new) return std::nullopt;
    if (where != Place::Present) ++added;
    if (where == Place::Append && appends++ == 0) first_append = number;
    if (where == Place::Scattered) scattered.emplace_hint(scattered.end(), number, kEmpty);
  }
  // Whether the first append fills the gap before it: decided here, before
  // the values below it fill empty slots and change the count of holes.
  const bool fill = appends != 0 && reserve_append(first_append, appends);
  codegen::reserve_more(shapes_, added);

  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(first.number + i);
    // place is asked again: writes to empty slots and to scattered_ leave the runs unchanged, and
    // after the first append each later one continues the run with no gap.
    const Place where = place(number);
    if (where == Place::Present) continue;
    const std::uint32_t listed = list_shape(shapes[i]);
    if (where == Place::EmptySlot) {
      slots_[slot_of(number)] = listed;
      --holes_;
    } else if (where == Place::Append) {
      append(number, listed, fill);
    } else {
      auto entry = scattered.extract(number);
      entry.mapped() = listed;
      scattered_.insert(std::move(entry));
    }
    last_shape_ = listed;
  }
  size_ += added;
  return added;
}

void ValueShapeTable::reserve_more(std::size_t values) { codegen::reserve_more(slots_, values); }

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
  // Sizes are compared first, as std::equal with three iterators reads only the left range's
  // length. Layout does not matter: values held in runs in one table and in scattered_ in the
  // other compare equal, since iteration merges both.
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
