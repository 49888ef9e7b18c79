#pragma once
// A list of tensor types refilled for every operation: its entries, shape
// buffers included, are kept from one fill to the next, so that pricing plans
// allocates nothing once the buffers have grown.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/mid/lowering_state.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"

namespace orlim::codegen::mid::detail {

class TypeBuffer {
 public:
  TypeBuffer() = default;
  TypeBuffer(const TypeBuffer&) = default;
  TypeBuffer& operator=(const TypeBuffer&) = default;
  // A moved-from buffer is empty; moving a buffer into itself leaves it
  // unchanged.
  TypeBuffer(TypeBuffer&& other) noexcept
      : slots_(std::exchange(other.slots_, {})), used_(std::exchange(other.used_, 0)) {}
  TypeBuffer& operator=(TypeBuffer&& other) noexcept {
    if (this != &other) {
      slots_ = std::exchange(other.slots_, {});
      used_ = std::exchange(other.used_, 0);
    }
    return *this;
  }
  ~TypeBuffer() = default;

  void clear() { used_ = 0; }
  void push(const graph::TensorShape& shape, const TensorFormat& format);
  [[nodiscard]] std::span<const TensorType> view() const { return {slots_.data(), used_}; }
  [[nodiscard]] std::size_t size() const { return used_; }

  // Replaces the format of entry `index` (below size()), keeping its shape.
  void set_format(std::size_t index, const TensorFormat& format) { slots_[index].format = format; }

  // Refills the buffer with the types of `ids`.
  void fill(const LoweringState& state, std::span<const MidValueId> ids);

 private:
  std::vector<TensorType> slots_;
  std::size_t used_ = 0;
};

}  // namespace orlim::codegen::mid::detail
