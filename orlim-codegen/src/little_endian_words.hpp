#pragma once
// Instruction words written into a list of bytes, least significant byte
// first: the form in which emit returns its code. Words gather in a small
// block that stays in cache and go to the bytes a block at a time, so that
// appending a word is a store and a count.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orlim::codegen {

class LittleEndianWords {
 public:
  static constexpr std::size_t kWordBytes = 4;
  // 16 KiB: well inside the first-level data cache.
  static constexpr std::size_t kBlockWords = 4096;

  LittleEndianWords() = default;
  // Copies and moves take the words written, and only those of the block; a
  // moved-from list is empty, and moving a list into itself leaves it
  // unchanged.
  LittleEndianWords(const LittleEndianWords& other) : bytes_(other.bytes_) { take_block(other); }
  LittleEndianWords(LittleEndianWords&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {
    take_block(other);
    other.staged_ = 0;
  }
  LittleEndianWords& operator=(const LittleEndianWords& other) {
    if (this != &other) {
      bytes_ = other.bytes_;
      take_block(other);
    }
    return *this;
  }
  LittleEndianWords& operator=(LittleEndianWords&& other) noexcept {
    if (this != &other) {
      bytes_ = std::exchange(other.bytes_, {});
      take_block(other);
      other.staged_ = 0;
    }
    return *this;
  }
  ~LittleEndianWords() = default;

  void push_back(std::uint32_t word) {
    if (staged_ == kBlockWords) [[unlikely]]
      flush();
    block_[staged_++] = word;
  }

  // Where up to `count` more words may be written at once, past the block's
  // words, in place of push_back; `commit` then takes them in. `count` is at
  // most the block's size.
  std::uint32_t* room(std::size_t count) {
    if (staged_ + count > kBlockWords) [[unlikely]]
      flush();
    return block_.data() + staged_;
  }
  // Takes in the words written from `room` up to `end`.
  void commit(const std::uint32_t* end) { staged_ = static_cast<std::size_t>(end - block_.data()); }

  // The number of words written.
  std::size_t size() const { return bytes_.size() / kWordBytes + staged_; }

  // Room for `count` words in all, so that the bytes need not grow before then.
  void reserve(std::size_t count) { bytes_.reserve(kWordBytes * count); }

  // Replaces word `index`, which must have been written.
  void set(std::size_t index, std::uint32_t word) {
    const std::size_t flushed = bytes_.size() / kWordBytes;
    if (index >= flushed) {
      block_[index - flushed] = word;
      return;
    }
    store(bytes_.data() + kWordBytes * index, word);
  }

  // Moves the last `count` words to word `index`, ahead of the words that
  // were there.
  void move_last(std::size_t count, std::size_t index) {
    const std::size_t flushed = bytes_.size() / kWordBytes;
    if (index >= flushed) {
      const auto first = block_.begin() + static_cast<std::ptrdiff_t>(index - flushed);
      const auto end = block_.begin() + static_cast<std::ptrdiff_t>(staged_);
      std::rotate(first, end - static_cast<std::ptrdiff_t>(count), end);
      return;
    }
    flush();
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(kWordBytes * index);
    std::rotate(first, bytes_.end() - static_cast<std::ptrdiff_t>(kWordBytes * count),
                bytes_.end());
  }

  // The bytes of the words written, four per word.
  std::vector<std::uint8_t> bytes() && {
    flush();
    return std::move(bytes_);
  }

 private:
  static void store(std::uint8_t* to, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::memcpy(to, &word, kWordBytes);
  }

  // Copies the words of `other`'s block.
  void take_block(const LittleEndianWords& other) noexcept {
    std::copy_n(other.block_.data(), other.staged_, block_.data());
    staged_ = other.staged_;
  }

  // Moves the block's words to the bytes; they grow geometrically when full.
  [[gnu::noinline]] void flush() {
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < staged_; ++i) block_[i] = std::byteswap(block_[i]);
    }
    const auto* first = reinterpret_cast<const std::uint8_t*>(block_.data());
    bytes_.insert(bytes_.end(), first, first + kWordBytes * staged_);
    staged_ = 0;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t staged_ = 0;  // words in the block, the last words written
  std::array<std::uint32_t, kBlockWords> block_;
};

// Words written one after another from a place in memory with room for
// them, such as LittleEndianWords::room: no test per word.
struct WordCursor {
  std::uint32_t* first = nullptr;
  std::uint32_t* next = nullptr;

  void push_back(std::uint32_t word) { *next++ = word; }
  std::size_t size() const { return static_cast<std::size_t>(next - first); }
};

}  // namespace orlim::codegen
