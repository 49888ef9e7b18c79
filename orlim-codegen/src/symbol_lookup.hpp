#pragma once
// Lookups through the symbol table for one emission, which calls a few kernels
// and the cycle-sample routine over and over.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "orlim/codegen/tile_program.hpp"

namespace orlim::codegen::detail {

// The address stored under `name` in the table, or nullptr.
const std::uint32_t* find_symbol(const SymbolTable& symbols, std::string_view name);

// Remembers the last few names found, so that a program calling a handful of
// kernels searches the table about once per kernel. A missing name is never
// remembered: each lookup of it misses again. The table must outlive the
// lookup and stay unchanged while it is used.
class SymbolLookup {
 public:
  explicit SymbolLookup(const SymbolTable& symbols) : symbols_(symbols) {}

  // The address stored under `name` in the table, or nullptr. (A pointer
  // rather than an optional: an optional returned through memory costs a
  // store-forwarding stall per call.)
  const std::uint32_t* find(std::string_view name) {
    for (std::size_t i = 0; i < remembered_; ++i) {
      if (same(recent_[i].name, name)) return recent_[i].address;
    }
    return find_in_table(name);
  }

 private:
  // Kernel names are short: comparing them in place beats a call of memcmp.
  // A name of 4 to 16 bytes is compared as its first and its last 4 or 8
  // bytes, which together cover it, without a branch per byte.
  static bool same(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    const std::size_t size = left.size();
    if (size >= 8 && size <= 16) return ends_equal<std::uint64_t>(left, right);
    if (size >= 4 && size <= 8) return ends_equal<std::uint32_t>(left, right);
    for (std::size_t i = 0; i < size; ++i) {
      if (left[i] != right[i]) return false;
    }
    return true;
  }

  // Whether the first and the last sizeof(Chunk) bytes of two names of one
  // size, at least that long, are equal.
  template <class Chunk>
  static bool ends_equal(std::string_view left, std::string_view right) {
    const std::size_t last = left.size() - sizeof(Chunk);
    Chunk left_first, left_last, right_first, right_last;
    std::memcpy(&left_first, left.data(), sizeof(Chunk));
    std::memcpy(&left_last, left.data() + last, sizeof(Chunk));
    std::memcpy(&right_first, right.data(), sizeof(Chunk));
    std::memcpy(&right_last, right.data() + last, sizeof(Chunk));
    return ((left_first ^ right_first) | (left_last ^ right_last)) == 0;
  }

  // Searches the table and remembers a name found.
  const std::uint32_t* find_in_table(std::string_view name);

  struct Entry {
    std::string_view name;  // a key of the table
    const std::uint32_t* address = nullptr;
  };
  static constexpr std::size_t kRemembered = 8;

  const SymbolTable& symbols_;
  std::array<Entry, kRemembered> recent_{};
  std::size_t remembered_ = 0;  // entries in use
  std::size_t next_ = 0;        // the entry a new name replaces once all are in use
};

}  // namespace orlim::codegen::detail
