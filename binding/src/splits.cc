// The binding module "splits": where the graph splits into services, or what
// separates a source from a sink, and what that plan breaks.
#include <cmath>
#include <expected>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/decimal.h"
#include "vesk/engine/governance/splits.h"

namespace vesk_py {

namespace splits {

using vesk_engine::splits::SplitArgs;

// The planner's arguments from the host's, over the defaults (the cut-edge cap stays).
SplitArgs split_args(std::optional<std::string> scope, std::uint64_t parts, std::string quotient,
                     std::optional<std::string> source, std::optional<std::string> sink, double min_share,
                     std::uint64_t seed) {
  // Starts from the engine's defaults, so a field not assigned below keeps its engine value.
  SplitArgs args;
  // The texts arrive by value and are moved on, so the caller decides whether to copy or give them
  // up.
  args.quotient = std::move(quotient);
  args.scope = std::move(scope);
  args.source = std::move(source);
  args.sink = std::move(sink);
  args.surface = std::string(SURFACE_OPTION);
  args.parts = parts;
  args.min_share = min_share;
  args.seed = seed;
  return args;
}

// The host refuses what the engine would only clamp, in this order, before any work.
std::optional<std::string> refusal(const SplitArgs& args) {
  // Both ends are allowed: 2 and 8 pass, 1 and 9 are refused.
  if (args.parts < 2 || args.parts > 8) return fmt::format("parts must be in 2..=8, got {}", args.parts);
  // Source and sink go together: both or neither. Only presence is tested here, so an empty text
  // counts as set.
  if (args.sink && !args.source) return std::string("sink needs source: the source is not set");
  if (args.source && !args.sink) return std::string("source needs sink: the sink is not set");
  // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
  // which makes the negation true. The form min_share < 0 || min_share > 0.5 would let it through.
  // The ends 0 and 0.5 are accepted.
  if (!(args.min_share >= 0.0 && args.min_share <= 0.5)) {
    return fmt::format("min_share must be a number in [0, 0.5], got {}", vesk_core::plain_decimal(args.min_share));
  }
  return std::nullopt;
}

// The answer as JSON text with the parse-error count in its absence, or the refusal.
std::expected<std::string, std::string> splits_json(const vesk_graph::types::MergedGraph& graph,
                                                    const RepoTexts& labels, const SplitArgs& args,
                                                    std::size_t parse_errors) {
  // Runs before the planner, so a bad plan request costs no graph work. The refusal travels as the
  // error side of the result.
  if (auto refused = refusal(args)) return std::unexpected(std::move(*refused));
  auto answer = vesk_engine::splits::splits(graph, labels, args);
  // Has to come before to_json, which writes the count into the text. An answer with no absence
  // has nowhere to carry it.
  if (answer.absence) answer.absence->unparsed_files = parse_errors;
  return answer.to_json();
}

}  // namespace splits

namespace {

// Converts all arguments and checks the quotient before with_graph is entered; the other range
// checks wait in refusal, inside splits_json. With parts=9 and an unknown quotient, the host thus
// hears about the quotient first.
PyObject* splits_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.splits", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"scope", false},  {"parts", false},   {"quotient", false},
                                             {"source", false}, {"sink", false},    {"min_share", false},
                                             {"seed", false}};
    PyObject* in[7];
    if (!args::unpack("PyGraph.splits", a, kw, params, in)) return nullptr;
    // A default-made SplitArgs supplies the values for arguments not given, so the binding follows
    // the engine's defaults. The signature text below states them as plain numbers and must be
    // kept in step by hand.
    const vesk_engine::splits::SplitArgs defaults;
    std::optional<std::string> scope, source, sink;
    std::uint64_t parts = defaults.parts;
    std::string quotient = defaults.quotient;
    double min_share = defaults.min_share;
    std::uint64_t seed = defaults.seed;
    // The three optional texts are passed without a null test because to_opt_str deals with an
    // absent value itself; the plain converters after it need the test.
    if (!args::to_opt_str(in[0], "scope", scope)) return nullptr;
    if (in[1] != nullptr && !args::to_u64(in[1], "parts", parts)) return nullptr;
    if (in[2] != nullptr && !args::to_str(in[2], "quotient", quotient)) return nullptr;
    if (!args::to_opt_str(in[3], "source", source)) return nullptr;
    if (!args::to_opt_str(in[4], "sink", sink)) return nullptr;
    if (in[5] != nullptr && !args::to_number(in[5], "min_share", min_share)) return nullptr;
    if (in[6] != nullptr && !args::to_u64(in[6], "seed", seed)) return nullptr;
    // Must stay ahead of the split_args call, which moves quotient away. The parsed value is not
    // kept; only the error text is used.
    if (const auto named = vesk_engine::splits::quotient_of(quotient); !named) {
      raise(PyExc_ValueError, named.error());
      return nullptr;
    }
    // After this call the local texts are moved from and must not be read again; options is the
    // only copy to use.
    const auto options = splits::split_args(std::move(scope), parts, std::move(quotient), std::move(source),
                                            std::move(sink), min_share, seed);
    // The lambda borrows options, which outlives it because with_graph returns within this
    // statement.
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      return convert::to_py(splits::splits_json(s.graph, s.repo_labels, options, s.parse_errors.size()));
    });
  });
}

PyMethodDef splits_methods[] = {
    {"splits", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(splits_method)),
     METH_VARARGS | METH_KEYWORDS,
     "splits($self, scope=None, parts=2, quotient=\"module\", source=None, sink=None, min_share=0.1, seed=42)\n--\n\n"
     "Where the graph, or the part under `scope`, splits into `parts` services at the least coupling, cutting "
     "between modules (quotient \"module\") or seeded communities (\"community\"); with `source` and `sink` (a "
     "path, project label, qualified name or name each), the cheapest cut that separates the two instead. "
     "min_share: the least share of the nodes each bisection should leave on its smaller side.\n\n"
     "Returns {mode, quotient, units, parts, cut_weight, global_min_weight, balanced, cut_edges_total, cut_edges, "
     "arch, shared_writes, cycles, tier, absence}: the parts {id, nodes, units, label, modules, services, entries, "
     "top_members}, the heaviest 50 cut edges at their sites, each part's fit with the existing services, the data "
     "stores two parts would both write and the parts that would call each other in a circle. A plan that cannot "
     "be made is an answer with an absence saying why.\n"
     "Raises ValueError for parts outside 2..8, a quotient other than module or community, a source without a "
     "sink or a sink without a source, and a min_share outside [0, 0.5]. seed: the seed of the community "
     "partition's random choices."},
};

constexpr MethodBlock splits_block{"splits", splits_methods};
// Queues the block by pointer at load time; PyGraph's method table is later built from all blocks,
// so this method's name must not occur in another one.
const MethodBlockRegistration splits_block_registration(splits_block);

}  // namespace
}  // namespace vesk_py
