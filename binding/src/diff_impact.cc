// The binding module "diff_impact": what a diff over the held graph, or the
// working tree of a repository against a git revision, reaches.
#include <expected>
#include <optional>
#include <string>

#include "args.h"
#include "blast.h"
#include "convert.h"
#include "graph.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/engine/change/diff_impact.h"

namespace vesk_py {

namespace {

using vesk_engine::diff_impact::RadiusArgs;

// The five radius options after the change and the base: direction, depth,
// top_k, live_only, scope. The direction is read before anything runs.
bool radius_of(PyObject* const* in, RadiusArgs& out) {
  // Kept as text until reach_named translates it below. An omitted direction is translated from
  // "both" in the same way, so the direction in out is always set on success, whatever RadiusArgs
  // starts with.
  std::string direction = "both";
  if (in[0] != nullptr && !args::to_str(in[0], "direction", direction)) return false;
  if (in[1] != nullptr && !args::to_u64(in[1], "depth", out.depth)) return false;
  // None is the documented way to keep all rows, so the slot is tested with absent. The number is
  // read into a local first and assigned only on success, which leaves top_k unset for an omitted
  // value and distinct from an explicit 0.
  if (!args::absent(in[2])) {
    std::uint64_t k = 0;
    if (!args::to_u64(in[2], "top_k", k)) return false;
    out.top_k = k;
  }
  if (in[3] != nullptr && !args::to_bool(in[3], "live_only", out.live_only)) return false;
  if (!args::to_opt_str(in[4], "scope", out.scope)) return false;
  // An unknown name is found only after the other options have converted, so a depth that fails to
  // convert is reported ahead of a misspelt direction.
  const auto reach = blast::reach_named(direction);
  if (!reach) {
    raise(PyExc_ValueError, reach.error());
    return false;
  }
  out.direction = *reach;
  return true;
}

PyObject* diff_impact_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.diff_impact", [&]() -> PyObject* {
    // The five entries after diff_text have to keep the order radius_of reads them in, since it
    // sees only a pointer to the first of them and indexes from 0 to 4.
    static constexpr args::Param params[] = {{"diff_text"},     {"direction", false}, {"depth", false},
                                             {"top_k", false},  {"live_only", false}, {"scope", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.diff_impact", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string diff;
      RadiusArgs options;
      // With in + 1, slot 1 is the direction and slot 5 the scope. The text is converted first,
      // and a failure there skips radius_of, so a single exception is set when null is returned.
      if (!args::to_str(in[0], "diff_text", diff) || !radius_of(in + 1, options)) return nullptr;
      // The number of files that failed to parse is passed in as an argument here, so the engine
      // has it while building the answer and nothing is patched in afterwards.
      const auto answer = vesk_engine::diff_impact::diff_impact_from_diff(s.graph, diff, options, s.parse_errors.size());
      return convert::to_py(answer.to_json());
    });
  });
}

// Shares radius_of with the method above but needs no graph object: the engine builds both sides
// from the repository path and the revision.
PyObject* diff_impact_vs_rev(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("diff_impact_vs_rev", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"},       {"base", false},  {"direction", false},
                                             {"depth", false},    {"top_k", false}, {"live_only", false},
                                             {"scope", false}};
    // Seven slots, one per parameter: the path, the base and the five radius options.
    PyObject* in[7];
    if (!args::unpack("diff_impact_vs_rev", a, kw, params, in)) return nullptr;
    std::string repo, base = "HEAD";
    RadiusArgs options;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    // The options begin one slot later than in the method because base comes before them, so in +
    // 2 makes slot 2 the direction and slot 6 the scope. This runs before watched, so an unknown
    // direction is refused before anything is built.
    if (!radius_of(in + 2, options)) return nullptr;
    // The lambda holds references to these locals, so it must not be kept beyond this call.
    auto answer = watched([&] { return vesk_engine::diff_impact::diff_impact_vs_rev(repo, base, options); });
    // Null from an empty outer result is returned as it is; a failure reported by the engine
    // becomes ValueError in convert::answer.
    return answer ? convert::answer(*answer) : nullptr;
  });
}

// Shared by the two doc strings below, which add what differs: how the change is given and, for
// the revision form, the additional parse error list. It is undefined after the tables, so the
// name does not reach later code.
#define VESK_DIFF_IMPACT_ROWS                                                                                       \
  "Returns {base, changed, edges_added, edges_removed, impact, unresolved_diff_files}: changed rows {id, qname, "  \
  "kind, file, line, change, seed}; impact the blast radius {seeds, unresolved, results, absence} walked from "  \
  "every seed at once (a module beside a finer changed node of its file does not seed), each row with its "      \
  "direction. direction: backward (what reaches the change), forward (what it reaches) or both, the union of "   \
  "the two walks (never a callee's other callers); a seed that is test code walks backward only, since a "       \
  "change to a test breaks nothing it calls (ValueError for another direction); depth: the most carry hops; "    \
  "top_k: rows kept (None keeps all); live_only: only nodes an entry point reaches; scope: a path or project "   \
  "label the rows must lie under."

// The defaults shown for depth and live_only are not set in this binding; they describe what
// RadiusArgs starts with, and a change there has to be copied into both signature lines.
PyMethodDef diff_impact_methods[] = {
    {"diff_impact", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(diff_impact_method)),
     METH_VARARGS | METH_KEYWORDS,
     "diff_impact($self, diff_text, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)\n--\n\n"
     "What a change reaches in the held graph, taken as the change's new side. diff_text: a unified diff (each "
     "added line places the narrowest node holding it; change \"diff_hit\") or, without any \"+++ \" header, a "
     "list of changed files (every positioned node of each). base is None and the edge lists are empty; "
     "unresolved_diff_files lists the paths that placed no node. " VESK_DIFF_IMPACT_ROWS
     " Raises ValueError for an unknown direction."},
};

// Kept apart from the method table because the two are registered by different routes: the block
// goes in through MethodBlockRegistration, these functions through a callback that is given the
// module.
PyMethodDef diff_impact_functions[] = {
    {"diff_impact_vs_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(diff_impact_vs_rev)),
     METH_VARARGS | METH_KEYWORDS,
     "diff_impact_vs_rev(repo_path, base=\"HEAD\", direction=\"both\", depth=4, top_k=None, live_only=False, "
     "scope=None)\n--\n\n"
     "What the working tree of repo_path changes against the git revision base reaches: both sides are built "
     "(the parse cache is saved; no graph is written) and compared. changed rows say added, modified, moved, "
     "removed (never a seed) or edge_endpoint (an unchanged end of a call or other carry edge gained or lost "
     "outside test code: a test's own calls seed nothing; a callee end walks forward only, never to its other "
     "callers); "
     "a container whose change lies only inside its children does not seed. edges_added and edges_removed are "
     "the delta's edge rows. " VESK_DIFF_IMPACT_ROWS
     " The answer also holds base_parse_errors, last: " VESK_BASE_PARSE_ERRORS_DOC
     " Raises ValueError when repo_path is not a directory, base does not resolve, git cannot run or a build fails."},
};

#undef VESK_DIFF_IMPACT_ROWS

// This binding registers twice, once for the graph method and once for the module function. The
// two registrations are independent, so removing one leaves the other form callable.
constexpr MethodBlock diff_impact_block{"diff_impact", diff_impact_methods};
const MethodBlockRegistration diff_impact_block_registration(diff_impact_block);

// The int result of add_functions is handed back unchanged, so whoever calls this callback sees a
// failure to add the functions.
int register_diff_impact_functions(PyObject* module) { return add_functions(module, diff_impact_functions); }
constexpr ModuleFns diff_impact_module{"diff_impact", register_diff_impact_functions};
const ModuleRegistration diff_impact_module_registration(diff_impact_module);

}  // namespace
}  // namespace vesk_py
