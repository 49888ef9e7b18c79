/*
 * run_checks reads every argument before any check runs, then walks the checks in order and skips
 * those no filter selects. It hands each selected check to run_one, which turns a pass into
 * nothing and any throw into a report, so one failure never stops the rest.
 */
#include "runner.hpp"

#include <exception>
#include <ostream>
#include <vector>

namespace orlim::checks {

namespace {

constexpr std::string_view kUsage = "usage: orlim-checks [--list] [--exact] [FILTER...]";

bool selected(std::string_view name, std::span<const std::string_view> filters, bool exact) {
  if (filters.empty()) return true;
  for (const std::string_view filter : filters) {
    // Substring by default: the filter "passes" selects "group::passes", but with --exact only the
    // whole name "group::passes" does.
    if (exact ? name == filter : name.find(filter) != std::string_view::npos) return true;
  }
  return false;
}

// The check's report, or nothing when it passed.
std::optional<std::string> run_one(const Check& check) {
  // CheckFailure is a plain struct, not a std::exception, so it needs its own handler ahead of the
  // others. A thrown int lands in the last handler.
  try {
    check.run();
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    return failure.report;
  } catch (const std::exception& error) {
    return std::string("unexpected exception: ") + error.what();
  } catch (...) {
    return std::string("unexpected exception");
  }
}

}  // namespace

void fail(std::string report) { throw CheckFailure{std::move(report)}; }

void ensure(bool holds, std::string_view condition) {
  if (!holds) fail("assertion failed: " + std::string(condition));
}

int run_checks(std::span<const Check> checks, std::span<const std::string_view> arguments,
               std::ostream& out, std::ostream& err) {
  bool list = false;
  bool exact = false;
  std::vector<std::string_view> filters;
  // Argument order does not matter, since options are read up front. However, --help and an
  // unknown option return at the first one met, so "--bogus --help" fails.
  for (const std::string_view argument : arguments) {
    if (argument == "--list") {
      list = true;
    } else if (argument == "--exact") {
      exact = true;
    } else if (argument == "--help" || argument == "-h") {
      out << kUsage << '\n';
      return kAllPassed;
    } else if (argument.starts_with("-")) {
      err << "unknown option " << argument << '\n' << kUsage << '\n';
      return kFailed;
    } else {
      filters.push_back(argument);
    }
  }

  std::size_t passed = 0;
  std::size_t failed = 0;
  for (const Check& check : checks) {
    if (!selected(check.name, filters, exact)) continue;
    if (list) {
      out << check.name << '\n';
      continue;
    }
    if (const auto report = run_one(check)) {
      ++failed;
      out << "test " << check.name << " ... FAILED\n    " << *report << '\n';
    } else {
      ++passed;
      out << "test " << check.name << " ... ok\n";
    }
  }
  // Listing runs nothing, prints no summary and returns kAllPassed even when no name matched. A
  // run that selects nothing likewise reports "0 passed, 0 failed" and passes.
  if (list) return kAllPassed;
  out << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? kAllPassed : kFailed;
}

}  // namespace orlim::checks
