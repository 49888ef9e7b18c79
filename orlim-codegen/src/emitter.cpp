#include "orlim/codegen/emitter.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orlim/codegen/call_sequences.hpp"
#include "orlim/codegen/tile_code.hpp"
#include "orlim/codegen/validate.hpp"
#include "orlim/exchange/encoders.hpp"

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

// Bounds of the words of each section: every load at its three-word form, every
// run of host phases as an active run, every optional section present.
constexpr std::size_t kLoadWords = 3;
constexpr std::size_t kSampleWords = kLoadWords + 1;
constexpr std::size_t kRunWords = 3 * kLoadWords + 1;
// Prologue, epilogue, exchange set-up, the two program samples, the final jump.
constexpr std::size_t kFixedWords = (1 + kLoadWords + 1) + (3 + 1 + kLoadWords + 1 + 1) +
                                    (3 + kLoadWords) + 2 * kSampleWords + (kLoadWords + 1);

constexpr std::size_t sample_words_bound(const StepProfile& profile) {
  return kSampleWords * (std::size_t{profile.before.has_value()} + profile.after.has_value());
}

// The fixed word, the barrier call and the row call.
std::size_t step_words_bound(const ExchangeStep& exchange) {
  return 3 + sample_words_bound(exchange.profile);
}

// The loads and the kernel call.
std::size_t step_words_bound(const ComputeStep& compute) {
  const std::size_t loads = 1 + compute.input_addresses.size() + compute.arguments.size();
  return kLoadWords * loads + 1 + sample_words_bound(compute.profile);
}

// What the layout needs to know of the whole program, gathered in one pass.
struct Survey {
  // The most words the code can take, so that the buffer never grows. It
  // follows the output: a run of host phases counts once, however many phases
  // it joins.
  std::size_t word_bound = kFixedWords;
  std::size_t exchange_steps = 0;
  bool any_active = false;
};

Survey survey(const TileProgram& program, const HostProgram& host) {
  struct Count {
    Survey& survey;
    void operator()(const ExchangeStep& exchange) const {
      survey.word_bound += step_words_bound(exchange);
      survey.exchange_steps += 1;
      survey.any_active = survey.any_active || active(exchange);
    }
    void operator()(const ComputeStep& compute) const {
      survey.word_bound += step_words_bound(compute);
    }
  };
  Survey result;
  for (const auto* phases : {&host.initialize, &host.inputs, &host.outputs}) {
    for (std::size_t start = 0; start < phases->size(); start = detail::run_end(*phases, start)) {
      result.word_bound += kRunWords;
    }
  }
  for (const TileStep& step : program.steps) std::visit(Count{result}, step.variant);
  return result;
}

std::vector<std::uint8_t> little_endian_bytes(const std::vector<std::uint32_t>& words) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(words.data());
    return std::vector<std::uint8_t>(first, first + words.size() * sizeof(std::uint32_t));
  } else {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * sizeof(std::uint32_t));
    for (const std::uint32_t word : words) {
      for (unsigned shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(word >> shift));
      }
    }
    return bytes;
  }
}

class Emission {
 public:
  Emission(const TileProgram& program, const SymbolTable& symbols, const CodegenOptions& options)
      : program_(program), symbols_(symbols), options_(options), lookup_(symbols) {}

  std::expected<GeneratedProgram, CodegenError> run(const HostProgram& host,
                                                    std::uint32_t complete) {
    const Survey steps = survey(program_, host);
    code_.words.reserve(steps.word_bound);
    rows_.reserve(steps.exchange_steps);
    if (auto emitted = body(host, steps.any_active); !emitted) {
      return std::unexpected(std::move(emitted).error());
    }
    if (auto jumped = code_.jump(complete); !jumped) {
      return std::unexpected(std::move(jumped).error());
    }
    return GeneratedProgram{little_endian_bytes(code_.words), std::move(rows_)};
  }

 private:
  bool looping() const { return options_.invocations > 1; }

  Appended body(const HostProgram& host, bool any_active) {
    if (auto phases = emit_host_phases(code_, symbols_, host.initialize); !phases) return phases;
    if (looping()) {
      if (auto prologue = loop_prologue(); !prologue) return prologue;
    }
    const auto invocation_start = code_.address(options_.code_address);
    if (!invocation_start) return std::unexpected(invocation_start.error());
    if (auto phases = emit_host_phases(code_, symbols_, host.inputs); !phases) return phases;
    if (auto steps = exchange_and_steps(any_active); !steps) return steps;
    if (auto phases = emit_host_phases(code_, symbols_, host.outputs); !phases) return phases;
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
    rows_.push_back(PlacedExchangeRow{exchange.address, exchange.row});
    return {};
  }

  Appended step(const ComputeStep& compute) {
    if (auto sample = optional_sample(compute.profile.before); !sample) return sample;
    if (auto called = detail::emit_compute(code_, program_.tile, compute, lookup_); !called) {
      return called;
    }
    return optional_sample(compute.profile.after);
  }

  Appended optional_sample(std::optional<std::uint32_t> address) {
    if (!address) return {};
    return detail::emit_cycle_sample(code_, lookup_, *address);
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
    code_.words[exit_branch] = *branch;
    return code_.add_immediate(kFrame, kFrame, kFrameBytes);
  }

  const TileProgram& program_;
  const SymbolTable& symbols_;
  const CodegenOptions& options_;
  TileCode code_;
  std::vector<PlacedExchangeRow> rows_;
  // Remembers the kernels and the cycle-sample routine once found; the table
  // cannot change during the call, so errors and their order are those of a
  // lookup per step and per sample.
  detail::SymbolLookup lookup_;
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
  if (auto valid = validate(program); !valid) return std::unexpected(std::move(valid).error());
  const auto complete = symbol(symbols, routines::complete);
  if (!complete) return std::unexpected(complete.error());
  return Emission(program, symbols, options).run(host, *complete);
}

namespace detail {

std::size_t code_words_bound(const TileProgram& program, const HostProgram& host) {
  return survey(program, host).word_bound;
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
