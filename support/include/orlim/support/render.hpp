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

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Code points that a quoted text writes as \u{hex}: controls, format
// characters, separators other than the space, private use, the
// noncharacters U+FDD0..U+FDEF, and the main blocks of combining marks (which
// would otherwise attach to the quote or the character before them). Sorted
// and disjoint, for a binary search. Noncharacters at the end of each plane
// are tested apart.
inline constexpr CodePointRange kEscapedRanges[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},    {0x00AD, 0x00AD},   {0x0300, 0x036F},
    {0x0483, 0x0489},   {0x0591, 0x05BD},    {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},    {0x0600, 0x0605},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},    {0x0670, 0x0670},   {0x06D6, 0x06DD},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},    {0x06EA, 0x06ED},   {0x070F, 0x070F},
    {0x0711, 0x0711},   {0x0730, 0x074A},    {0x07A6, 0x07B0},   {0x07EB, 0x07F3},
    {0x07FD, 0x07FD},   {0x0816, 0x0819},    {0x081B, 0x0823},   {0x0825, 0x0827},
    {0x0829, 0x082D},   {0x0859, 0x085B},    {0x0890, 0x0891},   {0x0898, 0x089F},
    {0x08CA, 0x0903},   {0x093A, 0x093C},    {0x093E, 0x094F},   {0x0951, 0x0957},
    {0x0962, 0x0963},   {0x0981, 0x0983},    {0x09BC, 0x09BC},   {0x09BE, 0x09CD},
    {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},    {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECE},    {0x0F18, 0x0F19},   {0x0F35, 0x0F35},
    {0x0F37, 0x0F37},   {0x0F39, 0x0F39},    {0x0F71, 0x0F84},   {0x0F86, 0x0F87},
    {0x0F8D, 0x0FBC},   {0x102B, 0x103E},    {0x135D, 0x135F},   {0x1680, 0x1680},
    {0x1712, 0x1715},   {0x17B4, 0x17D3},    {0x180B, 0x180F},   {0x1A7F, 0x1A7F},
    {0x1AB0, 0x1AFF},   {0x1B00, 0x1B04},    {0x1DC0, 0x1DFF},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},   {0x20D0, 0x20FF},
    {0x2CEF, 0x2CF1},   {0x2DE0, 0x2DFF},    {0x3000, 0x3000},   {0x302A, 0x302F},
    {0x3099, 0x309A},   {0xA66F, 0xA672},    {0xA674, 0xA67D},   {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1},   {0xA8E0, 0xA8F1},    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x101FD, 0x101FD}, {0x110BD, 0x110BD},  {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D165, 0x1D169},  {0x1D16D, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244},  {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
};

constexpr bool ranges_sorted_and_disjoint() {
  std::uint32_t next = 0;
  for (const CodePointRange& range : kEscapedRanges) {
    if (range.first < next || range.last < range.first) return false;
    next = range.last + 1;
  }
  return true;
}
static_assert(ranges_sorted_and_disjoint());

inline bool escaped_code_point(std::uint32_t code_point) {
  if ((code_point & 0xFFFEU) == 0xFFFEU) return true;  // U+FFFE, U+FFFF, U+1FFFE, ...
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
