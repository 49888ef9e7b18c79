// Fuzzes the lowering. The input becomes a LoweringConfig (tile count, matrix
// precisions, input formats in every precision and layout, some inputs left
// without one) and a graph built with the graph fuzzer's choices: inputs,
// the computing operations, the generic operation with any kind and arity,
// value sequences, outputs, repeats with built bodies, and hand-made repeat
// payloads whose counts, sequences, arguments, argument shapes and yields
// need not fit, nested now and then past the lowering's limit. The
// graph is lowered twice with ToyCostModel, and the fuzzer traps when:
// - the lowering changes the graph, or the two lowerings differ;
// - a lowered graph breaks an invariant of mid_graph_verifier.hpp, or does not
//   stand for the graph: its inputs, outputs and operations (conversions
//   aside) are the graph's one for one, with the graph's identifiers as
//   sources and origins and the graph's shapes as result shapes, and each
//   operation got the first of its cheapest plans;
// - an error is not one the inputs explain: EmptyTileGroup exactly when the
//   tile count is 0, then MissingInputType exactly for the first input
//   without a format, MissingShape for a first result without a shape,
//   NoCandidate for an operation that no plan implements (or a hand-made
//   repeat), UnknownValue for a value that something names;
// - a lowering succeeds although an operation has no plan, or repeats nest
//   deeper than the lowering's limit.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "byte_reader.hpp"
#include "fuzz_target.hpp"
#include "graph_from_bytes.hpp"
#include "mid_graph_verifier.hpp"
#include "orlim/codegen/graph/compute_graph.hpp"
#include "orlim/codegen/graph/graph_error.hpp"
#include "orlim/codegen/graph/ids.hpp"
#include "orlim/codegen/graph/records.hpp"
#include "orlim/codegen/graph/region_builder.hpp"
#include "orlim/codegen/graph/shape_lookup.hpp"
#include "orlim/codegen/graph/tensor_shape.hpp"
#include "orlim/codegen/graph/value_shape_table.hpp"
#include "orlim/codegen/mid/cost_model.hpp"
#include "orlim/codegen/mid/lower.hpp"
#include "orlim/codegen/mid/lowering_config.hpp"
#include "orlim/codegen/mid/lowering_error.hpp"
#include "orlim/codegen/mid/mid_graph.hpp"
#include "orlim/codegen/mid/plans.hpp"
#include "orlim/codegen/mid/tensor_format.hpp"
#include "orlim/codegen/saturating.hpp"

namespace {

namespace graph = orlim::codegen::graph;
namespace mid = orlim::codegen::mid;
using graph::ComputeGraph;
using graph::GraphError;
using graph::Operation;
using graph::OperationId;
using graph::OperationKind;
using graph::Region;
using graph::RegionBuilder;
using graph::Repeat;
using graph::RepeatArguments;
using graph::TensorShape;
using graph::ValueId;
using graph::ValueSequenceId;
using mid::Layout;
using mid::LoweringConfig;
using mid::LoweringError;
using mid::MidGraph;
using mid::MidOperation;
using mid::MidValueId;
using mid::Precision;
using mid::TensorFormat;
using mid::TensorType;
using orlim::codegen::saturating_add;
using orlim::fuzz::ByteReader;
using orlim::fuzz::GraphChoices;
using orlim::fuzz::kMaxArity;
using orlim::fuzz::kMaxName;
using orlim::fuzz::kMaxSequenceLength;

using Values = std::vector<ValueId>;
using Shapes = graph::ShapeLookup;
using Results = std::expected<Values, GraphError>;
// The lowered value that stands for each graph value of one scope, as the
// lowering's value map has it.
using Scope = std::map<ValueId, MidValueId>;

// Bounds that keep one input's run short.
constexpr std::size_t kMaxCalls = 48;
constexpr std::size_t kMaxBodyCalls = 8;
constexpr std::size_t kMaxMadeUpOperations = 4;
constexpr std::size_t kMaxMadeUpDepth = 2;
constexpr std::size_t kMaxPalette = 3;
constexpr std::size_t kMaxPrecisions = 4;
// Values of made-up bodies are numbered from here, away from the graph's.
constexpr std::uint32_t kMadeUpValues = 0x4000'0000U;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Shapes that meet in matrix products and additions, one without dimensions,
// and one whose costs saturate.
const std::array<TensorShape, 7> kFriendlyShapes{
    TensorShape{8, 8},    TensorShape{16, 16}, TensorShape{8, 16},       TensorShape{16, 8},
    TensorShape{2, 8, 8}, TensorShape{},       TensorShape{65535, 65535}};

// Calls `visit(operation, shapes)` for every operation of `operations` and of
// every repeat body in it, with the shape map of the operation's scope.
template <class Operations, class Visit>
void each_operation(const Operations& operations, const Shapes& shapes, Visit& visit) {
  for (const Operation& operation : operations) {
    visit(operation, shapes);
    if (const auto* repeat = operation.kind.repeat()) {
      each_operation(repeat->body.operations, repeat->body.value_shapes, visit);
    }
  }
}

bool has_matrix_precision(const LoweringConfig& config) {
  for (const Precision& precision : config.gemm_precisions) {
    if (!std::holds_alternative<Precision::F8F143>(precision.variant)) return true;
  }
  return false;
}

// The deepest nesting of repeats in `operations`: 0 without a repeat, 1 for
// repeats whose bodies hold none, and so on.
template <class Operations>
std::size_t nesting(const Operations& operations) {
  std::size_t deepest = 0;
  for (const Operation& operation : operations) {
    if (const auto* repeat = operation.kind.repeat()) {
      deepest = std::max(deepest, 1 + nesting(repeat->body.operations));
    }
  }
  return deepest;
}

// A non-repeat operation for which no plan exists: no result, a matrix
// product without a matrix precision, a GELU or addition without inputs.
bool unplannable(const Operation& operation, const LoweringConfig& config) {
  if (operation.results.empty()) return true;
  if (operation.kind.is<OperationKind::Gemm>()) return !has_matrix_precision(config);
  if (operation.kind.is<OperationKind::Gelu>() || operation.kind.is<OperationKind::Add>()) {
    return operation.inputs.empty();
  }
  return false;
}

bool is_conversion(const MidOperation& operation) {
  return !std::holds_alternative<mid::MidKernel>(operation.kind.variant) &&
         operation.kind.repeat() == nullptr;
}

// Whether a kernel is of the kind that lowers a graph operation's kind.
struct Lowers {
  const mid::MidKernel::Variant& kernel;
  bool operator()(OperationKind::Gemm) const { return holds<mid::MidKernel::Gemm>(); }
  bool operator()(OperationKind::Gelu) const { return holds<mid::MidKernel::Gelu>(); }
  bool operator()(OperationKind::Add) const { return holds<mid::MidKernel::Add>(); }
  bool operator()(OperationKind::FlashAttention) const {
    return holds<mid::MidKernel::FlashAttention>();
  }
  bool operator()(const orlim::codegen::Box<Repeat>&) const { return false; }
  template <class Alternative>
  [[nodiscard]] bool holds() const {
    return std::holds_alternative<Alternative>(kernel);
  }
};

bool lowers(const OperationKind& kind, const mid::MidKernel& kernel) {
  return std::visit(Lowers{kernel.variant}, kind.variant);
}

class LoweringFuzzer {
 public:
  explicit LoweringFuzzer(ByteReader& in) : in_(in) {}

  void run() {
    configure();
    for (std::size_t call = 0; call < kMaxCalls && !in_.empty(); ++call) step();
    check();
  }

 private:
  // --- configuration ---

  void configure() {
    switch (in_.in_range(0, 7)) {
      case 0:
        config_.tile_count = 0;
        break;
      case 1:
        config_.tile_count = 1;
        break;
      case 5:
        config_.tile_count = 16;
        break;
      case 6:
        config_.tile_count = 65535;
        break;
      case 7:
        config_.tile_count = in_.take<std::uint16_t>();
        break;
      default:
        break;  // LoweringConfig(4)
    }
    switch (in_.in_range(0, 5)) {
      case 0:
        break;  // F16, then F32
      case 1:
        config_.gemm_precisions.clear();
        break;
      case 2: {
        const std::size_t copies = in_.in_range<std::size_t>(1, 3);
        config_.gemm_precisions.assign(copies, scaled());
        break;
      }
      case 3: {
        const std::size_t copies = in_.in_range<std::size_t>(2, 3);
        config_.gemm_precisions.assign(copies, precision());
        break;
      }
      case 4:
        config_.gemm_precisions = {Precision::F32{}, Precision::F16{}, Precision::F32{}};
        break;
      default: {
        // Filled one by one: g++ 12 at -O3 misreads a resize with a value here
        // as an overflow.
        const std::size_t count = in_.in_range<std::size_t>(0, kMaxPrecisions);
        config_.gemm_precisions.clear();
        for (std::size_t i = 0; i < count; ++i) config_.gemm_precisions.push_back(precision());
        break;
      }
    }
    palette_.clear();
    const std::size_t formats = in_.in_range<std::size_t>(1, kMaxPalette);
    for (std::size_t i = 0; i < formats; ++i) palette_.push_back(format());
    // A format for a value that may never be an input, or that an input's
    // own format replaces later.
    if (in_.boolean()) {
      const ValueId value{in_.take<std::uint8_t>()};
      config_ = std::move(config_).with_input(value, format());
    }
  }

  Precision scaled() {
    return Precision::F8F143{static_cast<std::int8_t>(in_.take<std::uint8_t>())};
  }

  Precision precision() {
    switch (in_.in_range(0, 3)) {
      case 0:
        return scaled();
      case 2:
        return Precision::F32{};
      default:
        return Precision::F16{};
    }
  }

  // Mostly the configured tile count, so that formats meet the plans'.
  std::uint16_t tiles() {
    switch (in_.in_range(0, 3)) {
      case 2:
        return in_.take<std::uint16_t>();
      case 3:
        return 0;
      default:
        return config_.tile_count;
    }
  }

  std::uint16_t inner() {
    switch (in_.in_range(0, 3)) {
      case 0:
        return 16;
      case 1:
        return 8;
      case 2:
        return 0;
      default:
        return in_.take<std::uint16_t>();
    }
  }

  mid::Sharding sharding() { return static_cast<mid::Sharding>(in_.in_range(0, 3)); }

  mid::ElementOrder order() {
    switch (in_.in_range(0, 3)) {
      case 0:
        return mid::ElementOrder::RowMajor{};
      case 1:
        return mid::AmpOrder::Left{inner()};
      case 2:
        return mid::AmpOrder::Right{inner(), in_.take<std::uint16_t>()};
      default:
        return mid::AmpOrder::Output{in_.take<std::uint16_t>()};
    }
  }

  mid::Storage storage() {
    if (in_.boolean()) return mid::Storage::Contiguous{};
    return mid::Storage::Interleaved{in_.take<std::uint16_t>()};
  }

  // Every named constructor, or any field values. (Each argument is read in
  // a statement of its own: the order in which a call's arguments are
  // evaluated differs between compilers, and an input must mean the same
  // under the replay and libFuzzer builds.)
  Layout layout() {
    switch (in_.in_range(0, 4)) {
      case 0: {
        const mid::Sharding chosen = sharding();
        return Layout::row_major(chosen, tiles());
      }
      case 1: {
        const std::uint16_t block = inner();
        return Layout::amp_left(block, tiles());
      }
      case 2: {
        const std::uint16_t block = inner();
        return Layout::amp_right(block, tiles());
      }
      case 3:
        return Layout::amp_output(tiles());
      default: {
        Layout odd = Layout::row_major(mid::Sharding::Replicated, 0);
        odd.order = order();
        odd.sharding = sharding();
        odd.tile_count = tiles();
        odd.storage = storage();
        odd.alignment = in_.take<std::uint16_t>();
        return odd;
      }
    }
  }

  TensorFormat format() {
    const Precision chosen = precision();
    return TensorFormat{chosen, layout()};
  }

  // Now and then no format; often one of the palette, so formats repeat.
  void configure_input(ValueId value) {
    const std::size_t choice = in_.in_range<std::size_t>(0, 7);
    if (choice == 0) return;
    const TensorFormat chosen = choice <= 4 ? palette_[in_.index(palette_.size())] : format();
    config_ = std::move(config_).with_input(value, chosen);
  }

  // --- graph-level calls ---

  void step() {
    const graph::ValueSet values = graph_.values();
    switch (in_.in_range(0, 9)) {
      case 0:
        return call_input();
      case 1: {
        const Values inputs{choose_.value(values), choose_.value(values)};
        return record(graph_.gemm(inputs[0], inputs[1]));
      }
      case 2: {
        const Values inputs{choose_.value(values), choose_.value(values)};
        return record(graph_.add(inputs[0], inputs[1]));
      }
      case 3: {
        const Values inputs{choose_.value(values), choose_.value(values), choose_.value(values)};
        return record(graph_.flash_attention(inputs[0], inputs[1], inputs[2]));
      }
      case 4: {
        const OperationKind kind = choose_.kind();
        return record(graph_.inferred_result(kind, choose_.values(values, kMaxArity)));
      }
      case 5:
        return call_operation();
      case 6: {
        const std::string name = in_.text(kMaxName);
        static_cast<void>(graph_.value_sequence(name, choose_.values(values, kMaxSequenceLength)));
        return;
      }
      case 7:
        static_cast<void>(graph_.set_outputs(choose_.values(values, kMaxArity)));
        return;
      default:
        return call_repeat();
    }
  }

  void record(const std::expected<ValueId, GraphError>& got) {
    if (got) choose_.hand_out(std::span(&*got, 1));
  }

  void record(const Results& got) {
    if (got) choose_.hand_out(*got);
  }

  void call_input() {
    const std::string name = in_.text(kMaxName);
    const TensorShape shape = in_.boolean() ? kFriendlyShapes[in_.index(kFriendlyShapes.size())]
                                            : choose_.shape(graph_.value_shapes());
    const auto got = in_.boolean() ? graph_.host_input(name, shape.dimensions)
                                   : graph_.parameter(name, shape.dimensions);
    if (!got) return;
    record(got);
    configure_input(*got);
  }

  // The generic call with any kind; a repeat payload is often given a body,
  // and then sometimes inputs and results that fit its counts.
  void call_operation() {
    const graph::ValueSet values = graph_.values();
    const OperationKind kind = payload_kind(0);
    const auto* repeat = kind.repeat();
    if (repeat == nullptr || in_.boolean()) {
      const Values inputs = choose_.values(values, kMaxArity);
      return record(graph_.operation(kind, inputs, choose_.shapes(graph_.value_shapes())));
    }
    Values inputs;
    std::vector<TensorShape> shapes;
    for (std::size_t i = 0; i < repeat->carried_inputs + repeat->invariant_inputs; ++i) {
      inputs.push_back(choose_.member(values));
      if (i < repeat->carried_inputs) {
        shapes.push_back(graph_.value_shape(inputs.back()).value_or(TensorShape{}));
      }
    }
    record(graph_.operation(kind, inputs, shapes));
  }

  void call_repeat() {
    const graph::ValueSet values = graph_.values();
    const std::uint32_t count = choose_.count();
    const Values carried = choose_.values(values, kMaxArity);
    const Values invariants = choose_.values(values, kMaxArity);
    std::vector<ValueSequenceId> iterated(in_.in_range<std::size_t>(0, 3));
    for (ValueSequenceId& sequence : iterated) sequence = choose_.sequence();
    const auto got = graph_.repeat(
        count, carried, invariants, iterated,
        [&](RegionBuilder& body, const RepeatArguments&) { return build_body(body, carried); });
    if (!got) return;
    record(got);
    built_repeats_.push_back(graph_.operations().size() - 1);
    bodies_.push_back(graph_.operations().back().kind.repeat()->body);
  }

  // Whether `operation` is one that the graph's repeat made, rather than a
  // hand-made payload (which may carry the same identifier in a body).
  [[nodiscard]] bool built_by_repeat(const Operation& operation) const {
    return std::ranges::any_of(built_repeats_, [&](std::size_t position) {
      return &graph_.operations()[position] == &operation;
    });
  }

  // Up to kMaxBodyCalls body calls, then the yields.
  Results build_body(RegionBuilder& body, std::span<const ValueId> carried) {
    choose_.hand_out(body.arguments());
    const std::size_t calls = in_.in_range<std::size_t>(0, kMaxBodyCalls);
    for (std::size_t call = 0; call < calls; ++call) body_call(body);
    return choose_.yields(body, graph_, carried);
  }

  void body_call(RegionBuilder& body) {
    const graph::ValueSet values = body.values();
    switch (in_.in_range(0, 3)) {
      case 0: {
        const Values inputs{choose_.value(values), choose_.value(values)};
        return record(body.gemm(inputs[0], inputs[1]));
      }
      case 1: {
        const Values inputs{choose_.value(values), choose_.value(values)};
        return record(body.inferred_result(OperationKind::Add{}, inputs));
      }
      case 2: {
        const OperationKind kind = choose_.kind();
        return record(body.inferred_result(kind, choose_.values(values, kMaxArity)));
      }
      default: {
        const OperationKind kind = payload_kind(0);
        const Values inputs = choose_.values(values, kMaxArity);
        return record(body.operation(kind, inputs, choose_.shapes(body.value_shapes())));
      }
    }
  }

  // --- hand-made repeat payloads ---

  // Any kind; a repeat payload keeps its empty body, takes the body of an
  // earlier repeat or gets a made-up one, and may then be made to fit.
  OperationKind payload_kind(std::size_t depth) {
    OperationKind kind = choose_.kind();
    auto* repeat = kind.repeat();
    if (repeat == nullptr) return kind;
    switch (in_.in_range(0, 3)) {
      case 0:
        return kind;
      case 1:
        if (!bodies_.empty()) {
          repeat->body = bodies_[in_.index(bodies_.size())];
          break;
        }
        [[fallthrough]];
      default:
        repeat->body = made_up_body(depth);
        break;
    }
    // Bit 0 fits the payload to its body; the two highest values replace it
    // by a tower.
    const std::uint8_t finish = in_.take<std::uint8_t>();
    if ((finish & 1U) != 0) fit(*repeat);
    if (finish >= 0xFE) *repeat = tower(in_.in_range<std::size_t>(1, mid::kMaxRepeatNesting + 2));
    return kind;
  }

  // A payload of `levels` repeats, each the only operation of the body of the
  // one around it, now and then nested past the lowering's limit. Every level
  // carries one value of one shape: its body runs the next level on its
  // argument and yields the result; the innermost yields its argument. Level
  // n (the outermost is 1) is operation n; built from the inside out, as a
  // caller would make a deep payload.
  Repeat tower(std::size_t levels) {
    const TensorShape shape = kFriendlyShapes[in_.index(kFriendlyShapes.size())];
    const ValueId argument{kMadeUpValues};
    const ValueId result{kMadeUpValues + 1};
    Repeat level{1, 1, 0, {}, Region{{argument}, {}, {argument}, {{argument, shape}}}};
    for (std::size_t n = levels; n-- > 1;) {
      Region body{{argument}, {}, {result}, {{argument, shape}, {result, shape}}};
      body.operations.push_back(Operation{
          OperationId{static_cast<std::uint32_t>(n + 1)}, {argument}, {result}, std::move(level)});
      level = Repeat{1, 1, 0, {}, std::move(body)};
    }
    return level;
  }

  // A count and counts of inputs that agree with the body: one carried input
  // per yield, the other arguments invariant (as far as they reach past the
  // iterated ones).
  static void fit(Repeat& repeat) {
    if (repeat.count == 0) repeat.count = 1;
    const std::size_t arguments = repeat.body.arguments.size();
    const std::size_t carried = repeat.body.yields.size();
    const std::size_t iterated = repeat.iterated_inputs.size();
    repeat.carried_inputs = carried;
    repeat.invariant_inputs = arguments >= carried + iterated ? arguments - carried - iterated : 0;
  }

  // A body of made-up values: arguments, a few operations over earlier body
  // values (now and then a value from nowhere, a result without a shape, no
  // result, a nested payload), and yields.
  Region made_up_body(std::size_t depth) {
    Region body;
    std::uint32_t next = kMadeUpValues + in_.take<std::uint8_t>() * 64U;
    const auto fresh = [&] {
      const ValueId value{next++};
      if (in_.in_range(0, 7) != 0) {
        body.value_shapes.emplace(value, kFriendlyShapes[in_.index(kFriendlyShapes.size())]);
      }
      return value;
    };
    const std::size_t arguments = in_.in_range<std::size_t>(0, 4);
    for (std::size_t i = 0; i < arguments; ++i) body.arguments.push_back(fresh());
    Values known = body.arguments;
    const auto known_value = [&] {
      if (known.empty() || in_.in_range(0, 7) == 0) return ValueId{in_.take<std::uint32_t>()};
      return known[in_.index(known.size())];
    };
    const std::size_t operations = in_.in_range<std::size_t>(0, kMaxMadeUpOperations);
    for (std::size_t i = 0; i < operations; ++i) {
      OperationKind kind = depth < kMaxMadeUpDepth ? payload_kind(depth + 1) : choose_.kind();
      Operation operation{OperationId{in_.take<std::uint8_t>()}, {}, {}, std::move(kind)};
      const std::size_t inputs = in_.in_range<std::size_t>(0, 3);
      for (std::size_t j = 0; j < inputs; ++j) operation.inputs.push_back(known_value());
      const std::size_t results = in_.in_range<std::size_t>(0, 3) == 0 ? 0 : 1;
      for (std::size_t j = 0; j < results; ++j) {
        operation.results.push_back(fresh());
        known.push_back(operation.results.back());
      }
      body.operations.push_back(std::move(operation));
    }
    const std::size_t yields = in_.in_range<std::size_t>(0, 3);
    for (std::size_t i = 0; i < yields; ++i) body.yields.push_back(known_value());
    return body;
  }

  // --- the lowering ---

  void check() {
    const ComputeGraph before = graph_;
    const auto first = mid::lower(graph_, config_, mid::ToyCostModel{});
    require(graph_ == before);
    const auto second = mid::lower(graph_, config_, mid::ToyCostModel{});
    require(first == second);
    if (first) {
      check_lowered(*first);
    } else {
      check_error(first.error());
    }
  }

  [[nodiscard]] std::optional<ValueId> first_unconfigured() const {
    for (const graph::GraphInput& input : graph_.inputs()) {
      if (!config_.inputs.contains(input.value)) return input.value;
    }
    return std::nullopt;
  }

  void check_error(const LoweringError& error) {
    require(!to_string(error).empty());
    const bool empty_group = config_.tile_count == 0;
    require(std::holds_alternative<LoweringError::EmptyTileGroup>(error.variant) == empty_group);
    if (empty_group) return;
    const std::optional<ValueId> unconfigured = first_unconfigured();
    const auto* missing = std::get_if<LoweringError::MissingInputType>(&error.variant);
    require((missing != nullptr) == unconfigured.has_value());
    if (missing != nullptr) return require(missing->value == *unconfigured);

    struct Explained {
      const LoweringFuzzer& fuzzer;
      bool operator()(LoweringError::EmptyTileGroup) const { return false; }
      bool operator()(LoweringError::MissingInputType) const { return false; }
      bool operator()(LoweringError::MissingShape error) const {
        return fuzzer.any_operation([&](const Operation& operation, const Shapes& shapes) {
          return !operation.results.empty() && operation.results[0] == error.value &&
                 !shapes.contains(error.value);
        });
      }
      bool operator()(LoweringError::NoCandidate error) const {
        return fuzzer.any_operation([&](const Operation& operation, const Shapes&) {
          if (!(operation.id == error.operation)) return false;
          if (operation.kind.is<Repeat>()) return !fuzzer.built_by_repeat(operation);
          return unplannable(operation, fuzzer.config_);
        });
      }
      bool operator()(LoweringError::UnknownValue error) const { return fuzzer.named(error.value); }
    };
    require(std::visit(Explained{*this}, error.variant));
  }

  template <class Predicate>
  bool any_operation(Predicate predicate) const {
    bool found = false;
    auto visit = [&](const Operation& operation, const Shapes& shapes) {
      found = found || predicate(operation, shapes);
    };
    each_operation(graph_.operations(), graph_.value_shapes(), visit);
    return found;
  }

  // Whether an operation, a yield, a sequence or the outputs name `value`.
  [[nodiscard]] bool named(ValueId value) const {
    const auto in = [&](std::span<const ValueId> list) {
      return std::ranges::find(list, value) != list.end();
    };
    if (in(graph_.outputs())) return true;
    for (const graph::ValueSequence& sequence : graph_.sequences()) {
      if (in(sequence.values)) return true;
    }
    return any_operation([&](const Operation& operation, const Shapes&) {
      const auto* repeat = operation.kind.repeat();
      return in(operation.inputs) || (repeat != nullptr && in(repeat->body.yields));
    });
  }

  void check_lowered(const MidGraph& lowered) {
    const std::vector<std::string> problems = mid::verify_mid_graph(lowered, graph_, costs_);
    if (!problems.empty()) {
      std::fprintf(stderr, "lowered graph: %s\n", problems.front().c_str());
      __builtin_trap();
    }
    require(config_.tile_count != 0 && !first_unconfigured());
    require(nesting(graph_.operations()) <= mid::kMaxRepeatNesting);
    require(!any_operation([&](const Operation& operation, const Shapes&) {
      return !operation.kind.is<Repeat>() && unplannable(operation, config_);
    }));

    const std::span<const graph::GraphInput> inputs = graph_.inputs();
    require(lowered.inputs.size() == inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const mid::MidInput& input = lowered.inputs[i];
      require(input.name == inputs[i].name && input.kind == inputs[i].kind &&
              input.value == MidValueId{static_cast<std::uint32_t>(i)});
      const mid::MidValue& value = lowered.values[i];
      require(value.origin == inputs[i].value &&
              value.tensor_type == TensorType{inputs[i].shape, config_.inputs.at(inputs[i].value)});
    }
    require(lowered.outputs.size() == graph_.outputs().size());
    for (std::size_t i = 0; i < lowered.outputs.size(); ++i) {
      require(origin(lowered, lowered.outputs[i]) == graph_.outputs()[i]);
    }
    converted_from_.clear();
    note_conversions(lowered.operations);
    Scope top;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      top.insert_or_assign(inputs[i].value, lowered.inputs[i].value);
    }
    matches(lowered, lowered.operations, graph_.operations(), graph_.value_shapes(), top);
  }

  static ValueId origin(const MidGraph& lowered, MidValueId id) {
    return lowered.values[id.index()].origin;
  }

  // Remembers, for each value a conversion made, the value it converted.
  void note_conversions(std::span<const MidOperation> operations) {
    for (const MidOperation& operation : operations) {
      if (is_conversion(operation)) {
        converted_from_.emplace(operation.results[0], operation.inputs[0]);
      } else if (const mid::MidRepeat* repeat = operation.kind.repeat()) {
        note_conversions(repeat->body.operations);
      }
    }
  }

  // The value that a chain of conversions started from.
  [[nodiscard]] MidValueId unconverted(MidValueId id) const {
    for (auto found = converted_from_.find(id); found != converted_from_.end();
         found = converted_from_.find(id)) {
      id = found->second;
    }
    return id;
  }

  static MidValueId in_scope(const Scope& scope, ValueId value) {
    const auto found = scope.find(value);
    require(found != scope.end());
    return found->second;
  }

  // The lowered list, conversions aside, holds one operation per graph
  // operation, in order, made on its behalf from the values `scope` names.
  template <class Operations>
  void matches(const MidGraph& lowered, std::span<const MidOperation> list,
               const Operations& operations, const Shapes& shapes, Scope& scope) {
    std::size_t next = 0;
    for (const MidOperation& operation : list) {
      if (is_conversion(operation)) continue;
      require(next < operations.size());
      const Operation& source = operations[next++];
      require(operation.source == source.id);
      if (const auto* repeat = source.kind.repeat()) {
        matches_repeat(lowered, operation, source, *repeat, shapes, scope);
        for (std::size_t i = 0; i < source.results.size(); ++i) {
          scope.insert_or_assign(source.results[i], operation.results[i]);
        }
      } else {
        matches_kernel(lowered, operation, source, shapes, scope);
        scope.insert_or_assign(source.results[0], operation.results[0]);
      }
    }
    require(next == operations.size());
  }

  void matches_repeat(const MidGraph& lowered, const MidOperation& operation,
                      const Operation& source, const Repeat& repeat, const Shapes& shapes,
                      const Scope& scope) {
    const mid::MidRepeat* lowered_repeat = operation.kind.repeat();
    require(lowered_repeat != nullptr && lowered_repeat->count == repeat.count &&
            lowered_repeat->carried_inputs == repeat.carried_inputs &&
            lowered_repeat->invariant_inputs == repeat.invariant_inputs &&
            lowered_repeat->iterated_inputs.size() == repeat.iterated_inputs.size());
    const auto stand_for = [&](std::span<const MidValueId> ids, std::span<const ValueId> values,
                               const Scope& names) {
      require(ids.size() == values.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        require(unconverted(ids[i]) == in_scope(names, values[i]));
      }
    };
    for (std::size_t i = 0; i < repeat.iterated_inputs.size(); ++i) {
      const graph::ValueSequence& sequence = graph_.sequences()[repeat.iterated_inputs[i].index()];
      stand_for(lowered_repeat->iterated_inputs[i], sequence.values, scope);
    }
    stand_for(operation.inputs, source.inputs, scope);
    require(operation.results.size() == source.results.size());
    for (std::size_t i = 0; i < source.results.size(); ++i) {
      const mid::MidValue& result = lowered.values[operation.results[i].index()];
      const TensorShape* shape = shapes.find(source.results[i]);
      require(result.origin == source.results[i] && shape != nullptr &&
              result.tensor_type.shape == *shape);
    }

    const mid::MidRegion& body = lowered_repeat->body;
    require(body.arguments.size() == repeat.body.arguments.size());
    Scope inner;
    for (std::size_t i = 0; i < body.arguments.size(); ++i) {
      require(origin(lowered, body.arguments[i]) == repeat.body.arguments[i]);
      inner.insert_or_assign(repeat.body.arguments[i], body.arguments[i]);
    }
    matches(lowered, body.operations, repeat.body.operations, repeat.body.value_shapes, inner);
    stand_for(body.yields, repeat.body.yields, inner);
  }

  void matches_kernel(const MidGraph& lowered, const MidOperation& operation,
                      const Operation& source, const Shapes& shapes, const Scope& scope) {
    const auto* kernel = std::get_if<mid::MidKernel>(&operation.kind.variant);
    require(kernel != nullptr && lowers(source.kind, *kernel));
    const mid::MidValue& result = lowered.values[operation.results[0].index()];
    const TensorShape* shape = shapes.find(source.results[0]);
    require(result.origin == source.results[0] && shape != nullptr &&
            result.tensor_type.shape == *shape);

    // The plan taken is the first of the cheapest, priced from the values
    // that the scope names for the inputs.
    std::vector<TensorType> input_types;
    for (const ValueId input : source.inputs) {
      input_types.push_back(lowered.values[in_scope(scope, input).index()].tensor_type);
    }
    const std::vector<mid::Plan> candidates = mid::plans(source, input_types, *shape, config_);
    const mid::Plan* chosen = nullptr;
    std::uint64_t lowest = 0;
    for (const mid::Plan& plan : candidates) {
      const std::uint64_t score = plan_score(plan, input_types, *shape);
      if (chosen == nullptr || score < lowest) {
        chosen = &plan;
        lowest = score;
      }
    }
    require(chosen != nullptr && chosen->kernel == *kernel &&
            result.tensor_type.format == chosen->output &&
            operation.inputs.size() == std::min(source.inputs.size(), chosen->inputs.size()));
    for (std::size_t i = 0; i < operation.inputs.size(); ++i) {
      const MidValueId input = operation.inputs[i];
      require(unconverted(input) == in_scope(scope, source.inputs[i]) &&
              lowered.values[input.index()].tensor_type.format == chosen->inputs[i]);
    }
  }

  // What converting the inputs into the plan's formats and running its
  // kernel costs.
  std::uint64_t plan_score(const mid::Plan& plan, std::span<const TensorType> inputs,
                           const TensorShape& output) const {
    std::uint64_t score = 0;
    std::vector<TensorType> planned;
    for (std::size_t i = 0; i < std::min(inputs.size(), plan.inputs.size()); ++i) {
      const TensorType& from = inputs[i];
      const TensorFormat& to = plan.inputs[i];
      if (from.format.precision != to.precision) {
        score = saturating_add(score,
                               costs_.cast_cost(from.shape, from.format.precision, to.precision));
      }
      if (from.format.layout != to.layout) {
        score = saturating_add(
            score, costs_.rearrange_cost(from.shape, to.precision, from.format.layout, to.layout));
      }
      planned.push_back(TensorType{from.shape, to});
    }
    return saturating_add(
        score, costs_.kernel_cost(plan.kernel, planned, TensorType{output, plan.output}));
  }

  ByteReader& in_;
  ComputeGraph graph_;
  GraphChoices choose_{in_, graph_};
  LoweringConfig config_{4};
  std::vector<TensorFormat> palette_;
  std::vector<Region> bodies_;              // bodies of repeats the builder made
  std::vector<std::size_t> built_repeats_;  // positions of the operations repeat made
  std::map<MidValueId, MidValueId> converted_from_;
  mid::ToyCostModel costs_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  LoweringFuzzer(in).run();
  return 0;
}
