#pragma once
// A read-only list of identifiers passed to a builder call: a braced list, a
// span, a vector, an array or any other contiguous range.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <utility>

namespace orlim::codegen::graph {

// Borrows the caller's identifiers for the length of one call. A braced list's
// array lives until the end of the full expression that holds the call, so
// `graph.set_outputs({x, y})` is safe; keeping an IdentifierList beyond the
// call is not.
template <class Identifier>
class IdentifierList {
 public:
  IdentifierList() = default;
  IdentifierList(std::initializer_list<Identifier> identifiers)
      : identifiers_(identifiers.begin(), identifiers.size()) {}
  // `{{a, b}}`: a braced array.
  template <std::size_t N>
  IdentifierList(const Identifier (&identifiers)[N])  // NOLINT(*-avoid-c-arrays)
      : identifiers_(identifiers) {}
  template <class Range>
    requires(!std::is_same_v<std::remove_cvref_t<Range>, IdentifierList> &&
             std::is_convertible_v<Range&&, std::span<const Identifier>>)
  IdentifierList(Range&& identifiers)  // NOLINT(*-forwarding-reference-overload)
      : identifiers_(std::forward<Range>(identifiers)) {}

  // A contiguous range: it converts to std::span<const Identifier>.
  [[nodiscard]] const Identifier* data() const { return identifiers_.data(); }
  [[nodiscard]] std::size_t size() const { return identifiers_.size(); }
  [[nodiscard]] bool empty() const { return identifiers_.empty(); }
  [[nodiscard]] const Identifier* begin() const { return identifiers_.data(); }
  [[nodiscard]] const Identifier* end() const { return identifiers_.data() + identifiers_.size(); }
  [[nodiscard]] const Identifier& front() const { return identifiers_.front(); }
  const Identifier& operator[](std::size_t index) const { return identifiers_[index]; }

 private:
  std::span<const Identifier> identifiers_;
};

}  // namespace orlim::codegen::graph
