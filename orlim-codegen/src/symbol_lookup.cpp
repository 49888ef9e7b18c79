#include "symbol_lookup.hpp"

namespace orlim::codegen::detail {

const std::uint32_t* find_symbol(const SymbolTable& symbols, std::string_view name) {
  const auto found = symbols.find(name);
  return found == symbols.end() ? nullptr : &found->second;
}

namespace {

// Kernel names are short: comparing them in place beats a call of memcmp.
bool same(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

}  // namespace

const std::uint32_t* SymbolLookup::find(std::string_view name) {
  for (std::size_t i = 0; i < remembered_; ++i) {
    if (same(recent_[i].name, name)) return recent_[i].address;
  }
  const auto found = symbols_.find(name);
  if (found == symbols_.end()) return nullptr;
  recent_[next_] = Entry{found->first, &found->second};
  next_ = (next_ + 1) % kRemembered;
  if (remembered_ < kRemembered) ++remembered_;
  return &found->second;
}

}  // namespace orlim::codegen::detail
