#pragma once
// Building blocks of the structural renderings: a bare name, a name with one
// unnamed field `Name(x)`, a record `Name { a: x, b: y }`, a list `[a, b]` and
// a quoted text. Every to_string of the libraries is assembled from these.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "orlim/support/unicode_escapes.hpp"

namespace orlim::support {

// `name(inner)`.
inline std::string wrapped(std::string_view name, std::string_view inner) {
  std::string out;
  out.reserve(name.size() + inner.size() + 2);
  out.append(name).append("(").append(inner).append(")");
  return out;
}

struct Field {
  std::string_view name;
  std::string value;
};

// `name { a: x, b: y }`.
inline std::string record(std::string_view name, std::initializer_list<Field> fields) {
  std::string out(name);
  out.append(" { ");
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out.append(", ");
    first = false;
    out.append(field.name).append(": ").append(field.value);
  }
  out.append(" }");
  return out;
}

// `[a, b, c]`, each element rendered by `render`.
template <class Range, class Render>
std::string list(const Range& range, Render render) {
  std::string out("[");
  bool first = true;
  for (const auto& element : range) {
    if (!first) out.append(", ");
    first = false;
    out.append(render(element));
  }
  out.append("]");
  return out;
}

namespace detail {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// `prefix{hex}` with the value in lowercase hexadecimal, no leading zeros.
inline void append_hex_escape(std::string& out, std::string_view prefix, std::uint32_t value) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[value & 0xFU];
    value >>= 4U;
  } while (value != 0);
  out.append(prefix).push_back('{');
  while (count > 0) out.push_back(digits[--count]);
  out.push_back('}');
}

// The binary search below needs the generated table sorted and disjoint.
constexpr bool ranges_sorted_and_disjoint() {
  std::uint32_t next = 0;
  for (const CodePointRange& range : kEscapedRanges) {
    if (range.first < next || range.last < range.first) return false;
    next = range.last + 1;
  }
  return true;
}
static_assert(ranges_sorted_and_disjoint());

// Whether `code_point` is a combining mark or a non-printable character
// (unicode_escapes.hpp), which a quoted text writes as \u{hex}.
inline bool escaped_code_point(std::uint32_t code_point) {
  const auto* after = std::upper_bound(
      std::begin(kEscapedRanges), std::end(kEscapedRanges), code_point,
      [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kEscapedRanges) && code_point <= std::prev(after)->last;
}

// The two-character escape of `c`, or nothing.
constexpr std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\0':
      return "\\0";
    default:
      return {};
  }
}

struct Decoded {
  std::uint32_t code_point;
  std::size_t length;  // 0: the byte at the position starts no well-formed sequence
};

// The UTF-8 sequence at `position`: shortest forms only, no surrogates, nothing
// above U+10FFFF.
inline Decoded decode_utf8(std::string_view text, std::size_t position) {
  const auto byte = [&](std::size_t offset) -> std::uint32_t {
    return position + offset < text.size() ? static_cast<unsigned char>(text[position + offset])
                                           : 0U;
  };
  const std::uint32_t lead = byte(0);
  if (lead < 0x80U) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t low = 0x80U;  // range of the second byte, narrowed by the lead byte
  std::uint32_t high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    if (lead == 0xE0U) low = 0xA0U;
    if (lead == 0xEDU) high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) low = 0x90U;
    if (lead == 0xF4U) high = 0x8FU;
  } else {
    return {0, 0};
  }
  const std::uint32_t second = byte(1);
  if (second < low || second > high) return {0, 0};
  std::uint32_t code_point = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint32_t next = byte(i);
    if ((next & 0xC0U) != 0x80U) return {0, 0};
    code_point = (code_point << 6U) | (next & 0x3FU);
  }
  return {code_point, length};
}

}  // namespace detail

// `text` in double quotes. A backslash goes before each double quote and
// backslash; tab, carriage return, line feed and NUL are \t \r \n \0; other
// non-printable characters and combining marks are \u{hex} with the code point
// in lowercase hexadecimal. A byte that starts no well-formed UTF-8 sequence
// is \x{hex}, one escape per byte, so the text's bytes can always be read
// back from the rendering.
inline std::string quoted(std::string_view text) {
  std::string out("\"");
  out.reserve(text.size() + 2);
  std::size_t position = 0;
  while (position < text.size()) {
    const char c = text[position];
    if (const std::string_view escape = detail::short_escape(c); !escape.empty()) {
      out.append(escape);
      ++position;
      continue;
    }
    const detail::Decoded decoded = detail::decode_utf8(text, position);
    if (decoded.length == 0) {
      detail::append_hex_escape(out, "\\x", static_cast<unsigned char>(c));
      ++position;
    } else if (detail::escaped_code_point(decoded.code_point)) {
      detail::append_hex_escape(out, "\\u", decoded.code_point);
      position += decoded.length;
    } else {
      out.append(text.substr(position, decoded.length));
      position += decoded.length;
    }
  }
  out.push_back('"');
  return out;
}

inline std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace orlim::support
