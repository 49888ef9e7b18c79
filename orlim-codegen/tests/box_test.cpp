#include "orlim/codegen/box.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "move_checks.hpp"

namespace orlim::codegen {
namespace {

// Long enough to live on the heap, so a lost or doubly freed value shows
// under the sanitizers.
const std::string kText = "a value long enough to keep its characters on the heap";

std::optional<std::string> value_of(const Box<std::string>& box) {
  if (box.get() == nullptr) return std::nullopt;
  return *box;
}

// Copying, comparing and assigning are shown through the repeat payload of an
// operation kind (graph/operation_kind_test.cpp); here, what a move leaves.
TEST(Box, MovesLeaveTheSourceEmpty) {
  orlim::testing::expect_moves_leave_source_empty([] { return Box<std::string>(kText); }, value_of);
}

}  // namespace
}  // namespace orlim::codegen
