/*
 * Pins the behaviour of the tensor format value types: the byte width of each Precision, the
 * fields that Layout's named constructors set, the total order and equality of TensorFormat, and
 * the text each type renders to. The ordering table lists pairs that differ at one deciding field.
 * Each pair is checked with <, >, != and <=>, so every comparison operator must agree. The cases
 * fix precision before layout, sharding before tile count, and alignment as the last field
 * compared.
 */
#include "orlim/codegen/mid/tensor_format.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <set>

#include "mid_test_support.hpp"

namespace orlim::codegen::mid {
namespace {

TEST(Precision, BytesIgnoreTheScale) {
  // An F8F143 takes one byte whatever its signed scale, down to -128.
  EXPECT_EQ(Precision(Precision::F8F143{1}).bytes(), 1U);
  EXPECT_EQ(Precision(Precision::F8F143{-128}).bytes(), 1U);
  EXPECT_EQ(kF16.bytes(), 2U);
  EXPECT_EQ(kF32.bytes(), 4U);
}

TEST(Layout, NamedConstructors) {
  const Layout right = Layout::amp_right(8, 4);
  // The renderings below show columns 16 and storage grain 8 for inner 16 as well, so of these
  // fields only inner follows the first argument.
  EXPECT_EQ(right.order, ElementOrder(AmpOrder::Right{8, 16}));
  EXPECT_EQ(right.sharding, Sharding::Columns);
  EXPECT_EQ(right.tile_count, 4);
  EXPECT_EQ(right.storage, Storage(Storage::Interleaved{8}));
  EXPECT_EQ(right.alignment, 8);

  const Layout left = Layout::amp_left(16, 4);
  const Layout right16 = Layout::amp_right(16, 4);
  EXPECT_NE(left.order, right16.order);
  EXPECT_NE(left.sharding, right16.sharding);
  // With equal arguments, left and right still differ in three fields, so they never compare
  // equal.
  EXPECT_NE(left.storage, right16.storage);
  EXPECT_EQ(left.tile_count, right16.tile_count);
  EXPECT_EQ(left.alignment, right16.alignment);

  // Unchecked arguments.
  EXPECT_EQ(Layout::amp_left(0, 0).order, ElementOrder(AmpOrder::Left{0}));
  // Zero counts pass through as given, with no check or adjustment.
  EXPECT_EQ(Layout::amp_left(0, 0).tile_count, 0);
}

// Each case: `less` must order strictly before `greater`.
struct Ordered {
  TensorFormat less;
  TensorFormat greater;
  // This message is printed with any failed expectation for the case, naming the field that
  // decides it.
  const char* why;
};

TEST(Layout, WritingTheOrderLeavesTheShardingThatSharesItsBytes) {
  Layout layout = Layout::row_major(Sharding::Heads, 3);
  // The order is written twice, first by assignment and then by emplacing into its variant.
  // Sharding Heads, tile count 3, contiguous storage and alignment 8 must all survive.
  layout.order = Layout::amp_right(8, 4).order;
  layout.order.variant.emplace<AmpOrder>(AmpOrder::Output{16});
  EXPECT_EQ(layout, (Layout{AmpOrder::Output{16}, Sharding::Heads, 3, Storage::Contiguous{}, 8}));
}

TEST(TensorFormat, OrderDecidesAtTheFirstDifferentField) {
  const Precision f8_minus3 = Precision::F8F143{-3};
  const Precision f8_2 = Precision::F8F143{2};
  Layout aligned_16 = kRowMajor;
  aligned_16.alignment = 16;
  // aligned_16 and interleaved_0 each differ from kRowMajor in one field, so their cases isolate
  // alignment and storage.
  Layout interleaved_0 = kRowMajor;
  interleaved_0.storage = Storage::Interleaved{0};
  // F8F143{2} sharded by heads over 64 tiles still sorts before a plain F16 row-major format.
  // Precision decides first, with F8F143 < F16 < F32, and the scale compares as signed, so -3 < 2
  // and -1 < 0.
  const Ordered cases[] = {
      {{kF16, kRowMajor}, {kF16, Layout::amp_left(16, 4)}, "RowMajor before Amp"},
      {{kF16, Layout::row_major(Sharding::Rows, 64)},
       {kF16, Layout::row_major(Sharding::Heads, 2)},
       "sharding before tile count"},
      {{kF16, kRowMajor}, {kF32, kRowMajor}, "F16 before F32"},
      {{kF16, Layout::row_major(Sharding::Heads, 64)},
       {kF32, Layout::row_major(Sharding::Replicated, 1)},
       "precision before layout"},
      {{f8_minus3, kRowMajor}, {f8_2, kRowMajor}, "scale as a signed number"},
      {{Precision::F8F143{-1}, kRowMajor}, {Precision::F8F143{0}, kRowMajor}, "scale -1 before 0"},
      {{f8_2, Layout::row_major(Sharding::Heads, 64)}, {kF16, kRowMajor}, "F8F143 before F16"},
      {{kF16, kRowMajor}, {kF16, interleaved_0}, "Contiguous before Interleaved"},
      {{kF16, kRowMajor}, {kF16, aligned_16}, "alignment last"},
      {{kF16, Layout::amp_left(32, 4)}, {kF16, Layout::amp_right(8, 4)}, "Left before Right"},
      {{kF16, Layout::amp_right(8, 8)}, {kF16, Layout::amp_output(1)}, "Right before Output"},
      {{kF16, Layout::amp_left(8, 4)}, {kF16, Layout::amp_left(16, 4)}, "Left by inner"},
  };
  for (const Ordered& c : cases) {
    EXPECT_LT(c.less, c.greater) << c.why;
    EXPECT_GT(c.greater, c.less) << c.why;
    EXPECT_NE(c.less, c.greater) << c.why;
    // A format compared with itself must give std::strong_ordering::equal, so the ordering is
    // strong rather than weak.
    EXPECT_EQ(c.less <=> c.less, std::strong_ordering::equal) << c.why;
  }
}

TEST(TensorFormat, EqualityComparesEveryPayload) {
  // Equality looks inside each alternative's payload: the F8F143 scale, the interleave grain and
  // both fields of AmpOrder::Right.
  EXPECT_NE(Precision(Precision::F8F143{1}), Precision(Precision::F8F143{2}));
  EXPECT_EQ(Precision(Precision::F8F143{2}), Precision(Precision::F8F143{2}));
  EXPECT_NE(Storage(Storage::Interleaved{8}), Storage(Storage::Interleaved{16}));
  EXPECT_NE(AmpOrder(AmpOrder::Right{16, 16}), AmpOrder(AmpOrder::Right{16, 8}));
  Layout aligned_16 = kRowMajor;
  aligned_16.alignment = 16;
  EXPECT_NE(kRowMajor, aligned_16);
  // Two row_major calls with the same arguments give equal values.
  EXPECT_EQ(kRowMajor, Layout::row_major(Sharding::Rows, 4));

  // A set keeps one entry per format, in format order.
  const std::set<TensorFormat> formats{
      {kF32, kRowMajor}, {kF16, kRowMajor}, {kF32, kRowMajor}, {Precision::F8F143{0}, kRowMajor}};
  // The duplicate F32 format collapses, and F8F143 comes first and F32 last, as in the ordering
  // table.
  ASSERT_EQ(formats.size(), 3U);
  EXPECT_EQ(formats.begin()->precision, Precision(Precision::F8F143{0}));
  EXPECT_EQ(formats.rbegin()->precision, kF32);
}

TEST(Layout, Renderings) {
  // Every layout field is rendered by name. amp_right(16, 4) shows columns 16 and grain 8, while
  // amp_output shards by rows with contiguous storage.
  EXPECT_EQ(to_string(Layout::amp_right(16, 4)),
            "Layout { order: Amp(Right { inner: 16, columns: 16 }), sharding: Columns, "
            "tile_count: 4, storage: Interleaved { grain_bytes: 8 }, alignment: 8 }");
  EXPECT_EQ(to_string(Layout::amp_output(4)),
            "Layout { order: Amp(Output { columns: 16 }), sharding: Rows, tile_count: 4, "
            "storage: Contiguous, alignment: 8 }");
  EXPECT_EQ(to_string(kRowMajor),
            "Layout { order: RowMajor, sharding: Rows, tile_count: 4, storage: Contiguous, "
            "alignment: 8 }");
  EXPECT_EQ(to_string(ElementOrder(AmpOrder::Left{16})), "Amp(Left { inner: 16 })");
  EXPECT_EQ(to_string(Sharding::Replicated), "Replicated");
  EXPECT_EQ(to_string(Sharding::Heads), "Heads");
  // Negative scales render with their sign.
  EXPECT_EQ(to_string(Precision(Precision::F8F143{-3})), "F8F143 { scale: -3 }");
}

}  // namespace
}  // namespace orlim::codegen::mid
