/*
 * Checks the lowering of a compute graph into a mid graph. Each check builds a small graph, marks
 * its outputs, gives a LoweringConfig the precision and layout of every input, lowers the graph
 * with ToyCostModel and inspects the operations and output values that result. The helpers in the
 * anonymous namespace turn an out-of-range index or an empty list into a named check failure
 * instead of undefined behaviour. They also classify an operation by the alternative its kind
 * holds.
 */
#include "mid_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/mid/lower.hpp"
#include "runner.hpp"

namespace orlim::codegen::mid::tests {

namespace {

using checks::ensure;
using checks::ensure_eq;
using checks::fail;
using checks::require;
using graph::ComputeGraph;
using graph::GraphError;
using graph::RegionBuilder;
using graph::RepeatArguments;
using graph::TensorShape;
using graph::ValueId;

// Entry `index` of `list`, or a failure that names the list.
template <class T>
const T& at(std::span<const T> list, std::size_t index, std::string_view what) {
  // For example, index 2 into an outputs list of length 2 fails with "outputs: index 2 is beyond
  // the end (length 2)". Because fail never returns, the indexing below only runs in range.
  if (index >= list.size()) {
    fail(std::string(what) + ": index " + std::to_string(index) + " is beyond the end (length " +
         std::to_string(list.size()) + ")");
  }
  return list[index];
}

// The last entry of `list`, or a failure that names the list.
template <class T>
const T& last(std::span<const T> list, std::string_view what) {
  // Calling back() on an empty list is undefined, so emptiness is reported first.
  if (list.empty()) fail(std::string(what) + ": the list is empty");
  return list.back();
}

const MidValue& value_at(const MidGraph& lowered, MidValueId id) {
  return at<MidValue>(lowered.values, id.index(), "values");
}

bool is_cast(const MidOperation& operation) {
  return std::holds_alternative<MidOperationKind::CastPrecision>(operation.kind.variant);
}

bool is_rearrange(const MidOperation& operation) {
  return std::holds_alternative<MidOperationKind::Rearrange>(operation.kind.variant);
}

// The kernel of a kernel operation, if it is one.
const MidKernel* kernel_of(const MidOperation& operation) {
  // Null for any kind that is not a MidKernel.
  return std::get_if<MidKernel>(&operation.kind.variant);
}

// The repeat body multiplies the first carried value by the first element of the iterated sequence
// and returns the product as its single result. A gemm error is passed through unchanged. The body
// takes front() of both lists, so it needs at least one of each.
std::expected<std::vector<ValueId>, GraphError> product_of_carried_and_iterated(
    RegionBuilder& body, const RepeatArguments& arguments) {
  auto product = body.gemm(arguments.carried.front(), arguments.iterated.front());
  if (!product) return std::unexpected(product.error());
  return std::vector<ValueId>{*product};
}

}  // namespace

void add_injects_a_conversion_for_mismatched_inputs() {
  ComputeGraph graph;
  const ValueId left = require(graph.host_input("left", {8, 8}), "host_input");
  const ValueId right = require(graph.host_input("right", {8, 8}), "host_input");
  const ValueId sum = require(graph.add(left, right), "add");
  require(graph.set_outputs({{sum}}), "set_outputs");

  // Both inputs share one layout and differ only in precision, F16 against F32, so any conversion
  // the lowering adds is for precision.
  const Layout layout = Layout::row_major(Sharding::Rows, 4);
  const LoweringConfig config = LoweringConfig(4)
                                    .with_input(left, {Precision::F16{}, layout})
                                    .with_input(right, {Precision::F32{}, layout});
  const MidGraph lowered = require(lower(graph, config, ToyCostModel{}), "lower");

  // The position of the cast is not pinned, only that one exists and that the Add kernel comes
  // last.
  ensure(std::ranges::any_of(lowered.operations, is_cast), "some operation is a precision cast");
  const MidKernel* kernel = kernel_of(last<MidOperation>(lowered.operations, "operations"));
  ensure(kernel != nullptr && std::holds_alternative<MidKernel::Add>(kernel->variant),
         "the last operation is the Add kernel");
}

void gemm_injects_amp_rearrangements_and_selects_f16() {
  ComputeGraph graph;
  const ValueId left = require(graph.host_input("left", {32, 64}), "host_input");
  const ValueId right = require(graph.parameter("right", {64, 16}), "parameter");
  const ValueId product = require(graph.gemm(left, right), "gemm");
  require(graph.set_outputs({{product}}), "set_outputs");

  // Both inputs arrive linear in F16. The check expects each to be rearranged before the Gemm
  // kernel, and the product to end up in amp_output rather than the linear input layout.
  const Layout linear = Layout::row_major(Sharding::Rows, 4);
  const LoweringConfig config = LoweringConfig(4)
                                    .with_input(left, {Precision::F16{}, linear})
                                    .with_input(right, {Precision::F16{}, linear});
  const MidGraph lowered = require(lower(graph, config, ToyCostModel{}), "lower");

  // The count is checked first. ensure_eq throws on a mismatch, so the direct indexing of
  // operations 0 to 2 below never runs past the end.
  ensure_eq(lowered.operations.size(), std::size_t{3}, "number of operations");
  ensure(is_rearrange(lowered.operations[0]), "operation 0 is a rearrangement");
  ensure(is_rearrange(lowered.operations[1]), "operation 1 is a rearrangement");
  const MidKernel* kernel = kernel_of(lowered.operations[2]);
  // Looks inside the kernel only when there is one, so a non-kernel third operation fails the
  // ensure instead of dereferencing null.
  const auto* gemm = kernel != nullptr ? std::get_if<MidKernel::Gemm>(&kernel->variant) : nullptr;
  ensure(gemm != nullptr && gemm->multiply == Precision::F16{},
         "operation 2 is the Gemm kernel multiplying in F16");

  const MidValue& output = value_at(lowered, at<MidValueId>(lowered.outputs, 0, "outputs"));
  ensure_eq(output.tensor_type.shape, TensorShape{32, 16}, "output shape");
  ensure_eq(output.tensor_type.format.layout, Layout::amp_output(4), "output layout");
}

void repeat_body_is_preserved_and_yield_is_converted_to_carried_format() {
  ComputeGraph graph;
  const ValueId carried = require(graph.host_input("state", {16, 16}), "host_input");
  // Parameters are named "weight.0" and "weight.1". The lambda returns the unchecked result, and
  // require is applied at each call.
  const auto weight = [&graph](std::int32_t index) {
    return graph.parameter("weight." + std::to_string(index), {16, 16});
  };
  std::vector<ValueId> weights;
  for (const std::int32_t index : {0, 1}) weights.push_back(require(weight(index), "parameter"));
  const graph::ValueSequenceId sequence =
      require(graph.value_sequence("weights", weights), "value_sequence");
  // Repeats the body twice, with the state as the single carried value and the weights sequence as
  // the iterated input. Element 0 of the results becomes the graph output.
  const std::vector<ValueId> results = require(
      graph.repeat(2, {{carried}}, {}, {{sequence}}, product_of_carried_and_iterated), "repeat");
  const ValueId output = at<ValueId>(results, 0, "repeat results");
  require(graph.set_outputs({{output}}), "set_outputs");

  const Layout layout = Layout::row_major(Sharding::Rows, 4);
  const TensorFormat format{Precision::F16{}, layout};
  // Not const, because the weights are added to config.inputs in place. All three inputs share the
  // same F16 row-major format.
  LoweringConfig config = LoweringConfig(4).with_input(carried, format);
  for (const ValueId value : weights) config.inputs.insert_or_assign(value, format);
  const MidGraph lowered = require(lower(graph, config, ToyCostModel{}), "lower");

  // Expects the loop to lower to a repeat as the first operation, with a body ending in a
  // rearrangement. The graph output is expected to keep the carried row-major layout rather than
  // the amp_output layout a Gemm result gets in the gemm check.
  const MidOperation& first = at<MidOperation>(lowered.operations, 0, "operations");
  const MidRepeat* repeat = first.kind.repeat();
  if (repeat == nullptr) fail("expected repeat");
  ensure(is_rearrange(last<MidOperation>(repeat->body.operations, "body operations")),
         "the body's last operation is a rearrangement");
  const MidValue& result = value_at(lowered, at<MidValueId>(lowered.outputs, 0, "outputs"));
  ensure_eq(result.tensor_type.format.layout, layout, "output layout");
}

}  // namespace orlim::codegen::mid::tests
