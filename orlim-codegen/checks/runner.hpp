#pragma once
// A small runner for the check program: each check is a plain function that
// passes by returning and fails by throwing CheckFailure with its report.

#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace orlim::checks {

struct CheckFailure {
  std::string report;
};

struct Check {
  std::string_view name;
  void (*run)();
};

// Exit statuses of the check program.
inline constexpr int kAllPassed = 0;
inline constexpr int kFailed = 101;

// Runs the checks that `arguments` select and reports each on `out`: one line
// per check, a report under each failure and a closing "N passed, N failed".
// Options: --list (names only), --exact (filters match whole names), --help
// (usage on `out`); any other argument is a filter that a name must contain.
// An unknown option writes the usage to `err` and returns kFailed.
int run_checks(std::span<const Check> checks, std::span<const std::string_view> arguments,
               std::ostream& out, std::ostream& err);

[[noreturn]] void fail(std::string report);

// Fails with `condition` unless it holds.
void ensure(bool holds, std::string_view condition);

// Renders a value for a report with its to_string (found by argument-dependent
// lookup), as a number, or as "absent" for an empty optional.
template <class T>
std::string describe(const T& value) {
  if constexpr (requires { to_string(value); }) {
    return to_string(value);
  } else if constexpr (requires { std::to_string(value); }) {
    return std::to_string(value);
  } else {
    std::ostringstream text;
    text << value;
    return text.str();
  }
}

template <class T>
std::string describe(const std::optional<T>& value) {
  return value ? describe(*value) : std::string("absent");
}

// Fails with both sides unless `actual == expected`.
template <class A, class E>
void ensure_eq(const A& actual, const E& expected, std::string_view what) {
  if (!(actual == expected)) {
    fail(std::string(what) + ": expected " + describe(expected) + ", got " + describe(actual));
  }
}

// The value of a call that must succeed; its error otherwise ends the check.
template <class T, class E>
T require(std::expected<T, E> result, std::string_view call) {
  if (!result) fail(std::string(call) + " failed: " + describe(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace orlim::checks
