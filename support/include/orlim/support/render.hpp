#pragma once
// Building blocks of the structural renderings: a bare name, a name with one
// unnamed field `Name(x)`, a record `Name { a: x, b: y }`, a list `[a, b]` and
// a quoted text. Every to_string of the libraries is assembled from these.

#include <cstdint>
#include <initializer_list>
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

inline void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[code_point & 0xFU];
    code_point >>= 4U;
  } while (code_point != 0);
  out.append("\\u{");
  while (count > 0) out.push_back(digits[--count]);
  out.push_back('}');
}

}  // namespace detail

// `text` in double quotes: \" \\ \t \r \n \0 escaped by a backslash, other
// control characters as \u{hex}.
inline std::string quoted(std::string_view text) {
  std::string out("\"");
  out.reserve(text.size() + 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (byte < 0x20U || byte == 0x7FU) {
          detail::append_code_point_escape(out, byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

inline std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace orlim::support
