#include "orlim/codegen/tile_code.hpp"

#include <limits>
#include <vector>

#include "code_address.hpp"
#include "little_endian_words.hpp"

namespace orlim::codegen::detail {

std::unexpected<CodegenError> rejected(const exchange::ExchangeError& error) {
  return std::unexpected(CodegenError(error));
}

std::expected<std::uint32_t, CodegenError> code_address(std::uint32_t base,
                                                        std::size_t word_count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (word_count > kMax) return std::unexpected(invalid("generated code exceeds u32"));
  const std::uint64_t size = std::uint64_t{4} * word_count;
  if (size > kMax) return std::unexpected(invalid("generated code size overflow"));
  const std::uint64_t end = base + size;
  if (end > kMax) return std::unexpected(invalid("generated code address overflow"));
  return static_cast<std::uint32_t>(end);
}

}  // namespace orlim::codegen::detail

namespace orlim::codegen {

template <detail::WordList Words>
std::expected<std::uint32_t, CodegenError> BasicTileCode<Words>::address(std::uint32_t base) const {
  return detail::code_address(base, words.size());
}

template struct BasicTileCode<std::vector<std::uint32_t>>;
template struct BasicTileCode<LittleEndianWords>;

}  // namespace orlim::codegen
