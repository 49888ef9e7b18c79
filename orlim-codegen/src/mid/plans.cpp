/*
 * Lists the candidate plans for one graph operation. Each plan is a kernel, the formats it wants
 * its inputs in, and its output format. fill_plans dispatches on the operation kind into a
 * PlanBuffer, which reuses its slots between fills. For Gemm and FlashAttention, the buffer keeps
 * the list made for one configuration, so a later request with the same kind and config skips the
 * fill. plans copies the result out into a vector the caller owns.
 */
#include "orlim/codegen/mid/plans.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "orlim/codegen/box.hpp"
#include "orlim/codegen/mid/detail/plan_buffer.hpp"

namespace orlim::codegen::mid {

namespace detail {

void PlanBuffer::push(const MidKernel& kernel, std::initializer_list<TensorFormat> inputs,
                      const TensorFormat& output) {
  // Slots past used_ are left over from earlier fills. Overwriting them in place lets assign reuse
  // their input vectors' storage instead of allocating.
  if (used_ < slots_.size()) {
    Plan& slot = slots_[used_];
    slot.kernel = kernel;
    slot.inputs.assign(inputs);
    slot.output = output;
  } else {
    slots_.push_back(Plan{kernel, inputs, output});
  }
  ++used_;
}

std::span<const TensorFormat> PlanBuffer::distinct_formats(std::span<const TensorType> inputs) {
  // Sorting and then erasing adjacent duplicates keeps each format once. Inputs in formats A, B
  // and A give A and B. The returned span points into formats_, so it is valid only until the next
  // call.
  formats_.clear();
  for (const TensorType& input : inputs) formats_.push_back(input.format);
  std::ranges::sort(formats_);
  formats_.erase(std::ranges::unique(formats_).begin(), formats_.end());
  return formats_;
}

namespace {

// The inner block size of a matrix operand in this precision, if the
// matrix-product unit takes it.
struct GemmInnerBlock {
  // F8F143 has no inner block here, so a config that lists it gets no Gemm plan for that
  // precision.
  std::optional<std::uint16_t> operator()(Precision::F8F143) const { return std::nullopt; }
  std::optional<std::uint16_t> operator()(Precision::F16) const { return 16; }
  std::optional<std::uint16_t> operator()(Precision::F32) const { return 8; }
};

void gemm_plans(const LoweringConfig& config, PlanBuffer& buffer) {
  const std::uint16_t tiles = config.tile_count;
  // One plan per configured precision, in the config's order. F16 operands are blocked by 16 and
  // F32 operands by 8; both accumulate in F32.
  for (const Precision precision : config.gemm_precisions) {
    const std::optional<std::uint16_t> inner = std::visit(GemmInnerBlock{}, precision.variant);
    if (!inner) continue;
    buffer.push(MidKernel::Gemm{precision, AccumulationPrecision::F32},
                {TensorFormat{precision, Layout::amp_left(*inner, tiles)},
                 TensorFormat{precision, Layout::amp_right(*inner, tiles)}},
                TensorFormat{precision, Layout::amp_output(tiles)});
  }
}

void gelu_plans(std::span<const TensorType> inputs, PlanBuffer& buffer) {
  if (inputs.empty()) return;
  const TensorFormat& format = inputs.front().format;
  // Gelu keeps whatever format its first input already has, input and output alike. No inputs
  // means no plan.
  buffer.push(MidKernel::Gelu{}, {format}, format);
}

void add_plans(std::span<const TensorType> inputs, PlanBuffer& buffer) {
  // One Add plan per distinct input format, with both operands and the result in that format.
  // Inputs in A and B give (A, A) to A and (B, B) to B.
  for (const TensorFormat& format : buffer.distinct_formats(inputs)) {
    buffer.push(MidKernel::Add{}, {format, format}, format);
  }
}

void flash_attention_plans(const LoweringConfig& config, PlanBuffer& buffer) {
  // Two fixed plans, F16 then F32, which ignore the config's gemm precisions. All three inputs and
  // the output are row-major and sharded by heads over the config's tiles.
  for (const Precision precision : {Precision{Precision::F16{}}, Precision{Precision::F32{}}}) {
    const TensorFormat format{precision, Layout::row_major(Sharding::Heads, config.tile_count)};
    buffer.push(MidKernel::FlashAttention{AccumulationPrecision::F32}, {format, format, format},
                format);
  }
}

}  // namespace

void fill_plans(const graph::Operation& operation, std::span<const TensorType> inputs,
                const LoweringConfig& config, PlanBuffer& buffer) {
  struct ByKind {
    std::span<const TensorType> inputs;
    const LoweringConfig& config;
    PlanBuffer& buffer;
    void operator()(graph::OperationKind::Gemm) const { gemm_plans(config, buffer); }
    void operator()(graph::OperationKind::Gelu) const { gelu_plans(inputs, buffer); }
    void operator()(graph::OperationKind::Add) const { add_plans(inputs, buffer); }
    void operator()(graph::OperationKind::FlashAttention) const {
      flash_attention_plans(config, buffer);
    }
    // Taken as the box, which a moved-from kind holds empty: reading it as
    // the payload would bind a reference to nothing.
    void operator()(const Box<graph::Repeat>&) const {}
  };
  const std::size_t kind = operation.kind.variant.index();
  // If the buffer already holds this kind's list for this config, it is returned without clearing
  // or refilling.
  if (buffer.holds(kind, config)) return;
  buffer.clear();
  std::visit(ByKind{inputs, config, buffer}, operation.kind.variant);
  // Only the Gemm and FlashAttention lists are kept, because they depend on the config alone. Gelu
  // and Add read the inputs, so their lists are rebuilt on every call.
  if (operation.kind.is<graph::OperationKind::Gemm>() ||
      operation.kind.is<graph::OperationKind::FlashAttention>()) {
    buffer.keep(kind, config);
  }
}

}  // namespace detail

std::vector<Plan> plans(const graph::Operation& operation, std::span<const TensorType> inputs,
                        const graph::TensorShape& /*output*/, const LoweringConfig& config) {
  // A fresh buffer on each call, so nothing is kept between calls to plans. Reuse pays off only
  // for a caller that holds its own PlanBuffer and calls fill_plans.
  detail::PlanBuffer buffer;
  detail::fill_plans(operation, inputs, config, buffer);
  const std::span<const Plan> filled = buffer.view();
  // Copies the plans out, since the view points into a buffer that is destroyed on return.
  return {filled.begin(), filled.end()};
}

}  // namespace orlim::codegen::mid
