/*
 * Finds symbol addresses in the table. SymbolLookup records each hit in a ring of recent entries.
 */
#include "symbol_lookup.hpp"

namespace orlim::codegen::detail {

const std::uint32_t* find_symbol(const SymbolTable& symbols, std::string_view name) {
  const auto found = symbols.find(name);
  return found == symbols.end() ? nullptr : &found->second;
}

const std::uint32_t* SymbolLookup::find_in_table(std::string_view name) {
  const auto found = symbols_.find(name);
  if (found == symbols_.end()) return nullptr;
  // The entry points at the table's own key and value, so it stays valid only while the table is
  // unchanged. Once eight names are held, each new hit overwrites the oldest.
  recent_[next_] = Entry{found->first, &found->second};
  next_ = (next_ + 1) % kRemembered;
  if (remembered_ < kRemembered) ++remembered_;
  return &found->second;
}

}  // namespace orlim::codegen::detail
