/*
 * Checks that every ExchangeError variant renders the same text through to_string and through
 * operator<<. Variants without a payload render as the bare name, and the others show their value
 * in parentheses.
 */
#include "orlim/exchange/exchange_error.hpp"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace orlim::exchange {
namespace {

TEST(ExchangeError, RendersEachVariantStructurally) {
  // 65535 and 4294967295 render in plain decimal, and Schedule's text is quoted with its quotes
  // and backslashes escaped.
  const struct {
    ExchangeError error;
    std::string text;
  } cases[] = {
      {ExchangeError::Tile{3}, "Tile(3)"},
      {ExchangeError::DuplicateTile{}, "DuplicateTile"},
      {ExchangeError::Count{12}, "Count(12)"},
      {ExchangeError::ReceiverSet{}, "ReceiverSet"},
      {ExchangeError::Schedule{"call operand"}, "Schedule(\"call operand\")"},
      {ExchangeError::Address{4096}, "Address(4096)"},
      {ExchangeError::HostPacket{}, "HostPacket"},
      {ExchangeError::Tile{65535}, "Tile(65535)"},
      {ExchangeError::Address{4294967295U}, "Address(4294967295)"},
      {ExchangeError::Schedule{"a \"quoted\" \\ text"}, R"(Schedule("a \"quoted\" \\ text"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace orlim::exchange
