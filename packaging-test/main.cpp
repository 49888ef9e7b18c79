// Uses the installed libraries through their public headers alone: builds a
// small graph and encodes one instruction. Exits 0 when both give what they
// should, 1 otherwise; prints nothing.

#include <array>
#include <orlim/codegen/graph/compute_graph.hpp>
#include <orlim/exchange/encoders.hpp>

int main() {
  using orlim::codegen::graph::ComputeGraph;
  using orlim::codegen::graph::TensorShape;
  using orlim::codegen::graph::ValueId;

  ComputeGraph graph;
  const auto left = graph.host_input("left", {32, 64});
  const auto right = graph.parameter("right", {64, 16});
  if (!left || !right) return 1;
  const auto product = graph.gemm(*left, *right);
  if (!product) return 1;
  const std::array<ValueId, 1> outputs{*product};
  if (!graph.set_outputs(outputs)) return 1;
  if (graph.value_shape(*product) != TensorShape{32, 16}) return 1;

  // Set immediate 0x40 into register 2.
  const auto word = orlim::exchange::encode_setzi_m(2, 0x40);
  if (!word || *word != 0x1920'0040U) return 1;
  return 0;
}
