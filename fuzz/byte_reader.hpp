#pragma once
// Turns a fuzzer's input bytes into typed choices. Every read is total and
// bounded: past the end of the input a read yields its smallest choice (0,
// false, the low end of a range, the first entry, an empty text), so any byte
// string, the empty one included, is a valid input and a short input is a
// short run.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

namespace orlim::fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  ByteReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  [[nodiscard]] bool empty() const { return position_ >= bytes_.size(); }
  [[nodiscard]] std::size_t remaining() const { return empty() ? 0 : bytes_.size() - position_; }

  // sizeof(T) bytes, least significant first; missing bytes read as 0.
  template <std::unsigned_integral T>
  T take() {
    return static_cast<T>(read_bytes(sizeof(T)));
  }

  // A value in [low, high], both included (low <= high). Reads only as many
  // bytes as the width of the range needs: none when low == high, one for a
  // range of up to 256 values.
  template <std::integral T>
  T in_range(T low, T high) {
    using Unsigned = std::make_unsigned_t<T>;
    const auto span = static_cast<std::uint64_t>(
        static_cast<Unsigned>(static_cast<Unsigned>(high) - static_cast<Unsigned>(low)));
    std::size_t width = 0;
    for (std::uint64_t rest = span; rest != 0; rest >>= 8U) ++width;
    const std::uint64_t raw = read_bytes(width);
    const std::uint64_t offset =
        span == std::numeric_limits<std::uint64_t>::max() ? raw : raw % (span + 1);
    return static_cast<T>(
        static_cast<Unsigned>(static_cast<Unsigned>(low) + static_cast<Unsigned>(offset)));
  }

  bool boolean() { return (take<std::uint8_t>() & 1U) != 0; }

  // A position in a list of `size` entries (size > 0).
  std::size_t index(std::size_t size) { return in_range<std::size_t>(0, size - 1); }

  // One entry of a non-empty list.
  template <class T>
  const T& pick(std::span<const T> choices) {
    return choices[index(choices.size())];
  }

  // Up to `max_length` raw bytes (any value, NUL and quotes included).
  std::string text(std::size_t max_length) {
    const std::size_t length = in_range<std::size_t>(0, max_length);
    std::string result;
    for (std::size_t i = 0; i < length && !empty(); ++i) {
      result.push_back(static_cast<char>(take<std::uint8_t>()));
    }
    return result;
  }

 private:
  std::uint64_t read_bytes(std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && !empty(); ++i) {
      value |= static_cast<std::uint64_t>(bytes_[position_++]) << (8U * i);
    }
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace orlim::fuzz
