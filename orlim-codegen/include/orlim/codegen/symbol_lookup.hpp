#pragma once
// Lookups through the symbol table for one emission, which calls a few kernels
// and the cycle-sample routine over and over.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen::detail {

// Remembers the last few names found, so that a program calling a handful of
// kernels searches the table about once per kernel. A missing name is never
// remembered: each lookup of it misses again. The table must outlive the
// lookup and stay unchanged while it is used.
class SymbolLookup {
 public:
  explicit SymbolLookup(const SymbolTable& symbols) : symbols_(symbols) {}

  std::optional<std::uint32_t> find(std::string_view name);

 private:
  struct Entry {
    std::string_view name;  // a key of the table
    std::uint32_t address = 0;
  };
  static constexpr std::size_t kRemembered = 8;

  const SymbolTable& symbols_;
  std::array<Entry, kRemembered> recent_{};
  std::size_t remembered_ = 0;  // entries in use
  std::size_t next_ = 0;        // the entry a new name replaces once all are in use
};

}  // namespace orlim::codegen::detail
