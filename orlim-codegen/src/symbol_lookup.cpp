#include "orlim/codegen/symbol_lookup.hpp"

namespace orlim::codegen::detail {

std::optional<std::uint32_t> SymbolLookup::find(std::string_view name) {
  for (std::size_t i = 0; i < remembered_; ++i) {
    if (recent_[i].name == name) return recent_[i].address;
  }
  const auto found = symbols_.find(name);
  if (found == symbols_.end()) return std::nullopt;
  recent_[next_] = Entry{found->first, found->second};
  next_ = (next_ + 1) % kRemembered;
  if (remembered_ < kRemembered) ++remembered_;
  return found->second;
}

}  // namespace orlim::codegen::detail
