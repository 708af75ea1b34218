// The binding module "gaps": the blind-spot report of a held graph, and the
// overlay delta that builds repositories without and with their overlay.
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/overlay/overlay_delta.h"

namespace vesk_py {

namespace gaps {

using vesk_engine::gaps::GapsArgs;
using vesk_engine::gaps::GapsReport;

// The report over a graph whose known repository roots read its overlay files.
std::expected<GapsReport, std::string> gaps_of(const MergedGraph& graph, const RepoTexts& roots, GapsArgs args) {
  // The engine takes its own list type, so the id and root pairs are copied out of the state's
  // map. An empty map gives an empty list, and the categories that need roots are then reported as
  // skipped.
  const vesk_engine::gaps::RepoRoots list(roots.begin(), roots.end());
  // Since args is a by-value copy, setting the surface here does not alter the caller's options.
  args.surface = std::string(SURFACE_OPTION);
  return vesk_engine::gaps::gaps_report(graph, list, args);
}

}  // namespace gaps

namespace {

// Plain options are read first; the indexes that belong to the graph state are attached inside
// with_graph, where the state is available.
PyObject* gaps_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.gaps", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"top_k", false}, {"category", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.gaps", a, kw, params, in)) return nullptr;
    vesk_engine::gaps::GapsArgs options;
    // An omitted top_k leaves the option as it was, meaning no cap, whereas a given 0 is stored as
    // a number. The local keeps a failed conversion from reaching options.
    if (!args::absent(in[0])) {
      std::uint64_t top_k = 0;
      if (!args::to_u64(in[0], "top_k", top_k)) return nullptr;
      options.top_k = top_k;
    }
    if (!args::to_opt_str(in[1], "category", options.category)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // The site index is fetched right away, but the mention index is wrapped in a callable and
      // is requested just if the report calls it. Both refer to the state s, so the report has to
      // be computed inside this callback; using options after it returns could leave them
      // dangling.
      options.sites = &s.site_index();
      options.mentions = [&s] { return &s.mention_index(); };
      auto report = gaps::gaps_of(s.graph, s.repo_roots, options);
      return convert::answer(report);
    });
  });
}

// A module function, so the first parameter is unused and there is no with_graph: it works from
// repository paths and does not use a held graph.
PyObject* overlay_delta(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("overlay_delta", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_paths"}, {"incremental", false}};
    PyObject* in[2];
    if (!args::unpack("overlay_delta", a, kw, params, in)) return nullptr;
    std::vector<std::string> paths;
    bool incremental = false;
    // The converter gets the function name for its messages. It runs before overlay_delta builds
    // anything, so a path that is no directory fails early.
    if (!args::to_repo_dir_list(in[0], "overlay_delta", paths)) return nullptr;
    if (in[1] != nullptr && !args::to_bool(in[1], "incremental", incremental)) return nullptr;
    auto delta = vesk_engine::overlay::overlay_delta(paths, incremental);
    // A failed build comes back as text in the result, and convert::answer handles that as well as
    // the finished comparison.
    return convert::answer(delta);
  });
}

PyMethodDef gaps_methods[] = {
    {"gaps", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gaps_method)), METH_VARARGS | METH_KEYWORDS,
     "gaps($self, top_k=None, category=None)\n--\n\n"
     "Where the graph is blind. Returns {counts, skipped, rows}. Rows of twelve categories (unpaired_endpoint, "
     "ambiguous_endpoint, unresolved_endpoint, wrapped_sink, unpaired_route, tag_only_queue, dead_symbol, "
     "cochange_no_edge, suspected_edge, orphaned_rule, redundant_rule, orphaned_cell), each {id, category, qname, "
     "kind, file, line, detail, suggest, tier} with a stable gap id; counts per computed category before the "
     "filter and cap; skipped names the categories that need the repositories' roots when the graph has none. "
     "A dead_symbol row's detail ends, when call sites the build could not bind name the symbol, with their count "
     "and the first one's file:line. "
     "top_k keeps that many rows per category; category keeps one. Raises ValueError for an unknown category."},
};

constexpr MethodBlock gaps_block{"gaps", gaps_methods};
const MethodBlockRegistration gaps_block_registration(gaps_block);

// Kept apart from gaps_methods because these entries go onto the module, while the others become
// methods of the graph object.
PyMethodDef gaps_functions[] = {
    {"overlay_delta", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(overlay_delta)),
     METH_VARARGS | METH_KEYWORDS,
     "overlay_delta(repo_paths, incremental=False)\n--\n\n"
     "What the .vesk/overlay.toml of the repositories repo_paths (a sequence of paths) changes: they are built "
     "twice, without and with the overlay (no graph is written; incremental as for generate), and compared. "
     "Returns {rules, edges_without, edges_with, added_by_category, "
     "orphans_without, orphans_with, without, with, nodes_added_by_kind, verdict}, verdict \"keep\", \"review\" "
     "or \"drop\". Raises ValueError for an empty list, a path in it that is no directory (\"overlay_delta: not a "
     "directory: ...\", before any build) or a failed build."},
};

// The status of add_functions is returned unchanged, so a failure to add the function reaches the
// code that runs this callback.
int register_gaps_functions(PyObject* module) { return add_functions(module, gaps_functions); }
constexpr ModuleFns gaps_module{"gaps", register_gaps_functions};
const ModuleRegistration gaps_module_registration(gaps_module);

}  // namespace

}  // namespace vesk_py
