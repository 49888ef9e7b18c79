// Fuzzes tile code emission. The input becomes one call of emit: a tile
// program of exchange steps (rows of any length, active or inactive, at
// aligned, misaligned or unreachable addresses) and compute steps (any number
// of input addresses and arguments, empty or unknown kernels), three lists of
// host phases (active and inactive, at equal or different addresses, with or
// without run tables), options (code addresses near 0, 0x200000 and 2^32; one,
// several, many or no invocations; program samples) and a symbol table in
// which each runtime routine and kernel may be missing or sit anywhere.
//
// It traps on the first violation of what a caller relies on:
// - emitting twice gives the same result;
// - a success holds whole words, each one an instruction the decoder knows,
//   except the fixed exchange word, which appears once per exchange step, and
//   the placed rows are the exchange steps' addresses and rows, in order, and
//   the code ends with the jump to the completion routine;
// - a failure is an Invalid with a message, or an Exchange holding the
//   "call operand" or "brz operand" rejection, the only encoder errors that
//   caller data can reach; no invocations at all is exactly Invalid("invocation
//   count must be nonzero");
// - the result is, instruction for instruction or error for error, what the
//   layout and calling contract of the emitter say, as Expectation below builds
//   it apart from the emitter's code.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "byte_reader.hpp"
#include "fuzz_target.hpp"
#include "orlim/codegen/codegen_error.hpp"
#include "orlim/codegen/emitter.hpp"
#include "orlim/codegen/tile_program.hpp"
#include "orlim/exchange/exchange_error.hpp"
#include "orlim/exchange/testing/decoder.hpp"

namespace {

namespace decoded = orlim::exchange::testing;
using decoded::AddImmediate;
using decoded::Br;
using decoded::Brz;
using decoded::Call;
using decoded::Instruction;
using decoded::Ld32;
using decoded::PutSpecial;
using decoded::Setzi;
using decoded::Shl;
using decoded::St32;
using decoded::Unknown;
using orlim::codegen::CodegenError;
using orlim::codegen::CodegenOptions;
using orlim::codegen::ComputeStep;
using orlim::codegen::ExchangeStep;
using orlim::codegen::GeneratedProgram;
using orlim::codegen::HostPhase;
using orlim::codegen::HostProgram;
using orlim::codegen::PlacedExchangeRow;
using orlim::codegen::StepProfile;
using orlim::codegen::SymbolTable;
using orlim::codegen::TileProgram;
using orlim::codegen::TileStep;
using orlim::exchange::ExchangeError;
using orlim::fuzz::ByteReader;

// Bounds that keep one input's run short.
constexpr std::size_t kMaxSteps = 12;
constexpr std::size_t kMaxPhases = 6;
constexpr std::size_t kMaxKernels = 3;
constexpr std::size_t kMaxRowWords = 12;
constexpr std::size_t kMaxValues = 9;
constexpr std::size_t kMaxName = 3;

constexpr std::uint32_t kInactiveRow = 0x40C00000;
constexpr std::uint32_t kExchangeWord = 0x41800003;
constexpr std::size_t kRowWords = 9;

constexpr std::string_view kComplete = "velmora_static_complete";
constexpr std::string_view kWorkerBarrier = "velmora_static_worker_barrier";
constexpr std::string_view kHostRun = "velmora_static_host_run";
constexpr std::string_view kRepeatCall = "velmora_static_repeat_call";
constexpr std::string_view kSampleCycle = "velmora_static_sample_cycle";
// The routines in the order the input decides on them, each with the address
// it gets by default: consecutive words from 0x50000.
constexpr std::array<std::string_view, 5> kRoutines{kWorkerBarrier, kComplete, kHostRun,
                                                    kRepeatCall, kSampleCycle};
constexpr std::array<std::string_view, 4> kKernelNames{"gemm", "gelu", "", "gemm2"};

void require(bool holds) {
  if (!holds) __builtin_trap();
}

struct Case {
  TileProgram program;
  SymbolTable symbols;
  HostProgram host;
  CodegenOptions options;
};

// --- Reading a case -------------------------------------------------------

// An address of the kind that decides what the emitter does with it. The
// first kind, an aligned call target, is what a short input reads.
std::uint32_t address(ByteReader& in) {
  switch (in.in_range(0, 6)) {
    case 0:
      return 4 * in.in_range<std::uint32_t>(0, 0x7FFFF);  // a call target
    case 1:
      return 4 * in.in_range<std::uint32_t>(0, 0x7FFFF) + in.in_range<std::uint32_t>(1, 3);
    case 2:
      return 0xFFFF8 + in.in_range<std::uint32_t>(0, 15);  // one or three load words
    case 3:
      return 0x200000 - 8 + 4 * in.in_range<std::uint32_t>(0, 3);  // across 0x200000
    case 4:
      return 0xFFFFFFFF - in.in_range<std::uint32_t>(0, 7);
    case 5:
      return 4 * in.in_range<std::uint32_t>(0, 15);
    default:
      return in.take<std::uint32_t>();
  }
}

std::optional<std::uint32_t> optional_address(ByteReader& in) {
  if (!in.boolean()) return std::nullopt;
  return address(in);
}

std::uint32_t code_address(ByteReader& in) {
  // Near 0x52000, 0, 0x200000 and 2^32 (0 less a little), or anything.
  constexpr std::array<std::uint32_t, 4> kBases{0x52000, 0, 0x200000, 0};
  const std::size_t base = in.index(kBases.size() + 1);
  if (base == kBases.size()) return in.take<std::uint32_t>();
  const auto offset = static_cast<std::int8_t>(in.take<std::uint8_t>());
  return kBases[base] + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
}

std::uint32_t invocations(ByteReader& in) {
  constexpr std::array<std::uint32_t, 7> kCounts{1, 2, 0, 3, 0xFFFFF, 0x100000, 0xFFFFFFFF};
  const std::size_t choice = in.index(kCounts.size() + 1);
  return choice == kCounts.size() ? in.take<std::uint32_t>() : kCounts[choice];
}

// Present at its default address, absent, or present at any address.
std::optional<std::uint32_t> symbol_address(ByteReader& in, std::uint32_t default_address) {
  switch (in.in_range(0, 2)) {
    case 0:
      return default_address;
    case 1:
      return std::nullopt;
    default:
      return address(in);
  }
}

std::string kernel_name(ByteReader& in) {
  const std::size_t choice = in.index(kKernelNames.size() + 1);
  if (choice == kKernelNames.size()) return in.text(kMaxName);
  return std::string(kKernelNames[choice]);
}

SymbolTable symbols(ByteReader& in) {
  SymbolTable table;
  std::uint32_t next = 0x50000;
  for (const std::string_view routine : kRoutines) {
    if (const auto at = symbol_address(in, next)) table.emplace(routine, *at);
    next += 4;
  }
  // One kernel by default, so that a short input reaches a kernel call.
  const std::size_t kernels = (in.in_range<std::size_t>(0, kMaxKernels) + 1) % (kMaxKernels + 1);
  for (std::size_t i = 0; i < kernels; ++i) {
    std::string name = kernel_name(in);
    if (const auto at = symbol_address(in, 0x51000 + 0x100 * static_cast<std::uint32_t>(i))) {
      table.insert_or_assign(std::move(name), *at);
    }
  }
  return table;
}

std::vector<HostPhase> phases(ByteReader& in) {
  std::vector<HostPhase> list(in.in_range<std::size_t>(0, kMaxPhases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    HostPhase& phase = list[i];
    // Often at the previous phase's address, so that active runs join.
    phase.address = i > 0 && in.boolean() ? list[i - 1].address : address(in);
    phase.active = in.boolean();
    if (!in.boolean()) phase.run_table = address(in);
  }
  return list;
}

StepProfile profile(ByteReader& in) {
  StepProfile result;
  result.before = optional_address(in);
  result.after = optional_address(in);
  return result;
}

ExchangeStep exchange_step(ByteReader& in) {
  ExchangeStep step;
  step.address = address(in);
  // Nine words by default, any other count up to kMaxRowWords.
  const std::size_t length =
      (in.in_range<std::size_t>(0, kMaxRowWords) + kRowWords) % (kMaxRowWords + 1);
  const std::uint8_t fill = in.take<std::uint8_t>();
  for (std::size_t i = 0; i < length; ++i) step.row.push_back(fill + static_cast<std::uint32_t>(i));
  if (length > 0) {
    constexpr std::array<std::uint32_t, 2> kFirstWords{kInactiveRow, 0};
    const std::size_t choice = in.index(kFirstWords.size() + 1);
    step.row.front() =
        choice == kFirstWords.size() ? in.take<std::uint32_t>() : kFirstWords[choice];
  }
  step.profile = profile(in);
  return step;
}

std::vector<std::uint32_t> values(ByteReader& in, std::size_t count) {
  std::vector<std::uint32_t> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(address(in));
  return list;
}

ComputeStep compute_step(ByteReader& in) {
  ComputeStep step;
  step.symbol = kernel_name(in);
  step.output_address = address(in);
  // One input by default.
  const std::size_t inputs = (in.in_range<std::size_t>(0, kMaxValues) + 1) % (kMaxValues + 1);
  step.input_addresses = values(in, inputs);
  step.arguments = values(in, in.in_range<std::size_t>(0, kMaxValues));
  step.profile = profile(in);
  return step;
}

Case read_case(ByteReader& in) {
  Case input;
  input.options.code_address = code_address(in);
  input.options.invocations = invocations(in);
  input.options.initial_profile_address = optional_address(in);
  input.options.final_profile_address = optional_address(in);
  input.symbols = symbols(in);
  input.program.tile = in.take<std::uint16_t>();
  input.host.initialize = phases(in);
  input.host.inputs = phases(in);
  input.host.outputs = phases(in);
  const std::size_t steps = in.in_range<std::size_t>(0, kMaxSteps);
  for (std::size_t i = 0; i < steps && !in.empty(); ++i) {
    if (in.boolean()) {
      input.program.steps.emplace_back(compute_step(in));
    } else {
      input.program.steps.emplace_back(exchange_step(in));
    }
  }
  return input;
}

// --- The expected result --------------------------------------------------

struct Listing {
  std::vector<Instruction> code;
  std::vector<PlacedExchangeRow> rows;
};

CodegenError invalid(std::string message) { return CodegenError::Invalid{std::move(message)}; }

CodegenError rejected(std::string_view operand) {
  return ExchangeError(ExchangeError::Schedule{operand});
}

bool is_active(const ExchangeStep& step) { return step.row.empty() || step.row[0] != kInactiveRow; }

// The row as emit places it; only a row of nine words gets that far.
PlacedExchangeRow placed(const ExchangeStep& step) {
  PlacedExchangeRow row{.address = step.address, .words = {}};
  std::copy_n(step.row.begin(), std::min(step.row.size(), row.words.size()), row.words.begin());
  return row;
}

// What emit must return for a case: the code as the decoder reads it, and the
// placed rows, or the first error. It follows the layout, the calling contract
// and the lookup order of the emitter step by step. The first failure sticks:
// later steps then add nothing and cannot replace it.
class Expectation {
 public:
  explicit Expectation(const Case& input) : in_(input) {}

  std::expected<Listing, CodegenError> result() && {
    emission();
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(listing_);
  }

 private:
  void emission() {
    const CodegenOptions& options = in_.options;
    if (options.invocations == 0) fail(invalid("invocation count must be nonzero"));
    for (const TileStep& step : in_.program.steps) {
      std::visit([this](const auto& s) { validate(s); }, step.variant);
    }
    const std::uint32_t complete = lookup(kComplete);
    phases(in_.host.initialize);
    const bool looping = options.invocations > 1;
    if (looping) {
      put(AddImmediate{11, 11, -8});
      load(0, options.invocations);
      put(St32{0, 11, 15, 0});
    }
    const std::uint32_t invocation_start = here();
    phases(in_.host.inputs);
    const bool any_active = std::ranges::any_of(in_.program.steps, [](const TileStep& step) {
      const auto* exchange = std::get_if<ExchangeStep>(&step.variant);
      return exchange != nullptr && is_active(*exchange);
    });
    if (any_active) {
      put(PutSpecial{0xA7, 15});
      put(PutSpecial{0xA4, 15});
      load(8, 1);
      put(PutSpecial{0xA6, 8});
    }
    sample(options.initial_profile_address);
    const std::uint32_t barrier = any_active ? lookup(kWorkerBarrier) : 0;
    for (const TileStep& step : in_.program.steps) {
      if (const auto* exchange = std::get_if<ExchangeStep>(&step.variant)) {
        exchange_step(*exchange, barrier);
      } else {
        compute_step(std::get<ComputeStep>(step.variant));
      }
    }
    sample(options.final_profile_address);
    phases(in_.host.outputs);
    if (looping) {
      put(Ld32{0, 11, 15, 0});
      put(AddImmediate{0, 0, -1});
      put(St32{0, 11, 15, 0});
      const std::size_t exit_branch = listing_.code.size();
      put(Brz{0, 0});
      jump(invocation_start);
      const std::uint32_t exit_target = here();
      if (exit_target % 4 != 0 || exit_target >= 0x200000) fail(rejected("brz operand"));
      if (!error_) listing_.code[exit_branch] = Brz{0, exit_target};
      put(AddImmediate{11, 11, 8});
    }
    jump(complete);
  }

  void validate(const ExchangeStep& step) {
    if (step.address % 4 != 0) fail(invalid("exchange row address is not word aligned"));
    if (step.row.size() != kRowWords) {
      fail(invalid("exchange row has " + std::to_string(step.row.size()) + " words, expected 9"));
    }
  }

  void validate(const ComputeStep& step) {
    if (step.symbol.empty()) fail(invalid("compute symbol is empty"));
    const std::size_t count = step.input_addresses.size() + step.arguments.size();
    if (count == 0 || count > 7) {
      fail(invalid("kernel " + step.symbol + " needs " + std::to_string(count) +
                   " input/argument registers; 1..=7 are supported"));
    }
  }

  void exchange_step(const ExchangeStep& step, std::uint32_t barrier) {
    sample(step.profile.before);
    put(Unknown{kExchangeWord});
    if (is_active(step)) call(barrier, 7);
    call(step.address, 10);
    sample(step.profile.after);
    listing_.rows.push_back(placed(step));
  }

  void compute_step(const ComputeStep& step) {
    sample(step.profile.before);
    load(2, step.output_address);
    std::uint8_t reg = 3;
    for (const std::uint32_t value : step.input_addresses) load(reg++, value);
    for (const std::uint32_t value : step.arguments) load(reg++, value);
    const auto kernel = in_.symbols.find(step.symbol);
    if (kernel == in_.symbols.end()) {
      fail(invalid("tile " + std::to_string(in_.program.tile) +
                   " references missing kernel symbol " + step.symbol));
    } else {
      call(kernel->second, 10);
    }
    sample(step.profile.after);
  }

  // Active runs: consecutive active phases at one address; inactive runs:
  // consecutive inactive phases at any address.
  void phases(std::span<const HostPhase> list) {
    const auto active = [](const HostPhase& phase) { return phase.active; };
    const std::uint32_t repeat_call = std::ranges::all_of(list, active) ? 0 : lookup(kRepeatCall);
    const std::uint32_t host_run = std::ranges::any_of(list, active) ? lookup(kHostRun) : 0;
    for (std::size_t start = 0; start < list.size();) {
      const HostPhase& first = list[start];
      std::size_t end = start + 1;
      while (end < list.size() && list[end].active == first.active &&
             (!first.active || list[end].address == first.address)) {
        ++end;
      }
      load(2, static_cast<std::uint32_t>(end - start));
      if (first.active) {
        if (!first.run_table) fail(invalid("active host phase has no run table"));
        load(3, first.run_table.value_or(0));
        load(4, first.address);
        call(host_run, 9);
      } else {
        load(3, first.address);
        call(repeat_call, 9);
      }
      start = end;
    }
  }

  void sample(std::optional<std::uint32_t> address) {
    if (!address) return;
    load(2, *address);
    call(lookup(kSampleCycle), 10);
  }

  void load(std::uint8_t reg, std::uint32_t value) {
    if (value < 0x100000) return put(Setzi{reg, value});
    put(Setzi{reg, value >> 12});
    put(Shl{reg, reg, 12});
    put(AddImmediate{reg, reg, static_cast<std::int32_t>(value & 0xFFF)});
  }

  void call(std::uint32_t target, std::uint8_t return_register) {
    if (target % 4 != 0 || target >= 0x200000) fail(rejected("call operand"));
    put(Call{return_register, target});
  }

  void jump(std::uint32_t target) {
    load(0, target);
    put(Br{0});
  }

  // The byte address of the next word.
  std::uint32_t here() {
    const std::uint64_t end = std::uint64_t{in_.options.code_address} + 4 * listing_.code.size();
    if (end > 0xFFFFFFFF) fail(invalid("generated code address overflow"));
    return static_cast<std::uint32_t>(end);
  }

  std::uint32_t lookup(std::string_view name) {
    const auto found = in_.symbols.find(name);
    if (found != in_.symbols.end()) return found->second;
    fail(invalid("missing runtime symbol " + std::string(name)));
    return 0;
  }

  void put(Instruction instruction) {
    if (!error_) listing_.code.push_back(instruction);
  }

  void fail(CodegenError error) {
    if (!error_) error_ = std::move(error);
  }

  const Case& in_;
  Listing listing_;
  std::optional<CodegenError> error_;
};

// --- Checks ---------------------------------------------------------------

std::vector<std::uint32_t> words_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    words.push_back(std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8U |
                    std::uint32_t{bytes[i + 2]} << 16U | std::uint32_t{bytes[i + 3]} << 24U);
  }
  return words;
}

std::vector<PlacedExchangeRow> exchange_rows(const TileProgram& program) {
  std::vector<PlacedExchangeRow> rows;
  for (const TileStep& step : program.steps) {
    if (const auto* exchange = std::get_if<ExchangeStep>(&step.variant)) {
      rows.push_back(placed(*exchange));
    }
  }
  return rows;
}

// Whole words that decode to known instructions, save one fixed word per
// exchange step; the placed rows are the exchange steps'.
std::vector<Instruction> check_success(const Case& input, const GeneratedProgram& generated) {
  require(generated.bytes.size() % 4 == 0);
  std::vector<Instruction> code;
  std::size_t exchange_words = 0;
  for (const std::uint32_t word : words_of(generated.bytes)) {
    code.push_back(decoded::decode(word));
    if (std::holds_alternative<Unknown>(code.back().variant)) {
      require(word == kExchangeWord);
      ++exchange_words;
    }
  }
  const auto rows = exchange_rows(input.program);
  require(exchange_words == rows.size());
  require(generated.exchange_rows == rows);
  return code;
}

// The code always ends with the jump to the completion routine through
// register 0: two words for an address below 0x100000, four otherwise.
void check_final_jump(const Case& input, const std::vector<Instruction>& code) {
  const std::uint32_t complete = input.symbols.find(kComplete)->second;
  std::vector<Instruction> jump;
  if (complete < 0x100000) {
    jump = {Setzi{0, complete}, Br{0}};
  } else {
    jump = {Setzi{0, complete >> 12}, Shl{0, 0, 12},
            AddImmediate{0, 0, static_cast<std::int32_t>(complete & 0xFFF)}, Br{0}};
  }
  require(code.size() >= jump.size() &&
          std::equal(jump.begin(), jump.end(), code.end() - std::ssize(jump)));
}

struct KnownError {
  bool operator()(const CodegenError::Exchange& exchange) const {
    const auto* schedule = std::get_if<ExchangeError::Schedule>(&exchange.error.variant);
    return schedule != nullptr &&
           (schedule->text == "call operand" || schedule->text == "brz operand");
  }
  bool operator()(const CodegenError::Invalid& invalid) const { return !invalid.message.empty(); }
};

void check_failure(const Case& input, const CodegenError& error) {
  require(std::visit(KnownError{}, error.variant));
  if (input.options.invocations == 0) require(error == invalid("invocation count must be nonzero"));
  require(!to_string(error).empty());
}

void check(const Case& input) {
  const auto first = emit(input.program, input.symbols, input.host, input.options);
  const auto second = emit(input.program, input.symbols, input.host, input.options);
  require(first == second);
  const auto expected = Expectation(input).result();
  require(first.has_value() == expected.has_value());
  if (first) {
    const std::vector<Instruction> code = check_success(input, *first);
    check_final_jump(input, code);
    require(code == expected->code);
    require(first->exchange_rows == expected->rows);
  } else {
    check_failure(input, first.error());
    require(first.error() == expected.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  check(read_case(in));
  return 0;
}
