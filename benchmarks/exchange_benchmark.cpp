// Instruction encoding: each encoder should take a few nanoseconds per word.
// Operands vary with the iteration and pass through an optimisation barrier, so
// neither the word nor the outcome of a range test is known at compile time;
// "Rejected" cases take the error path.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "orlim/exchange/encoders.hpp"

namespace {

using namespace orlim::exchange;

// `value`, hidden from the optimiser.
template <class T>
T opaque(T value) {
  benchmark::DoNotOptimize(value);
  return value;
}

std::uint8_t reg(std::uint32_t i) { return opaque(static_cast<std::uint8_t>(i & 15U)); }

struct Br {
  static auto encode(std::uint32_t i) { return encode_br_m(reg(i)); }
};
struct Call {
  static auto encode(std::uint32_t i) {
    return encode_call_m_immediate(reg(i), opaque((i * 4U) & 0x1FFFFCU));
  }
};
struct Setzi {
  static auto encode(std::uint32_t i) { return encode_setzi_m(reg(i), opaque(i & 0xFFFFFU)); }
};
struct PutSpecial {
  static auto encode(std::uint32_t i) {
    return encode_put_special_m(opaque(static_cast<std::uint8_t>(i)), reg(i));
  }
};
struct Ld32 {
  static auto encode(std::uint32_t i) {
    return encode_ld32_m_immediate(reg(i), reg(i >> 4U), reg(i >> 8U),
                                   opaque(static_cast<std::uint16_t>(i & 0xFFFU)));
  }
};
struct St32 {
  static auto encode(std::uint32_t i) {
    return encode_st32_m_immediate(reg(i), reg(i >> 4U), reg(i >> 8U),
                                   opaque(static_cast<std::uint16_t>(i & 0xFFFU)));
  }
};
struct AddImmediate {
  static auto encode(std::uint32_t i) {
    return encode_add_m_immediate(reg(i), reg(i >> 4U),
                                  opaque(static_cast<std::int32_t>(static_cast<std::int16_t>(i))));
  }
};
struct Shl {
  static auto encode(std::uint32_t i) {
    return encode_shl_m_immediate(reg(i), reg(i >> 4U),
                                  opaque(static_cast<std::uint16_t>(i & 0xFFFU)));
  }
};
struct Brz {
  static auto encode(std::uint32_t i) {
    return encode_brz_m_immediate(reg(i), opaque((i * 4U) & 0x1FFFFCU));
  }
};
// Misaligned targets, rejected.
struct CallRejected {
  static auto encode(std::uint32_t i) {
    return encode_call_m_immediate(reg(i), opaque((i * 4U) | 2U));
  }
};
// Both operand classes out of range: the immediate is reported.
struct AddImmediateRejected {
  static auto encode(std::uint32_t i) {
    return encode_add_m_immediate(opaque(static_cast<std::uint8_t>(16U + (i & 15U))), 0,
                                  opaque(static_cast<std::int32_t>(32768U + (i & 0xFFFFU))));
  }
};

template <class Encoder>
void BM_Encode(benchmark::State& state) {
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto word = Encoder::encode(i++);
    benchmark::DoNotOptimize(word);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Encode<Br>);
BENCHMARK(BM_Encode<Call>);
BENCHMARK(BM_Encode<Setzi>);
BENCHMARK(BM_Encode<PutSpecial>);
BENCHMARK(BM_Encode<Ld32>);
BENCHMARK(BM_Encode<St32>);
BENCHMARK(BM_Encode<AddImmediate>);
BENCHMARK(BM_Encode<Shl>);
BENCHMARK(BM_Encode<Brz>);
BENCHMARK(BM_Encode<CallRejected>);
BENCHMARK(BM_Encode<AddImmediateRejected>);

}  // namespace
