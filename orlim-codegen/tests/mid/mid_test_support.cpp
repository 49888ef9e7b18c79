#include "mid_test_support.hpp"

#include <span>

#include "orlim/codegen/saturating.hpp"

namespace orlim::codegen::mid {

namespace {

struct Verifier {
  const MidGraph& graph;

  void known(MidValueId id) const {
    EXPECT_LT(id.index(), graph.values.size()) << id << " is not a value";
  }

  // A conversion makes one value from one, with the input's origin and the
  // input's type as `change` edits it.
  template <class Change>
  void conversion(const MidOperation& operation, Change change) const {
    ASSERT_EQ(operation.inputs.size(), 1U) << describe(operation);
    ASSERT_EQ(operation.results.size(), 1U) << describe(operation);
    const MidValue& from = graph.values.at(operation.inputs[0].index());
    const MidValue& to = graph.values.at(operation.results[0].index());
    TensorType expected = from.tensor_type;
    change(expected);
    EXPECT_EQ(to.origin, from.origin) << describe(operation);
    EXPECT_EQ(to.tensor_type, expected) << describe(operation);
  }

  std::uint64_t operations(std::span<const MidOperation> list) const {
    std::uint64_t total = 0;
    for (const MidOperation& operation : list) {
      EXPECT_TRUE(operation.source.has_value()) << describe(operation);
      for (const MidValueId id : operation.inputs) known(id);
      for (const MidValueId id : operation.results) known(id);
      for (const MidValueId input : operation.inputs) {
        for (const MidValueId result : operation.results) {
          EXPECT_LT(input, result) << describe(operation) << " reads a later value";
        }
      }
      kind(operation);
      total = saturating_add(total, operation.estimated_cost);
    }
    return total;
  }

  void kind(const MidOperation& operation) const {
    struct Visit {
      const Verifier& verifier;
      const MidOperation& operation;
      void operator()(const MidKernel&) const { EXPECT_EQ(operation.results.size(), 1U); }
      void operator()(const MidOperationKind::CastPrecision& cast) const {
        verifier.conversion(operation, [&](TensorType& type) {
          EXPECT_EQ(type.format.precision, cast.from) << describe(operation);
          type.format.precision = cast.to;
        });
      }
      void operator()(const MidOperationKind::Rearrange& move) const {
        verifier.conversion(operation, [&](TensorType& type) {
          EXPECT_EQ(type.format.layout, move.from) << describe(operation);
          type.format.layout = move.to;
        });
      }
      void operator()(const MidRepeat& repeat) const {
        for (const MidValueId id : repeat.body.arguments) verifier.known(id);
        for (const MidValueId id : repeat.body.yields) verifier.known(id);
        for (const auto& sequence : repeat.iterated_inputs) {
          for (const MidValueId id : sequence) verifier.known(id);
        }
        const std::uint64_t body = verifier.operations(repeat.body.operations);
        EXPECT_EQ(repeat.body.estimated_cost, body) << describe(operation);
        EXPECT_EQ(operation.estimated_cost, saturating_mul(body, repeat.count))
            << describe(operation);
      }
    };
    std::visit(Visit{*this, operation}, operation.kind.variant);
  }
};

}  // namespace

void verify(const MidGraph& graph) {
  for (std::size_t i = 0; i < graph.values.size(); ++i) {
    EXPECT_EQ(graph.values[i].id.index(), i) << "identifiers are not dense";
  }
  const Verifier verifier{graph};
  for (const MidInput& input : graph.inputs) verifier.known(input.value);
  for (const MidValueId id : graph.outputs) verifier.known(id);
  EXPECT_EQ(graph.estimated_cost, verifier.operations(graph.operations));
}

MidGraph lowered(const graph::ComputeGraph& graph, const LoweringConfig& config) {
  auto result = lower(graph, config, ToyCostModel{});
  if (!result) {
    ADD_FAILURE() << "lower failed: " << result.error();
    return MidGraph{};
  }
  verify(*result);
  return std::move(*result);
}

LoweringError rejected(const graph::ComputeGraph& graph, const LoweringConfig& config) {
  auto result = lower(graph, config, ToyCostModel{});
  if (result) {
    ADD_FAILURE() << "lower succeeded";
    return LoweringError::EmptyTileGroup{};
  }
  return std::move(result).error();
}

}  // namespace orlim::codegen::mid
