#include "orlim/codegen/emitter.hpp"

#include <algorithm>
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

// Words of one list of host phases: per run, its loads and its call.
std::size_t host_phase_words(std::span<const HostPhase> phases) {
  const auto load_words = [](std::uint32_t value) { return TileCode::setzi_words(value); };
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

// The most words after the steps, besides the host phases of `outputs`: the
// final sample, the epilogue and the jump to the completion routine, every
// load at three words.
constexpr std::size_t kMostClosingWords = 4 + (4 + 4 + 1) + 4;

// The most words of a step: every load at three words, a compute step with
// its seven values.
constexpr std::size_t kMostLoadWords = TileCode::setzi_words(0xFFFFFFFF);
constexpr std::size_t kMostSampleWords = kMostLoadWords + 1;
constexpr std::size_t kMostExchangeWords = kMostSampleWords + 3 + kMostSampleWords;
constexpr std::size_t kMostComputeWords =
    kMostSampleWords + kMostLoadWords * (1 + detail::kValueRegisters) + 1 + kMostSampleWords;

// The shortest step takes two words (an exchange step's fixed word and call).
constexpr std::size_t kShortestStepWords = 2;

// The steps whose words set the size reserved for the rest of the code.
constexpr std::size_t kSampledSteps = 256;

// validate's error if `program` has a malformed step, else `later`: a
// malformed step outranks every error that emission finds.
CodegenError first_error(const TileProgram& program, CodegenError later) {
  if (auto valid = validate(program); !valid) return std::move(valid).error();
  return later;
}

// One call of emit. The steps are validated as they are emitted, each record
// read once while it is in cache; the errors still come out in the order of
// validating every step first and emitting afterwards.
class Emission {
 public:
  Emission(const TileProgram& program, const SymbolTable& symbols, const HostProgram& host,
           const CodegenOptions& options)
      : program_(program),
        symbols_(symbols),
        host_(host),
        options_(options),
        kernels_(symbols),
        sample_routine_(detail::find_symbol(symbols, routines::sample_cycle)) {
    const std::span<const TileStep> first_steps =
        std::span(program.steps).first(std::min(program.steps.size(), kSampledSteps));
    rows_.reserve(
        static_cast<std::size_t>(std::ranges::count_if(first_steps, [](const TileStep& s) {
          return std::holds_alternative<ExchangeStep>(s.variant);
        })));
  }

  std::expected<GeneratedProgram, CodegenError> run(std::uint32_t complete) {
    if (auto opened = opening(); !opened) {
      return std::unexpected(first_error(program_, std::move(opened).error()));
    }
    if (auto emitted = steps(); !emitted) return std::unexpected(std::move(emitted).error());
    // Every step is valid from here on.
    if (auto closed = closing(); !closed) return std::unexpected(std::move(closed).error());
    if (auto jumped = code_.jump(complete); !jumped) {
      return std::unexpected(std::move(jumped).error());
    }
    return GeneratedProgram{std::move(code_.words).bytes(), std::move(rows_)};
  }

 private:
  bool looping() const { return options_.invocations > 1; }

  // Everything before the steps but the exchange set-up, which waits for the
  // first active exchange step.
  Appended opening() {
    if (auto phases = detail::emit_host_phases(code_, symbols_, host_.initialize); !phases) {
      return phases;
    }
    if (looping()) {
      if (auto prologue = loop_prologue(); !prologue) return prologue;
    }
    const auto start = code_.address(options_.code_address);
    if (!start) return std::unexpected(start.error());
    invocation_start_ = *start;
    if (auto phases = detail::emit_host_phases(code_, symbols_, host_.inputs); !phases) {
      return phases;
    }
    setup_at_ = code_.words.size();
    return optional_sample(code_, options_.initial_profile_address);
  }

  // The steps in order. A malformed step ends them with its error at once. Any
  // other error only stops the words: the later steps are still validated, and
  // the first active one still looks the worker barrier up, since both come
  // before every error of a step.
  Appended steps() {
    const std::span<const TileStep> steps = program_.steps;
    const std::size_t first_word = code_.words.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i == kSampledSteps) reserve_rest(i, code_.words.size() - first_word);
      const TileStep::Variant& step = steps[i].variant;
      if (auto valid = std::visit(Validate{}, step); !valid) return valid;
      auto emitted = std::visit([this](const auto& s) { return this->step(s); }, step);
      if (!emitted) return std::unexpected(after_failure(i + 1, std::move(emitted).error()));
    }
    return {};
  }

  struct Validate {
    template <class Step>
    Appended operator()(const Step& step) const {
      return detail::validate_step(step);
    }
  };

  // The error that emit returns when emitting the steps has failed with
  // `error` before step `next`.
  CodegenError after_failure(std::size_t next, CodegenError error) {
    const std::vector<TileStep>& steps = program_.steps;
    for (std::size_t i = next; i < steps.size(); ++i) {
      if (auto valid = std::visit(Validate{}, steps[i].variant); !valid) {
        return std::move(valid).error();
      }
      if (!barrier_looked_up_ && active_exchange(steps[i])) {
        barrier_looked_up_ = true;
        auto barrier = symbol(symbols_, routines::worker_barrier);
        if (!barrier) error = std::move(barrier).error();
      }
    }
    return error;
  }

  // Reserves the rest of the code and the placed rows at the rate of the
  // `done` steps so far, which took `step_words` words, and an eighth more.
  // The code's share stays within three times the shortest steps, so that the
  // reservation never passes three times the code; a denser rest grows the
  // buffers geometrically.
  void reserve_rest(std::size_t done, std::size_t step_words) {
    const std::size_t remaining = program_.steps.size() - done;
    const auto extrapolate = [&](std::size_t so_far) {
      const std::size_t rest = so_far * remaining / done;
      return rest + rest / 8;
    };
    const std::size_t rest_words =
        std::min(extrapolate(step_words), 3 * kShortestStepWords * remaining);
    code_.words.reserve(code_.words.size() + rest_words + host_phase_words(host_.outputs) +
                        kMostClosingWords);
    rows_.reserve(rows_.size() + std::min(extrapolate(rows_.size()), remaining));
  }

  Appended closing() {
    if (auto sample = optional_sample(code_, options_.final_profile_address); !sample) {
      return sample;
    }
    if (auto phases = detail::emit_host_phases(code_, symbols_, host_.outputs); !phases) {
      return phases;
    }
    if (looping()) return loop_epilogue();
    return {};
  }

  // The words of one step go straight to the block of the code's words, into
  // room for the most words the step can take.
  using StepCode = BasicTileCode<WordCursor>;

  [[gnu::always_inline]] StepCode room(std::size_t most_words) {
    std::uint32_t* first = code_.words.room(most_words);
    return StepCode{WordCursor{first, first}};
  }

  [[gnu::always_inline]] Appended step(const ExchangeStep& exchange) {
    const bool is_active = active(exchange);
    if (is_active && !barrier_looked_up_) {
      if (auto found = find_barrier(); !found) return found;
    }
    StepCode code = room(kMostExchangeWords);
    if (auto sample = optional_sample(code, exchange.profile.before); !sample) return sample;
    code.instruction(kExchangeWord);
    if (is_active) {
      if (auto called = code.call(barrier_, return_registers::worker_barrier); !called) {
        return called;
      }
    }
    if (auto called = code.call(exchange.address, return_registers::callee); !called) {
      return called;
    }
    if (auto sample = optional_sample(code, exchange.profile.after); !sample) return sample;
    code_.words.commit(code.words.next);
    PlacedExchangeRow& placed = rows_.emplace_back();  // validation made the row nine words long
    placed.address = exchange.address;
    std::memcpy(placed.words.data(), exchange.row.data(), sizeof placed.words);
    return {};
  }

  [[gnu::always_inline]] Appended step(const ComputeStep& compute) {
    StepCode code = room(kMostComputeWords);
    if (auto sample = optional_sample(code, compute.profile.before); !sample) return sample;
    const auto kernel = kernels_.find(compute.symbol);
    if (auto called = detail::emit_compute(code, program_.tile, compute, kernel); !called) {
      return called;
    }
    if (auto sample = optional_sample(code, compute.profile.after); !sample) return sample;
    code_.words.commit(code.words.next);
    return {};
  }

  // At the first active exchange step: the worker barrier, and the exchange
  // set-up in its place ahead of the initial sample and the steps.
  [[gnu::noinline]] Appended find_barrier() {
    barrier_looked_up_ = true;
    auto address = symbol(symbols_, routines::worker_barrier);
    if (!address) return std::unexpected(std::move(address).error());
    barrier_ = *address;
    const std::size_t end = code_.words.size();
    if (auto written = exchange_setup(); !written) return written;
    code_.words.move_last(code_.words.size() - end, setup_at_);
    return {};
  }

  template <class Words>
  [[gnu::always_inline]] Appended optional_sample(BasicTileCode<Words>& code,
                                                  std::optional<std::uint32_t> address) {
    if (!address) return {};
    return detail::emit_cycle_sample(code, sample_routine_, *address);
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
  Appended loop_epilogue() {
    if (auto loaded = code_.ld32(kCounter, kFrame, kDelta, 0); !loaded) return loaded;
    if (auto lowered = code_.add_immediate(kCounter, kCounter, -1); !lowered) return lowered;
    if (auto stored = code_.st32(kCounter, kFrame, kDelta, 0); !stored) return stored;
    const std::size_t exit_branch = code_.words.size();
    if (auto placeholder = code_.brz(kCounter, 0); !placeholder) return placeholder;
    if (auto jumped = code_.jump(invocation_start_); !jumped) return jumped;
    const auto exit_target = code_.address(options_.code_address);
    if (!exit_target) return std::unexpected(exit_target.error());
    const auto branch = exchange::encode_brz_m_immediate(kCounter, *exit_target);
    if (!branch) return std::unexpected(CodegenError(branch.error()));
    code_.words.set(exit_branch, *branch);
    return code_.add_immediate(kFrame, kFrame, kFrameBytes);
  }

  const TileProgram& program_;
  const SymbolTable& symbols_;
  const HostProgram& host_;
  const CodegenOptions& options_;
  std::vector<PlacedExchangeRow> rows_;
  // The kernels and the cycle-sample routine, each looked up once: the table
  // cannot change during the call, and each step and sample still fails where
  // its own lookup would, so the errors and their order are those of a lookup
  // per step and per sample.
  detail::SymbolLookup kernels_;
  const std::uint32_t* sample_routine_;
  bool barrier_looked_up_ = false;  // at the first active exchange step
  std::uint32_t barrier_ = 0;       // found then
  std::uint32_t invocation_start_ = 0;
  std::size_t setup_at_ = 0;  // where the exchange set-up goes: before the initial sample
  BasicTileCode<LittleEndianWords> code_;  // written into the result's bytes
};

}  // namespace

std::expected<GeneratedProgram, CodegenError> emit(const TileProgram& program,
                                                   const SymbolTable& symbols,
                                                   const HostProgram& host,
                                                   const CodegenOptions& options) {
  if (options.invocations == 0) {
    return std::unexpected(invalid("invocation count must be nonzero"));
  }
  const auto complete = symbol(symbols, routines::complete);
  if (!complete) return std::unexpected(first_error(program, complete.error()));
  return Emission(program, symbols, host, options).run(*complete);
}

bool active_exchange(const TileStep& step) {
  struct Active {
    bool operator()(const ExchangeStep& exchange) const { return active(exchange); }
    bool operator()(const ComputeStep&) const { return false; }
  };
  return std::visit(Active{}, step.variant);
}

}  // namespace orlim::codegen
