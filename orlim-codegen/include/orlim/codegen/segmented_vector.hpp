#pragma once
// A list that only grows, kept in segments of doubling size that never move:
// segment 0 holds FirstSegment elements and segment k >= 1 holds
// FirstSegment * 2^(k-1), so the capacity stays within twice the size (past
// the first segment). An element is constructed once where it stays, and no
// growth copies the elements or touches memory a second time, which a
// doubling vector does at every step. Elements are read by position (a bit
// width and a subtraction find the segment) or through SegmentedView, a
// read-only random-access view.

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <ranges>
#include <stdexcept>
#include <utility>

namespace orlim::codegen {

template <class T, std::size_t FirstSegment = 16>
class SegmentedView;

template <class T, std::size_t FirstSegment = 16>
class SegmentedVector {
  static_assert(std::has_single_bit(FirstSegment), "the first segment's size is a power of two");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using View = SegmentedView<T, FirstSegment>;

  // Enough segments for 2^32 elements: more than any list of graph records.
  static constexpr size_type kSegments = 33 - std::countr_zero(FirstSegment);

  SegmentedVector() noexcept = default;
  SegmentedVector(const SegmentedVector& other) { append_copies(other); }
  // A moved-from list is empty.
  SegmentedVector(SegmentedVector&& other) noexcept { take(other); }
  SegmentedVector& operator=(const SegmentedVector& other) {
    if (this != &other) {
      SegmentedVector copy(other);  // all or nothing: a failed copy leaves this list alone
      swap(copy);
    }
    return *this;
  }
  // Moving a list into itself leaves it unchanged.
  SegmentedVector& operator=(SegmentedVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SegmentedVector() { release(); }

  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return segment_start(allocated_); }
  [[nodiscard]] static constexpr size_type max_size() noexcept { return segment_start(kSegments); }

  // Positions must exist, as with std::vector.
  [[nodiscard]] T& operator[](size_type index) noexcept { return *at_position(index); }
  [[nodiscard]] const T& operator[](size_type index) const noexcept { return *at_position(index); }
  [[nodiscard]] T& front() noexcept { return (*this)[0]; }
  [[nodiscard]] const T& front() const noexcept { return (*this)[0]; }
  [[nodiscard]] T& back() noexcept { return (*this)[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return (*this)[size_ - 1]; }

  [[nodiscard]] View view() const noexcept { return View(*this); }

  // Constructs the new last element in place. If allocation or the
  // construction throws, the list keeps its elements (it may keep a new, empty
  // segment as capacity).
  template <class... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    if (size_ == capacity()) add_segment();
    T* slot = at_position(size_);
    std::construct_at(slot, std::forward<Arguments>(arguments)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  // Destroys the last element, which must exist; its segment stays as capacity.
  void pop_back() noexcept {
    --size_;
    std::destroy_at(at_position(size_));
  }

  void swap(SegmentedVector& other) noexcept {
    std::swap(segments_, other.segments_);
    std::swap(allocated_, other.allocated_);
    std::swap(size_, other.size_);
  }

  friend bool operator==(const SegmentedVector& a, const SegmentedVector& b) {
    if (a.size_ != b.size_) return false;
    for (size_type i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

  // The segment that holds position `index`, and where that segment starts.
  [[nodiscard]] static constexpr size_type segment_of(size_type index) noexcept {
    return static_cast<size_type>(std::bit_width(index >> std::countr_zero(FirstSegment)));
  }
  [[nodiscard]] static constexpr size_type segment_start(size_type segment) noexcept {
    return segment == 0 ? 0 : FirstSegment << (segment - 1);
  }
  [[nodiscard]] static constexpr size_type segment_size(size_type segment) noexcept {
    return segment == 0 ? FirstSegment : FirstSegment << (segment - 1);
  }

 private:
  [[nodiscard]] T* at_position(size_type index) const noexcept {
    const size_type segment = segment_of(index);
    return segments_[segment] + (index - segment_start(segment));
  }

  void add_segment() {
    if (allocated_ == kSegments) throw std::length_error("SegmentedVector");
    segments_[allocated_] = std::allocator<T>().allocate(segment_size(allocated_));
    ++allocated_;
  }

  // Copies `other`'s elements after this list's (empty) ones; on an exception
  // the list frees what it made and the exception passes on.
  void append_copies(const SegmentedVector& other) {
    try {
      for (size_type i = 0; i < other.size_; ++i) emplace_back(other[i]);
    } catch (...) {
      release();
      throw;
    }
  }

  // Destroys the elements in order and frees the segments, leaving the list empty.
  void release() noexcept {
    for (size_type segment = 0; segment < allocated_; ++segment) {
      T* first = segments_[segment];
      const size_type start = segment_start(segment);
      if (size_ > start) std::destroy_n(first, std::min(size_ - start, segment_size(segment)));
      std::allocator<T>().deallocate(first, segment_size(segment));
      segments_[segment] = nullptr;
    }
    allocated_ = 0;
    size_ = 0;
  }

  // Takes `other`'s segments, leaving it empty; this list holds nothing.
  void take(SegmentedVector& other) noexcept {
    segments_ = other.segments_;
    allocated_ = std::exchange(other.allocated_, 0);
    size_ = std::exchange(other.size_, 0);
    other.segments_.fill(nullptr);
  }

  std::array<T*, kSegments> segments_{};
  size_type allocated_ = 0;  // segments 0 to allocated_ - 1 exist
  size_type size_ = 0;
};

// A read-only view of a SegmentedVector; it reads like a span: size, indexing,
// front and back, and random-access iteration. It refers to the list object
// itself, so it follows the list as it grows, and it is valid as long as that
// object lives where it is: unlike a span over a vector, it does not follow the
// elements when the list (or the graph holding it) is moved.
template <class T, std::size_t FirstSegment>
class SegmentedView : public std::ranges::view_interface<SegmentedView<T, FirstSegment>> {
 public:
  using List = SegmentedVector<T, FirstSegment>;
  using value_type = T;
  using size_type = std::size_t;

  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    Iterator() = default;
    Iterator(const List* list, size_type index) : list_(list), index_(index) {}

    const T& operator*() const { return (*list_)[index_]; }
    const T* operator->() const { return &**this; }
    const T& operator[](difference_type offset) const { return *(*this + offset); }

    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    Iterator& operator--() {
      --index_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator before = *this;
      --index_;
      return before;
    }
    Iterator& operator+=(difference_type offset) {
      index_ = static_cast<size_type>(static_cast<difference_type>(index_) + offset);
      return *this;
    }
    Iterator& operator-=(difference_type offset) { return *this += -offset; }
    friend Iterator operator+(Iterator at, difference_type offset) { return at += offset; }
    friend Iterator operator+(difference_type offset, Iterator at) { return at += offset; }
    friend Iterator operator-(Iterator at, difference_type offset) { return at -= offset; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const Iterator& a, const Iterator& b) {
      return a.index_ <=> b.index_;
    }

   private:
    const List* list_ = nullptr;
    size_type index_ = 0;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;
  using reverse_iterator = std::reverse_iterator<Iterator>;

  SegmentedView() = default;
  explicit SegmentedView(const List& list) : list_(&list) {}

  [[nodiscard]] size_type size() const { return list_ == nullptr ? 0 : list_->size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const T& operator[](size_type index) const { return (*list_)[index]; }
  [[nodiscard]] const T& front() const { return (*list_)[0]; }
  [[nodiscard]] const T& back() const { return (*list_)[size() - 1]; }
  [[nodiscard]] Iterator begin() const { return Iterator(list_, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(list_, size()); }
  [[nodiscard]] reverse_iterator rbegin() const { return reverse_iterator(end()); }
  [[nodiscard]] reverse_iterator rend() const { return reverse_iterator(begin()); }

 private:
  const List* list_ = nullptr;
};

}  // namespace orlim::codegen

template <class T, std::size_t FirstSegment>
inline constexpr bool
    std::ranges::enable_borrowed_range<orlim::codegen::SegmentedView<T, FirstSegment>> = true;
