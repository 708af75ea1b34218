// The binding module "timeline": the graph timeline of a repository over its
// recent first-parent history, built and stored, and read back.
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/history/timeline.h"
#include "vesk/engine/persist/load.h"
#include "vesk/engine/persist/persist.h"

namespace vesk_py {
namespace {

namespace tl = vesk_engine::timeline;

// Writes one diagnostic line for a call that succeeded; the error paths return before reaching it.
// What rows counts depends on the call: revisions built, edges at one revision, or spans found. A
// build of 20 revisions gives "[timeline] surface=binding build rows=20".
void summary_line(std::string_view call, std::size_t rows) {
  vesk_core::diag::diag_line(fmt::format("[timeline] surface={} {} rows={}", SURFACE_LABEL, call, rows));
}

// Checks arguments from cheap to costly: types and directory first, then the range of revs, and
// only then the build itself.
PyObject* timeline_build(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("timeline_build", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"revs", false}, {"head", false}};
    PyObject* in[3];
    if (!args::unpack("timeline_build", a, kw, params, in)) return nullptr;
    std::string repo;
    // This default replaces whatever the engine's record holds, because options.revs is assigned
    // below in every successful call. The signature text repeats the 20.
    std::size_t revs = 20;
    // Supplies the head used when the argument is left out, since to_rev writes into options.head
    // only when a value was passed.
    tl::TimelineArgs options = tl::TimelineArgs::defaults();
    if (!args::to_repo_dir(in[0], "timeline_build", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_count(in[1], "revs", revs)) return nullptr;
    if (in[2] != nullptr && !args::to_rev(in[2], "head", options.head)) return nullptr;
    // to_count accepts any count it can convert, so the range is checked here, before the build
    // starts. With the documented maximum of 200, a call with 201 fails with "timeline_build: revs
    // must be 1..=200, not 201". The message follows MAX_REVS, but the documentation text spells
    // the number out and has to be changed with it.
    if (revs == 0 || revs > tl::MAX_REVS) {
      raise(PyExc_ValueError, fmt::format("timeline_build: revs must be 1..={}, not {}", tl::MAX_REVS, revs));
      return nullptr;
    }
    options.revs = revs;
    // Two layers come back: the outer one is empty when the watched call gave no result, the inner
    // one holds the built timeline or an error message.
    auto watched_built = watched([&] { return tl::build_timeline(repo, options); });
    // Returns null without raising, unlike the inner failure below, which has a message of its own
    // to report.
    if (!watched_built) return nullptr;
    // A reference into watched_built, so no copy of the timeline is made and watched_built has to
    // outlive its use.
    auto& built = *watched_built;
    if (!built) {
      raise(PyExc_RuntimeError, "timeline_build: " + built.error());
      return nullptr;
    }
    summary_line("build", built->revs.size());
    return convert::to_py(built->to_json());
  });
}

// Reads the stored timeline only and builds nothing. The two failures get different error types: a
// store that cannot be loaded is a RuntimeError, while a rev that the loaded store cannot resolve
// is the caller's value and so a ValueError.
PyObject* timeline_as_of(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("timeline_as_of", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"rev"}};
    PyObject* in[2];
    if (!args::unpack("timeline_as_of", a, kw, params, in)) return nullptr;
    std::string repo, rev;
    // The short circuit keeps the order of the errors: the directory is judged before rev.
    if (!args::to_repo_dir(in[0], "timeline_as_of", repo) || !args::to_rev(in[1], "rev", rev)) return nullptr;
    auto store = tl::load_timeline(repo);
    if (!store) {
      raise(PyExc_RuntimeError, "timeline_as_of: " + store.error());
      return nullptr;
    }
    auto view = tl::as_of(*store, rev);
    if (!view) {
      raise(PyExc_ValueError, "timeline_as_of: " + view.error());
      return nullptr;
    }
    // Only the summary is returned to the host, not the view of the graph itself; its edge count
    // also serves as the row count of the diagnostic line.
    const tl::AsOfSummary summary = view->summary();
    summary_line("as_of", summary.edges);
    return convert::to_py(summary.to_json());
  });
}

// Combines two sources: the stored timeline supplies the spans, and the current graph is passed
// beside it to answer for qname.
PyObject* timeline_history(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("timeline_history", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"qname"}, {"category", false}};
    PyObject* in[3];
    if (!args::unpack("timeline_history", a, kw, params, in)) return nullptr;
    std::string repo, qname;
    std::optional<std::string> category;
    if (!args::to_repo_dir(in[0], "timeline_history", repo) || !args::to_str(in[1], "qname", qname) ||
        !args::to_opt_str(in[2], "category", category))
      return nullptr;
    // Loaded before the current graph, so a repository without a stored timeline fails here and
    // does not first pay for a possible rebuild.
    auto store = tl::load_timeline(repo);
    if (!store) {
      raise(PyExc_RuntimeError, "timeline_history: " + store.error());
      return nullptr;
    }
    const std::filesystem::path root(repo);
    // Runs under watched because this step may rebuild the graph and not just read it; the plain
    // load of the timeline above is called directly.
    auto watched_current = watched(
        [&] { return vesk_engine::persist::load_or_rebuild(vesk_engine::persist::default_layout_dir(root), root, true); });
    if (!watched_current) return nullptr;
    auto& current = *watched_current;
    if (!current) {
      // The message names the current graph, so that this failure can be told from that of the
      // stored timeline, which is a RuntimeError too.
      raise(PyExc_RuntimeError, fmt::format("timeline_history: the current graph of {}: {}", repo, current.error().display()));
      return nullptr;
    }
    // The engine takes an optional view while category owns a string, and the two optionals need
    // an explicit conversion. The view points into category, which lives until the end of the
    // call.
    auto answer = tl::edge_history(current->result.graph, *store, qname,
                                   category ? std::optional<std::string_view>(*category) : std::nullopt);
    // An answer without rows may carry an absence, and the number of files the current graph could
    // not parse is added to it, as one possible reason for an edge not being there. An answer
    // without an absence is left as it is.
    if (answer.absence) answer.absence->unparsed_files = current->result.parse_errors.size();
    summary_line("history", answer.results.size());
    return convert::to_py(answer.to_json());
  });
}

// The functions take keywords and so have three parameters, while the table's field is typed for
// two; going through void (*)() avoids a compiler warning about the cast. METH_KEYWORDS in each
// row makes Python call them with all three.
#define VESK_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// The names and defaults at the head of each text are written by hand and have to follow the
// params arrays and the local defaults above.
PyMethodDef timeline_functions[] = {
    {"timeline_as_of", VESK_KW(timeline_as_of), METH_VARARGS | METH_KEYWORDS,
     "timeline_as_of(repo_path, rev)\n--\n\n"
     "The graph at one revision, from the timeline stored under repo_path: rev is an index of the window as text "
     "(\"0\" the oldest) or a commit id prefix of at least 7 hex digits. Returns {rev, nodes, edges, by_category}, rev "
     "being {index, sha, time, subject}. Raises RuntimeError when no timeline is stored or it cannot be read; "
     "ValueError for a repo_path that is empty or no directory, or when rev names no revision of the window or "
     "several."},
    {"timeline_build", VESK_KW(timeline_build), METH_VARARGS | METH_KEYWORDS,
     "timeline_build(repo_path, revs=20, head=\"HEAD\")\n--\n\n"
     "Builds the graph of each of the last revs (1..=200) first-parent revisions of repo_path ending at head and "
     "stores when every node and edge was present as .vesk/graph/timeline.gmap (not when VESK_NO_PERSIST is 1). "
     "Returns {revs, skipped, parse_errors, nodes, edges, edge_spans, closed, moves, written}: the built revisions "
     "oldest first, the (sha, reason) of those that did not build, the (sha, \"<path>: <reason>\") of the files a "
     "built one did not parse (as a build's parse_errors lists them; a file past the 16 MiB source cap is listed by "
     "its size, never read from git), node spans, distinct edges, edge spans, spans closed inside the "
     "window, node moves followed and the file written (None when writing is off). "
     "Raises ValueError for a repo_path that is empty or no directory, or revs outside 1..=200; RuntimeError when "
     "git fails, head is unknown or nothing built."},
    {"timeline_history", VESK_KW(timeline_history), METH_VARARGS | METH_KEYWORDS,
     "timeline_history(repo_path, qname, category=None)\n--\n\n"
     "Every span of an edge touching the node qname (its full qualified name, or a unique ending after \"::\") in the "
     "timeline stored under repo_path, optionally of one edge category (any case). Returns {results, absence}: rows "
     "{category, direction, other_qname, other_kind, since, since_window_start, until, file, line, tier}; an unknown "
     "or ambiguous name or a node without edges gives no rows and an absence saying why. Raises ValueError for a "
     "repo_path that is empty or no directory; RuntimeError when no timeline is stored or the repository's current graph cannot be loaded."},
};

#undef VESK_KW

int register_timeline_functions(PyObject* module) { return add_functions(module, timeline_functions); }
// These calls work from a repository path and use no held graph, so they are registered as
// functions of the module and there is no method block here.
constexpr ModuleFns timeline_module{"timeline", register_timeline_functions};
const ModuleRegistration timeline_module_registration(timeline_module);

}  // namespace
}  // namespace vesk_py
