#pragma once
// A list that keeps its first N elements inside itself and moves to the heap
// only when it grows past them. Most lists of the graphs and lowered graphs hold
// one to four entries (an operation's inputs and results, a shape's
// dimensions), so this saves an allocation per list without changing how the
// lists read: begin/end, size, indexing, comparison, and implicit conversion to
// std::span.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace orlim::codegen {

template <class T, std::size_t N>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "SmallVector holds plain values only");
  static_assert(N > 0 && N <= std::numeric_limits<std::uint32_t>::max());

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVector() noexcept : inline_{} {}
  SmallVector(std::initializer_list<T> values) : SmallVector() { assign(values.begin(), values.end()); }
  // From any contiguous list of T: a span, a vector, an array.
  SmallVector(std::span<const T> values) : SmallVector() {  // NOLINT(google-explicit-constructor)
    assign(values.begin(), values.end());
  }
  SmallVector(const std::vector<T>& values)  // NOLINT(google-explicit-constructor)
      : SmallVector(std::span<const T>(values)) {}
  template <std::input_iterator Iterator>
  SmallVector(Iterator first, Iterator last) : SmallVector() {
    assign(first, last);
  }
  SmallVector(size_type count, const T& value) : SmallVector() { assign(count, value); }

  SmallVector(const SmallVector& other) : SmallVector() {
    if (other.on_heap()) {
      assign(other.begin(), other.end());
    } else {
      copy_inline(other);
    }
  }
  // A moved-from list is empty.
  SmallVector(SmallVector&& other) noexcept : SmallVector() { take(other); }
  SmallVector& operator=(const SmallVector& other) {
    if (this == &other) return *this;
    if (on_heap() || other.on_heap()) {
      assign(other.begin(), other.end());
    } else {
      copy_inline(other);
    }
    return *this;
  }
  // Moving a list into itself leaves it unchanged.
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  SmallVector& operator=(std::initializer_list<T> values) {
    assign(values.begin(), values.end());
    return *this;
  }
  ~SmallVector() { release(); }

  template <std::input_iterator Iterator>
  void assign(Iterator first, Iterator last) {
    clear();
    if constexpr (std::contiguous_iterator<Iterator> &&
                  std::is_same_v<std::iter_value_t<Iterator>, T>) {
      // One block copy; memmove, since the source may lie in this list.
      const auto count = static_cast<size_type>(last - first);
      reserve(count);
      if (count != 0) std::memmove(data(), std::to_address(first), count * sizeof(T));
      size_ = static_cast<std::uint32_t>(count);
      return;
    }
    if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                    typename std::iterator_traits<Iterator>::iterator_category>) {
      reserve(static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) push_back(*first);
  }
  void assign(size_type count, const T& value) {
    clear();
    reserve(count);
    for (size_type i = 0; i < count; ++i) data()[i] = value;
    size_ = static_cast<std::uint32_t>(count);
  }

  [[nodiscard]] T* data() noexcept { return on_heap() ? heap_ : inline_; }
  [[nodiscard]] const T* data() const noexcept { return on_heap() ? heap_ : inline_; }
  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] size_type capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] static constexpr size_type inline_capacity() noexcept { return N; }

  [[nodiscard]] iterator begin() noexcept { return data(); }
  [[nodiscard]] iterator end() noexcept { return data() + size_; }
  [[nodiscard]] const_iterator begin() const noexcept { return data(); }
  [[nodiscard]] const_iterator end() const noexcept { return data() + size_; }
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }

  // Indexing, front and back need a position that exists, as with std::vector.
  [[nodiscard]] T& operator[](size_type index) noexcept { return data()[index]; }
  [[nodiscard]] const T& operator[](size_type index) const noexcept { return data()[index]; }
  [[nodiscard]] T& front() noexcept { return data()[0]; }
  [[nodiscard]] const T& front() const noexcept { return data()[0]; }
  [[nodiscard]] T& back() noexcept { return data()[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return data()[size_ - 1]; }

  void clear() noexcept { size_ = 0; }
  void pop_back() noexcept { --size_; }

  void push_back(const T& value) {
    if (size_ == capacity_) {
      const T copy = value;  // `value` may live in this list
      grow(size_ + size_type{1});
      data()[size_++] = copy;
      return;
    }
    data()[size_++] = value;
  }
  template <class... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    push_back(T(std::forward<Arguments>(arguments)...));
    return back();
  }

  void reserve(size_type wanted) {
    if (wanted > capacity_) grow(wanted);
  }
  void resize(size_type count, const T& value = T()) {
    reserve(count);
    for (size_type i = size_; i < count; ++i) data()[i] = value;
    size_ = static_cast<std::uint32_t>(count);
  }

  friend bool operator==(const SmallVector& left, const SmallVector& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
  }
  friend auto operator<=>(const SmallVector& left, const SmallVector& right)
    requires std::three_way_comparable<T>
  {
    return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                  right.end());
  }

 private:
  [[nodiscard]] bool on_heap() const noexcept { return capacity_ > N; }

  // Moves to a heap block of at least `wanted` elements, doubling so that a
  // run of push_back stays linear.
  void grow(size_type wanted) {
    constexpr size_type kMost = std::numeric_limits<std::uint32_t>::max();
    if (wanted > kMost) throw std::length_error("SmallVector");
    const size_type doubled = std::min(kMost, size_type{capacity_} * 2);
    const size_type capacity = std::max(wanted, doubled);
    std::allocator<T> allocator;
    T* block = allocator.allocate(capacity);
    if (size_ != 0) std::memcpy(block, data(), size_ * sizeof(T));
    release();
    heap_ = block;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  void release() noexcept {
    if (on_heap()) std::allocator<T>().deallocate(heap_, capacity_);
    capacity_ = N;
  }

  // Copies the elements of `other`, which keeps them inline, into this
  // list's inline block: the whole block, as in take().
  void copy_inline(const SmallVector& other) noexcept {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    size_ = other.size_;
  }

  // Takes `other`'s elements, leaving it empty; this list holds nothing.
  void take(SmallVector& other) noexcept {
    if (other.on_heap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = N;
    } else {
      // The whole inline block: a copy of fixed size compiles to a few moves,
      // where one of `size_` elements is a library call.
      std::memcpy(inline_, other.inline_, sizeof(inline_));
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  union {
    T inline_[N];
    T* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
};

}  // namespace orlim::codegen
