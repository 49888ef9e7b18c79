/*
 * Tests the runner itself. run_with passes the given arguments to run_checks over a fixed table of
 * three checks: one that passes, one that fails an equality and one that throws a non-exception
 * value. It captures the status and both streams for exact comparison.
 */
#include "runner.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

namespace orlim::checks {
namespace {

void passes() {}
void fails_an_equality() { ensure_eq(2 + 2, 5, "sum"); }
void throws_something_else() { throw 42; }

constexpr std::array kChecks{
    Check{"group::passes", passes},
    Check{"group::fails_an_equality", fails_an_equality},
    Check{"other::throws_something_else", throws_something_else},
};

struct Outcome {
  int status;
  std::string output;
  std::string errors;
};

Outcome run_with(std::initializer_list<std::string_view> arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string_view> args(arguments);
  const int status = run_checks(kChecks, args, out, err);
  return {status, out.str(), err.str()};
}

// With no filters, all three checks run in table order. ensure_eq renders 2 + 2 through
// std::to_string as "expected 5, got 4", and the thrown int falls to the runner's generic report.
TEST(CheckRunner, ReportsEveryCheckAndFailsWith101) {
  const Outcome result = run_with({});
  EXPECT_EQ(result.status, kFailed);
  EXPECT_EQ(result.output,
            "test group::passes ... ok\n"
            "test group::fails_an_equality ... FAILED\n"
            "    sum: expected 5, got 4\n"
            "test other::throws_something_else ... FAILED\n"
            "    unexpected exception\n"
            "1 passed, 2 failed\n");
}

// "passes" is contained only in group::passes, so both failing checks are skipped and the status
// is 0.
TEST(CheckRunner, AllPassingChecksExitZero) {
  const Outcome result = run_with({"passes"});
  EXPECT_EQ(result.status, kAllPassed);
  EXPECT_EQ(result.output, "test group::passes ... ok\n1 passed, 0 failed\n");
}

TEST(CheckRunner, FiltersByContainedOrExactName) {
  EXPECT_EQ(run_with({"--list", "group::"}).output, "group::passes\ngroup::fails_an_equality\n");
  EXPECT_EQ(run_with({"--list", "--exact", "group::passes"}).output, "group::passes\n");
  // "passes" alone is not a whole name, so the exact filter matches nothing and the list is empty.
  EXPECT_EQ(run_with({"--list", "--exact", "passes"}).output, "");
}

TEST(CheckRunner, UnknownOptionExits101WithUsageOnTheErrorStream) {
  const Outcome result = run_with({"--bogus"});
  EXPECT_EQ(result.status, kFailed);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "unknown option --bogus\nusage: orlim-checks [--list] [--exact] [FILTER...]\n");
}

TEST(CheckRunner, HelpPrintsUsageOnTheOutputAndExitsZero) {
  const Outcome result = run_with({"--help"});
  EXPECT_EQ(result.status, kAllPassed);
  EXPECT_EQ(result.output, "usage: orlim-checks [--list] [--exact] [FILTER...]\n");
  EXPECT_EQ(result.errors, "");
}

// A std::string has neither an argument-dependent to_string nor a std::to_string overload, so
// describe streams it and the report is the call name plus "boom". FAIL is reached only if require
// returns.
TEST(CheckRunner, RequireReportsTheErrorRendering) {
  std::expected<int, std::string> failed = std::unexpected(std::string("boom"));
  try {
    (void)require(failed, "call");
    FAIL() << "require returned";
  } catch (const CheckFailure& failure) {
    EXPECT_EQ(failure.report, "call failed: boom");
  }
}

}  // namespace
}  // namespace orlim::checks
