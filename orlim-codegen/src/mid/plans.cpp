#include "orlim/codegen/mid/plans.hpp"

#include <optional>
#include <set>
#include <variant>

namespace orlim::codegen::mid {

namespace {

// The inner block size of a matrix operand in this precision, if the
// matrix-product unit takes it.
struct GemmInnerBlock {
  std::optional<std::uint16_t> operator()(Precision::F8F143) const { return std::nullopt; }
  std::optional<std::uint16_t> operator()(Precision::F16) const { return 16; }
  std::optional<std::uint16_t> operator()(Precision::F32) const { return 8; }
};

std::vector<Plan> gemm_plans(const LoweringConfig& config) {
  const std::uint16_t tiles = config.tile_count;
  std::vector<Plan> candidates;
  for (const Precision precision : config.gemm_precisions) {
    const std::optional<std::uint16_t> inner = std::visit(GemmInnerBlock{}, precision.variant);
    if (!inner) continue;
    candidates.push_back(Plan{MidKernel::Gemm{precision, AccumulationPrecision::F32},
                              {TensorFormat{precision, Layout::amp_left(*inner, tiles)},
                               TensorFormat{precision, Layout::amp_right(*inner, tiles)}},
                              TensorFormat{precision, Layout::amp_output(tiles)}});
  }
  return candidates;
}

std::vector<Plan> gelu_plans(std::span<const TensorType> inputs) {
  if (inputs.empty()) return {};
  const TensorFormat& format = inputs.front().format;
  return {Plan{MidKernel::Gelu{}, {format}, format}};
}

std::vector<Plan> add_plans(std::span<const TensorType> inputs) {
  std::set<TensorFormat> formats;
  for (const TensorType& input : inputs) formats.insert(input.format);
  std::vector<Plan> candidates;
  candidates.reserve(formats.size());
  for (const TensorFormat& format : formats) {
    candidates.push_back(Plan{MidKernel::Add{}, {format, format}, format});
  }
  return candidates;
}

std::vector<Plan> flash_attention_plans(const LoweringConfig& config) {
  std::vector<Plan> candidates;
  for (const Precision precision : {Precision{Precision::F16{}}, Precision{Precision::F32{}}}) {
    const TensorFormat format{precision, Layout::row_major(Sharding::Heads, config.tile_count)};
    candidates.push_back(Plan{
        MidKernel::FlashAttention{AccumulationPrecision::F32}, {format, format, format}, format});
  }
  return candidates;
}

}  // namespace

std::vector<Plan> plans(const graph::Operation& operation, std::span<const TensorType> inputs,
                        const graph::TensorShape& /*output*/, const LoweringConfig& config) {
  struct ByKind {
    std::span<const TensorType> inputs;
    const LoweringConfig& config;
    std::vector<Plan> operator()(graph::OperationKind::Gemm) const { return gemm_plans(config); }
    std::vector<Plan> operator()(graph::OperationKind::Gelu) const { return gelu_plans(inputs); }
    std::vector<Plan> operator()(graph::OperationKind::Add) const { return add_plans(inputs); }
    std::vector<Plan> operator()(graph::OperationKind::FlashAttention) const {
      return flash_attention_plans(config);
    }
    std::vector<Plan> operator()(const graph::OperationKind::Repeat&) const { return {}; }
  };
  return std::visit(ByKind{inputs, config}, operation.kind.variant);
}

}  // namespace orlim::codegen::mid
