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
  explicit LittleEndianWords(std::size_t count) : bytes_(kWordBytes * count) {}

  void push_back(std::uint32_t word) {
    if (bytes_.size() - end_ < kWordBytes) grow();
    store(end_, word);
    end_ += kWordBytes;
  }

  // The number of words written.
  std::size_t size() const { return end_ / kWordBytes; }

  // Replaces word `index`, which must have been written.
  void set(std::size_t index, std::uint32_t word) { store(kWordBytes * index, word); }

  // The bytes of the words written, four per word.
  std::vector<std::uint8_t> bytes() && {
    bytes_.resize(end_);
    return std::move(bytes_);
  }

 private:
  static constexpr std::size_t kWordBytes = 4;

  // One four-byte store: byte by byte, every store could alias the list's own
  // pointer, which the compiler would then read again after each byte.
  void store(std::size_t at, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::memcpy(bytes_.data() + at, &word, kWordBytes);
  }

  void grow() { bytes_.resize(2 * bytes_.size() + 64 * kWordBytes); }

  std::vector<std::uint8_t> bytes_;  // sized ahead; the first end_ bytes are written
  std::size_t end_ = 0;
};

}  // namespace orlim::codegen
