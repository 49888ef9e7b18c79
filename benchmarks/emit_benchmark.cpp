// Tile code emission: `emit` over programs of growing length that mix active
// and inactive exchanges, compute steps with small and large register values,
// cycle samples and host phases. The time per word and per step should stay
// flat as the program grows. VectorBaseline pushes the same words into a
// growing std::vector, the floor that emit is measured against;
// ReadProgramFloor only reads the program, what emit cannot do without.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <variant>
#include <vector>

#include "allocation_counter.hpp"
#include "orlim/codegen/emitter.hpp"

namespace {

using namespace orlim::codegen;

SymbolTable symbols() {
  return {{"velmora_static_worker_barrier", 0x50000},
          {"velmora_static_complete", 0x50004},
          {"velmora_static_host_run", 0x50008},
          {"velmora_static_repeat_call", 0x5000C},
          {"velmora_static_sample_cycle", 0x50010},
          {"gemm", 0x51000},
          {"gelu", 0x51400},
          {"add", 0x51800}};
}

std::vector<std::uint32_t> row(std::uint32_t first) {
  std::vector<std::uint32_t> words(9, 0);
  words[0] = first;
  return words;
}

// A repeating pattern of four steps: an active exchange with samples, a matrix
// product, an inactive exchange and a kernel with a value loaded in three words.
TileProgram program(std::size_t steps) {
  TileProgram program{.tile = 5, .steps = {}};
  program.steps.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const auto offset = static_cast<std::uint32_t>((i * 0x40) & 0xFFFFF);
    switch (i % 4) {
      case 0:
        program.steps.push_back(ExchangeStep{.address = 0x60000 + (offset & 0xFFFC0),
                                             .row = row(0),
                                             .profile = {.before = 0x7F000, .after = 0x7F008}});
        break;
      case 1:
        program.steps.push_back(ComputeStep{.symbol = "gemm",
                                            .output_address = 0x70000 + offset,
                                            .input_addresses = {0x71000, 0x72000},
                                            .arguments = {0x40},
                                            .profile = {}});
        break;
      case 2:
        program.steps.push_back(
            ExchangeStep{.address = 0x64000, .row = row(0x40C00000), .profile = {}});
        break;
      default:
        program.steps.push_back(ComputeStep{.symbol = i % 8 == 3 ? "gelu" : "add",
                                            .output_address = 0x78000,
                                            .input_addresses = {0x79000},
                                            .arguments = {0x12345678, 7},
                                            .profile = {.before = std::nullopt, .after = 0x7F020}});
    }
  }
  return program;
}

HostProgram host() {
  const HostPhase inactive{.address = 0x58000, .active = false, .run_table = std::nullopt};
  const HostPhase active{.address = 0x5B000, .active = true, .run_table = 0x5C000};
  return HostProgram{.initialize = {inactive, inactive},
                     .inputs = {active, active, inactive},
                     .outputs = {active}};
}

CodegenOptions options() {
  return CodegenOptions{.code_address = 0x52000,
                        .invocations = 1,
                        .initial_profile_address = 0x7F010,
                        .final_profile_address = 0x7F018};
}

// Time and heap use per step and per word, from the work of one iteration.
void report(benchmark::State& state, const orlim::benchmarks::HeapCounts& before, std::size_t steps,
            std::size_t words) {
  const orlim::benchmarks::HeapCounts after = orlim::benchmarks::heap_counts();
  const auto iterations = static_cast<double>(state.iterations());
  const auto per_iteration = [&](std::uint64_t total, std::size_t count) {
    return static_cast<double>(total) / iterations / static_cast<double>(count);
  };
  const auto time_per = [](std::size_t count) {
    return benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  };
  state.counters["words"] = static_cast<double>(words);
  state.counters["time_per_step"] = time_per(steps);
  state.counters["time_per_word"] = time_per(words);
  state.counters["heap_bytes_per_step"] = per_iteration(after.bytes - before.bytes, steps);
  state.counters["heap_bytes_per_word"] = per_iteration(after.bytes - before.bytes, words);
  state.counters["allocations_per_step"] =
      per_iteration(after.allocations - before.allocations, steps);
  state.counters["allocations_per_word"] =
      per_iteration(after.allocations - before.allocations, words);
}

std::vector<std::uint32_t> words_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8U |
               std::uint32_t{bytes[4 * i + 2]} << 16U | std::uint32_t{bytes[4 * i + 3]} << 24U;
  }
  return words;
}

void Emit(benchmark::State& state) {
  const std::size_t steps = static_cast<std::size_t>(state.range(0));
  const TileProgram tile = program(steps);
  const SymbolTable table = symbols();
  const HostProgram phases = host();
  const CodegenOptions settings = options();
  std::size_t words = 0;
  const orlim::benchmarks::HeapCounts before = orlim::benchmarks::heap_counts();
  for (auto _ : state) {
    auto generated = emit(tile, table, phases, settings);
    if (!generated) {
      state.SkipWithError(to_string(generated.error()).c_str());
      return;
    }
    words = generated->bytes.size() / 4;
    benchmark::DoNotOptimize(generated);
  }
  report(state, before, steps, words);
}

// The words of the same program pushed one by one into a vector that grows
// from empty, and freed, as emit's result is.
void VectorBaseline(benchmark::State& state) {
  const std::size_t steps = static_cast<std::size_t>(state.range(0));
  const auto generated = emit(program(steps), symbols(), host(), options());
  if (!generated) {
    state.SkipWithError(to_string(generated.error()).c_str());
    return;
  }
  const std::vector<std::uint32_t> words = words_of(generated->bytes);
  const orlim::benchmarks::HeapCounts before = orlim::benchmarks::heap_counts();
  for (auto _ : state) {
    std::vector<std::uint32_t> pushed;
    for (const std::uint32_t word : words) pushed.push_back(word);
    benchmark::DoNotOptimize(pushed.data());
    benchmark::ClobberMemory();
  }
  report(state, before, steps, words.size());
}

// The floor under emit at each size: reading every field that emit reads of
// the program's step records and the lists they own, once, summing them, and
// nothing else. Reported per word of the program's code, like emit.
void ReadProgramFloor(benchmark::State& state) {
  const std::size_t steps = static_cast<std::size_t>(state.range(0));
  const TileProgram tile = program(steps);
  const auto generated = emit(tile, symbols(), host(), options());
  if (!generated) {
    state.SkipWithError(to_string(generated.error()).c_str());
    return;
  }
  const auto sum = [](std::uint64_t total, std::uint32_t value) { return total + value; };
  const auto profile = [](const StepProfile& samples) {
    return std::uint64_t{samples.before.value_or(0)} + samples.after.value_or(0);
  };
  struct Read {
    decltype(sum) add;
    decltype(profile) samples;
    std::uint64_t operator()(const ExchangeStep& exchange) const {
      return std::accumulate(exchange.row.begin(), exchange.row.end(),
                             std::uint64_t{exchange.address} + samples(exchange.profile), add);
    }
    std::uint64_t operator()(const ComputeStep& compute) const {
      std::uint64_t total = compute.output_address + samples(compute.profile);
      total = std::accumulate(
          compute.symbol.begin(), compute.symbol.end(), total,
          [](std::uint64_t t, char c) { return t + static_cast<unsigned char>(c); });
      total = std::accumulate(compute.input_addresses.begin(), compute.input_addresses.end(), total,
                              add);
      return std::accumulate(compute.arguments.begin(), compute.arguments.end(), total, add);
    }
  };
  const orlim::benchmarks::HeapCounts before = orlim::benchmarks::heap_counts();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const TileStep& step : tile.steps) total += std::visit(Read{sum, profile}, step.variant);
    benchmark::DoNotOptimize(total);
  }
  report(state, before, steps, generated->bytes.size() / 4);
}

BENCHMARK(Emit)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(VectorBaseline)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadProgramFloor)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
