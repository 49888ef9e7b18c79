/*
 * A reusable list of tensor types. push overwrites slots left from an earlier fill before it
 * grows. fill reloads the list with the types of the given lowered values, in the order given.
 */
#include "orlim/codegen/mid/detail/type_buffer.hpp"

namespace orlim::codegen::mid::detail {

void TypeBuffer::push(const graph::TensorShape& shape, const TensorFormat& format) {
  if (used_ < slots_.size()) {
    TensorType& slot = slots_[used_];
    slot.shape = shape;
    slot.format = format;
  } else {
    slots_.push_back(TensorType{shape, format});
  }
  ++used_;
}

void TypeBuffer::fill(const LoweringState& state, std::span<const MidValueId> ids) {
  clear();
  for (const MidValueId id : ids) {
    const TensorType& type = state.get(id).tensor_type;
    push(type.shape, type.format);
  }
}

}  // namespace orlim::codegen::mid::detail
