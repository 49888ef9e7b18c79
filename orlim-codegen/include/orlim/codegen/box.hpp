#pragma once
// An owned value kept out of line, with value semantics: a copy copies the
// value, and boxes compare by their values. A large, rarely used alternative
// of a variant goes in a box so that the variant stays small.

#include <memory>
#include <utility>

namespace orlim::codegen {

template <class T>
class Box {
 public:
  Box(T value)  // NOLINT(google-explicit-constructor)
      : value_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  // A moved-from box holds no value (get() is null): it copies as an empty
  // box, equals only an empty box, and can be assigned to. Moving a box into
  // itself leaves it unchanged.
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  // The value, which a moved-from box does not hold: read it through get()
  // where the box may be empty.
  [[nodiscard]] const T& operator*() const { return *value_; }
  [[nodiscard]] T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  [[nodiscard]] const T* get() const { return value_.get(); }
  [[nodiscard]] T* get() { return value_.get(); }
  // Reads as the value, so a visitor written for `const T&` takes the box. The
  // box must hold one: a visitor that may meet a moved-from box takes the box.
  operator const T&() const { return *value_; }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const Box& a, const Box& b) {
    if (a.value_ == nullptr || b.value_ == nullptr) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace orlim::codegen
