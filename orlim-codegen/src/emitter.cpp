#include "orlim/codegen/emitter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "call_sequence_steps.hpp"
#include "code_size.hpp"
#include "little_endian_words.hpp"
#include "orlim/codegen/call_sequences.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/codegen/validate.hpp"
#include "orlim/exchange/encoders.hpp"
#include "symbol_lookup.hpp"
#include "validate_step.hpp"

namespace orlim::codegen {

namespace {

using Appended = std::expected<void, CodegenError>;

// A first row word that marks an exchange as inactive.
constexpr std::uint32_t kInactiveRow = 0x40C00000;
// Emitted ahead of every exchange row's call, without an encoder.
constexpr std::uint32_t kExchangeWord = 0x41800003;

// Registers of the loop and the exchange set-up.
constexpr std::uint8_t kCounter = 0;  // loop counter and jump target
constexpr std::uint8_t kSetupValue = 8;
constexpr std::uint8_t kFrame = 11;  // holds the counter's slot, 8 bytes below its entry value
constexpr std::uint8_t kDelta = 15;  // only ever read
constexpr std::int32_t kFrameBytes = 8;

// Special registers that the exchange set-up writes.
constexpr std::uint8_t kSetupFromDelta[] = {0xA7, 0xA4};
constexpr std::uint8_t kSetupFromValue = 0xA6;

// An exchange step whose row does not open with the inactive word.
bool active(const ExchangeStep& exchange) {
  return exchange.row.empty() || exchange.row.front() != kInactiveRow;
}

constexpr std::size_t load_words(std::uint32_t value) { return TileCode::setzi_words(value); }

constexpr std::size_t sample_words(std::optional<std::uint32_t> address) {
  return address ? load_words(*address) + 1 : 0;
}

// The most words that one load takes.
constexpr std::size_t kMaxLoadWords = TileCode::setzi_words(0xFFFFFFFF);

// The most words of a cycle sample, if the step takes one: a load and the call.
constexpr std::size_t most_sample_words(std::optional<std::uint32_t> address) {
  return address ? kMaxLoadWords + 1 : 0;
}

// The most words of one exchange step, from the step record alone: its
// samples, the fixed word, the barrier call and the row's call.
std::size_t most_step_words(const ExchangeStep& exchange) {
  return most_sample_words(exchange.profile.before) + 3 + most_sample_words(exchange.profile.after);
}

// The most words of one compute step, from the step record alone: its
// samples, the loads and the kernel call.
std::size_t most_step_words(const ComputeStep& compute) {
  const std::size_t loads = 1 + compute.input_addresses.size() + compute.arguments.size();
  return most_sample_words(compute.profile.before) + kMaxLoadWords * loads + 1 +
         most_sample_words(compute.profile.after);
}

// The words of one list of host phases: per run, its loads and its call.
std::size_t host_phase_words(std::span<const HostPhase> phases) {
  std::size_t words = 0;
  for (std::size_t start = 0; start < phases.size();) {
    const std::size_t end = detail::run_end(phases, start);
    const HostPhase& first = phases[start];
    words += load_words(static_cast<std::uint32_t>(end - start)) + load_words(first.address) + 1;
    if (first.active) words += load_words(first.run_table.value_or(0));
    start = end;
  }
  return words;
}

// The most words that a jump through register 0 takes: a load and the branch.
constexpr std::size_t kJumpWords = kMaxLoadWords + 1;

// What the layout needs to know of the whole program, gathered in one pass
// over the step records that also validates the steps.
struct Survey {
  // The most words of the code, from the step records alone (their values
  // are not read): every load of a step and a sample counted at three words,
  // every exchange step as active, the two jumps through register 0 at four
  // words. The buffer is reserved at this size and never grows.
  std::size_t words = 0;
  std::size_t exchange_steps = 0;
  bool any_active = false;
};

std::expected<Survey, CodegenError> survey(const TileProgram& program, const HostProgram& host,
                                           const CodegenOptions& options) {
  struct Count {
    Survey& survey;
    std::expected<void, CodegenError> operator()(const ExchangeStep& exchange) const {
      if (auto valid = detail::validate_step(exchange); !valid) return valid;
      survey.words += most_step_words(exchange);
      survey.exchange_steps += 1;
      survey.any_active = survey.any_active || active(exchange);
      return {};
    }
    std::expected<void, CodegenError> operator()(const ComputeStep& compute) const {
      if (auto valid = detail::validate_step(compute); !valid) return valid;
      survey.words += most_step_words(compute);
      return {};
    }
  };
  Survey result;
  for (const TileStep& step : program.steps) {
    if (auto counted = std::visit(Count{result}, step.variant); !counted) {
      return std::unexpected(std::move(counted).error());
    }
  }
  if (result.any_active) result.words += 3 + load_words(1);  // the exchange set-up
  if (options.invocations > 1) {
    result.words += 1 + load_words(options.invocations) + 1;  // prologue
    result.words += 4 + kJumpWords + 1;                       // epilogue
  }
  result.words += sample_words(options.initial_profile_address) +
                  sample_words(options.final_profile_address) + kJumpWords;
  for (const auto* phases : {&host.initialize, &host.inputs, &host.outputs}) {
    result.words += host_phase_words(*phases);
  }
  return result;
}

class Emission {
 public:
  Emission(const TileProgram& program, const SymbolTable& symbols, const CodegenOptions& options,
           const Survey& layout)
      : program_(program),
        symbols_(symbols),
        options_(options),
        code_{LittleEndianWords(layout.words)},
        kernels_(symbols),
        sample_routine_(detail::find_symbol(symbols, routines::sample_cycle)) {
    rows_.reserve(layout.exchange_steps);
  }

  std::expected<GeneratedProgram, CodegenError> run(const HostProgram& host, bool any_active,
                                                    std::uint32_t complete) {
    if (auto emitted = body(host, any_active); !emitted) {
      return std::unexpected(std::move(emitted).error());
    }
    if (auto jumped = code_.jump(complete); !jumped) {
      return std::unexpected(std::move(jumped).error());
    }
    return GeneratedProgram{std::move(code_.words).bytes(), std::move(rows_)};
  }

 private:
  bool looping() const { return options_.invocations > 1; }

  Appended body(const HostProgram& host, bool any_active) {
    if (auto phases = detail::emit_host_phases(code_, symbols_, host.initialize); !phases) {
      return phases;
    }
    if (looping()) {
      if (auto prologue = loop_prologue(); !prologue) return prologue;
    }
    const auto invocation_start = code_.address(options_.code_address);
    if (!invocation_start) return std::unexpected(invocation_start.error());
    if (auto phases = detail::emit_host_phases(code_, symbols_, host.inputs); !phases) {
      return phases;
    }
    if (auto steps = exchange_and_steps(any_active); !steps) return steps;
    if (auto phases = detail::emit_host_phases(code_, symbols_, host.outputs); !phases) {
      return phases;
    }
    if (looping()) return loop_epilogue(*invocation_start);
    return {};
  }

  // The exchange set-up, the program's samples and the steps between them.
  Appended exchange_and_steps(bool any_active) {
    if (any_active) {
      if (auto setup = exchange_setup(); !setup) return setup;
    }
    if (auto sample = optional_sample(options_.initial_profile_address); !sample) return sample;
    if (any_active) {
      auto address = symbol(symbols_, routines::worker_barrier);
      if (!address) return std::unexpected(std::move(address).error());
      barrier_ = *address;
    }
    for (const TileStep& step : program_.steps) {
      auto emitted = std::visit([this](const auto& s) { return this->step(s); }, step.variant);
      if (!emitted) return emitted;
    }
    return optional_sample(options_.final_profile_address);
  }

  Appended step(const ExchangeStep& exchange) {
    if (auto sample = optional_sample(exchange.profile.before); !sample) return sample;
    code_.instruction(kExchangeWord);
    if (active(exchange)) {  // then the barrier has been looked up
      if (auto called = code_.call(*barrier_, return_registers::worker_barrier); !called) {
        return called;
      }
    }
    if (auto called = code_.call(exchange.address, return_registers::callee); !called) {
      return called;
    }
    if (auto sample = optional_sample(exchange.profile.after); !sample) return sample;
    PlacedExchangeRow& placed = rows_.emplace_back();  // validation made the row nine words long
    placed.address = exchange.address;
    std::memcpy(placed.words.data(), exchange.row.data(), sizeof placed.words);
    return {};
  }

  Appended step(const ComputeStep& compute) {
    if (auto sample = optional_sample(compute.profile.before); !sample) return sample;
    const auto kernel = kernels_.find(compute.symbol);
    if (auto called = detail::emit_compute(code_, program_.tile, compute, kernel); !called) {
      return called;
    }
    return optional_sample(compute.profile.after);
  }

  Appended optional_sample(std::optional<std::uint32_t> address) {
    if (!address) return {};
    return detail::emit_cycle_sample(code_, sample_routine_, *address);
  }

  Appended exchange_setup() {
    for (const std::uint8_t special : kSetupFromDelta) {
      if (auto put = code_.put_special(special, kDelta); !put) return put;
    }
    if (auto loaded = code_.setzi(kSetupValue, 1); !loaded) return loaded;
    return code_.put_special(kSetupFromValue, kSetupValue);
  }

  // Keeps the invocation count in memory at [register 11, delta 15, offset 0].
  Appended loop_prologue() {
    if (auto framed = code_.add_immediate(kFrame, kFrame, -kFrameBytes); !framed) return framed;
    if (auto loaded = code_.setzi(kCounter, options_.invocations); !loaded) return loaded;
    return code_.st32(kCounter, kFrame, kDelta, 0);
  }

  // Counts one invocation down and goes back to the invocation start until
  // the count reaches zero.
  Appended loop_epilogue(std::uint32_t invocation_start) {
    if (auto loaded = code_.ld32(kCounter, kFrame, kDelta, 0); !loaded) return loaded;
    if (auto lowered = code_.add_immediate(kCounter, kCounter, -1); !lowered) return lowered;
    if (auto stored = code_.st32(kCounter, kFrame, kDelta, 0); !stored) return stored;
    const std::size_t exit_branch = code_.words.size();
    if (auto placeholder = code_.brz(kCounter, 0); !placeholder) return placeholder;
    if (auto jumped = code_.jump(invocation_start); !jumped) return jumped;
    const auto exit_target = code_.address(options_.code_address);
    if (!exit_target) return std::unexpected(exit_target.error());
    const auto branch = exchange::encode_brz_m_immediate(kCounter, *exit_target);
    if (!branch) return std::unexpected(CodegenError(branch.error()));
    code_.words.set(exit_branch, *branch);
    return code_.add_immediate(kFrame, kFrame, kFrameBytes);
  }

  const TileProgram& program_;
  const SymbolTable& symbols_;
  const CodegenOptions& options_;
  BasicTileCode<LittleEndianWords> code_;  // written straight into the result's bytes
  std::vector<PlacedExchangeRow> rows_;
  // The kernels and the cycle-sample routine, each looked up once: the table
  // cannot change during the call, and each step and sample still fails where
  // its own lookup would, so the errors and their order are those of a lookup
  // per step and per sample.
  detail::SymbolLookup kernels_;
  const std::uint32_t* sample_routine_;
  std::optional<std::uint32_t> barrier_;  // looked up when some exchange is active
};

}  // namespace

std::expected<GeneratedProgram, CodegenError> emit(const TileProgram& program,
                                                   const SymbolTable& symbols,
                                                   const HostProgram& host,
                                                   const CodegenOptions& options) {
  if (options.invocations == 0) {
    return std::unexpected(invalid("invocation count must be nonzero"));
  }
  const auto layout = survey(program, host, options);  // validates the steps
  if (!layout) return std::unexpected(layout.error());
  const auto complete = symbol(symbols, routines::complete);
  if (!complete) return std::unexpected(complete.error());
  return Emission(program, symbols, options, *layout).run(host, layout->any_active, *complete);
}

namespace detail {

std::expected<std::size_t, CodegenError> reserved_code_words(const TileProgram& program,
                                                             const HostProgram& host,
                                                             const CodegenOptions& options) {
  const auto layout = survey(program, host, options);
  if (!layout) return std::unexpected(layout.error());
  return layout->words;
}

}  // namespace detail

bool active_exchange(const TileStep& step) {
  struct Active {
    bool operator()(const ExchangeStep& exchange) const { return active(exchange); }
    bool operator()(const ComputeStep&) const { return false; }
  };
  return std::visit(Active{}, step.variant);
}

}  // namespace orlim::codegen
