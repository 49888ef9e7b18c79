#pragma once
// The candidate plans of one operation, refilled for every operation: the
// plans' input lists, and the formats an addition collects, are kept from one
// fill to the next, so that asking for plans allocates nothing once the
// buffer has grown. The plans of a matrix product and of flash attention
// depend on the configuration alone, so a run of such operations fills the
// buffer once. plans() gives the same list as a new vector.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid::detail {

class PlanBuffer {
 public:
  PlanBuffer() = default;
  PlanBuffer(const PlanBuffer&) = default;
  PlanBuffer& operator=(const PlanBuffer&) = default;
  // A moved-from buffer is empty and holds the plans of no kind; moving a
  // buffer into itself leaves it unchanged.
  PlanBuffer(PlanBuffer&& other) noexcept
      : slots_(std::exchange(other.slots_, {})),
        used_(std::exchange(other.used_, 0)),
        formats_(std::exchange(other.formats_, {})),
        kept_(std::exchange(other.kept_, Kept{})) {}
  PlanBuffer& operator=(PlanBuffer&& other) noexcept {
    if (this != &other) {
      slots_ = std::exchange(other.slots_, {});
      used_ = std::exchange(other.used_, 0);
      formats_ = std::exchange(other.formats_, {});
      kept_ = std::exchange(other.kept_, Kept{});
    }
    return *this;
  }
  ~PlanBuffer() = default;

  void clear() {
    used_ = 0;
    kept_ = Kept{};
  }
  void push(const MidKernel& kernel, std::initializer_list<TensorFormat> inputs,
            const TensorFormat& output);
  [[nodiscard]] std::span<const Plan> view() const { return {slots_.data(), used_}; }

  // The distinct formats of `inputs`, in ascending order.
  std::span<const TensorFormat> distinct_formats(std::span<const TensorType> inputs);

  // Whether the buffer holds the plans of operation kind `kind` (an index of
  // graph::OperationKind's variant) under `config`, as keep() recorded them.
  [[nodiscard]] bool holds(std::size_t kind, const LoweringConfig& config) const {
    return kept_.config == &config && kept_.kind == kind;
  }
  // Records that the plans now held are those of `kind` under `config` and
  // depend on nothing else.
  void keep(std::size_t kind, const LoweringConfig& config) { kept_ = Kept{&config, kind}; }

 private:
  struct Kept {
    const LoweringConfig* config = nullptr;
    std::size_t kind = 0;
  };

  std::vector<Plan> slots_;
  std::size_t used_ = 0;
  std::vector<TensorFormat> formats_;
  Kept kept_;
};

// Refills `buffer` with the candidate plans of `operation`, in the order that
// plans() gives them. A configuration must not change while a buffer that it
// filled is in use.
void fill_plans(const graph::Operation& operation, std::span<const TensorType> inputs,
                const LoweringConfig& config, PlanBuffer& buffer);

}  // namespace orlim::codegen::mid::detail
