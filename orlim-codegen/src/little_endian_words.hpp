#pragma once
// Instruction words written straight into a list of bytes, least significant
// byte first: the form in which emit returns its code, so that each word is
// written once.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orlim::codegen {

class LittleEndianWords {
 public:
  // Room for `count` words up front; more words grow the list.
  explicit LittleEndianWords(std::size_t count) { bytes_.reserve(kWordBytes * count); }

  void push_back(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    const auto* first = reinterpret_cast<const std::uint8_t*>(&word);
    bytes_.insert(bytes_.end(), first, first + kWordBytes);
  }

  // The number of words written.
  std::size_t size() const { return bytes_.size() / kWordBytes; }

  // Replaces word `index`, which must have been written.
  void set(std::size_t index, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::memcpy(bytes_.data() + kWordBytes * index, &word, kWordBytes);
  }

  // The bytes of the words written, four per word.
  std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

 private:
  static constexpr std::size_t kWordBytes = 4;

  std::vector<std::uint8_t> bytes_;
};

}  // namespace orlim::codegen
