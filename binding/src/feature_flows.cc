// The binding module "feature_flows": entry points grouped into features with
// their callers, steps and data sources, as records or as files to commit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/engine/flows/feature_flows.h"

namespace vesk_py {

namespace {

namespace ff = vesk_engine::feature_flows;

// The grouping word read, or ValueError.
std::optional<ff::FlowGrouping> grouping_of(const std::string& group_by) {
  // An empty result means that the Python exception is already set, so both callers just return
  // null and must not raise again.
  const auto grouping = ff::grouping_from_name(group_by);
  if (!grouping) raise(PyExc_ValueError, ff::grouping_error(group_by));
  return grouping;
}

// Returns the records as Python data and writes no files. The arguments and the grouping word are
// settled before with_graph, so an unknown word costs no walk over the graph.
PyObject* feature_flows_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.feature_flows", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"group_by", false}, {"depth", false}, {"feature", false}, {"scope", false}};
    PyObject* in[4];
    if (!args::unpack("PyGraph.feature_flows", a, kw, params, in)) return nullptr;
    // These defaults are set here, not taken from FlowOptions. The same values stand in
    // write_feature_flows_method and in both signature texts, so a change has to be made in all
    // four places.
    std::string group_by = "feature";
    std::size_t depth = 6;
    std::optional<std::string> feature;
    std::optional<std::string> scope;
    if (in[0] != nullptr && !args::to_str(in[0], "group_by", group_by)) return nullptr;
    if (in[1] != nullptr && !args::to_count(in[1], "depth", depth)) return nullptr;
    // The two filters need no null test, since to_opt_str leaves the optional empty when the
    // argument is absent.
    if (!args::to_opt_str(in[2], "feature", feature)) return nullptr;
    if (!args::to_opt_str(in[3], "scope", scope)) return nullptr;
    const auto grouping = grouping_of(group_by);
    if (!grouping) return nullptr;
    ff::FlowOptions options;
    options.depth = depth;
    options.grouping = *grouping;
    // The setters run just for filters that were given, so an absent one leaves the option in its
    // initial state. An empty string counts as given. Moving is fine because neither local is read
    // again.
    if (feature) options.with_feature(std::move(*feature));
    if (scope) options.with_scope(std::move(*scope));
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      return convert::to_py(ff::records_json(ff::feature_flows(s.graph, s.repo_labels, options)));
    });
  });
}

// Works in a fixed order: read the arguments, settle the directory, compute the records, write
// them, report the counts. Settling the directory before the walk means that a call with no usable
// default fails before the costly work starts.
PyObject* write_feature_flows_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.write_feature_flows", [&]() -> PyObject* {
    // There is no feature or scope here, so each write covers the whole graph. This matters
    // because a write may also remove files that the previous index listed: a filtered set of
    // records would look as if the others had gone.
    static constexpr args::Param params[] = {{"out_dir", false}, {"group_by", false}, {"depth", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.write_feature_flows", a, kw, params, in)) return nullptr;
    std::optional<std::string> out_dir;
    std::string group_by = "feature";
    std::size_t depth = 6;
    // A path object is accepted as well as a str; the result stays empty when out_dir is omitted,
    // which selects the default below.
    if (!args::to_opt_path(in[0], "out_dir", out_dir)) return nullptr;
    if (in[1] != nullptr && !args::to_str(in[1], "group_by", group_by)) return nullptr;
    if (in[2] != nullptr && !args::to_count(in[2], "depth", depth)) return nullptr;
    const auto grouping = grouping_of(group_by);
    if (!grouping) return nullptr;
    ff::FlowOptions options;
    options.depth = depth;
    options.grouping = *grouping;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // The directory: the one named, or the single repository's flows directory.
      std::filesystem::path dir;
      // A named directory wins whatever the number of repositories. Without one, the default
      // exists just for exactly one root: 0 roots and 2 roots both raise ValueError, the latter
      // saying that the graph holds 2 repos.
      if (out_dir) {
        dir = *out_dir;
        // This is a note and not an error. With no roots recorded, the list handed to the writer
        // below is empty, so it has nothing to compare the directory with.
        if (s.repo_roots.empty())
          vesk_core::diag::diag_line("[feature-flows] note: repo roots unknown - walked-tree check skipped");
      } else if (s.repo_roots.empty()) {
        raise(PyExc_ValueError,
              "write_feature_flows: this graph records no repo roots, so there is no default flows dir; pass out_dir");
        return nullptr;
      } else if (s.repo_roots.size() > 1) {
        raise(PyExc_ValueError,
              fmt::format("write_feature_flows: this graph holds {} repos, so there is no single default flows dir; "
                          "pass out_dir (e.g. the first repo's <repo>/.vesk/graph/flows)",
                          s.repo_roots.size()));
        return nullptr;
      } else {
        // Taking begin() is valid because the branches above have dealt with the empty map and
        // with more than one entry. The map's value is the root path, its key the repository id.
        dir = ff::default_flows_dir(s.repo_roots.begin()->second);
      }
      const auto records = ff::feature_flows(s.graph, s.repo_labels, options);
      // All roots are passed on, not just the one that supplied the default, because a named
      // directory may lie inside any of the analysed repositories.
      std::vector<std::filesystem::path> roots;
      for (const auto& [id, root] : s.repo_roots) roots.emplace_back(root);
      // The grouping is given again beside the records and must be the one they were built with,
      // which holds because options.grouping was set from the same value.
      const auto counts = ff::write_feature_flows(roots, dir, records, *grouping);
      // A refused directory and a failed write both arrive here as text. The directory is added to
      // the message because the caller may not have named it.
      if (!counts) {
        raise(PyExc_ValueError, fmt::format("write_feature_flows({}): {}", dir.string(), counts.error()));
        return nullptr;
      }
      // The directory is reported along with the counts, so a caller who relied on the default
      // learns where the files went.
      vesk_core::json::Writer w;
      w.begin_object()
          .field("written", counts->written)
          .field("unchanged", counts->unchanged)
          .field("removed", counts->removed)
          .field("dir", dir.string())
          .end_object();
      return convert::to_py(w.take());
    });
  });
}

// Both methods share one table and so one registration; a further method on feature flows needs
// just another entry here.
PyMethodDef feature_flows_methods[] = {
    {"feature_flows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(feature_flows_method)),
     METH_VARARGS | METH_KEYWORDS,
     "feature_flows($self, group_by=\"feature\", depth=6, feature=None, scope=None)\n--\n\n"
     "The entry points (routes, gRPC services and servers, RPC procedures, queue consumers, GraphQL resolvers, "
     "WebSocket and event handlers, commands, cron jobs) grouped into records.\n\n"
     "group_by: \"feature\" (one record per feature word: the first meaningful path segment of a route or page, "
     "queue-<topic>, grpc-<service>, cli-<word>, ...) or \"entry\" (one record per entry point).\n"
     "depth: hops of each entry point's forward walk (callers are walked 3 hops back).\n"
     "feature: only the record with this key (the text is slugged first).\n"
     "scope: a repository-relative path prefix or project label; entry points without a file always stay.\n\n"
     "Returns a list of {feature, services, entries, data_sources}, sorted by feature; each entry {entry, "
     "weakest, callers, steps} with steps {qname, kind, service, via, confidence, cross_service, depth, file, "
     "line}; each data source {qname, kind, via, tier (FACT or HEURISTIC), from}. Raises ValueError for an "
     "unknown group_by."},
    {"write_feature_flows",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_feature_flows_method)),
     METH_VARARGS | METH_KEYWORDS,
     "write_feature_flows($self, out_dir=None, group_by=\"feature\", depth=6)\n--\n\n"
     "Writes the feature flows as one YAML file per record plus index.json, for committing and review: only "
     "files whose bytes change are rewritten, and only files the previous index.json listed, with the hash of the "
     "bytes they still hold, are removed.\n\n"
     "out_dir: a str or an os.PathLike; by default the single repository's .vesk/graph/flows. A directory inside an analysed "
     "repository but outside its .vesk/, or reached through a symbolic link inside one (a linked .vesk "
     "included), is refused. Under a repository's .vesk/ the write holds that repository's writer lock.\n"
     "group_by, depth: as for feature_flows.\n\n"
     "Returns {written, unchanged, removed, dir}. Raises ValueError when the directory is refused or a file "
     "cannot be written, and when out_dir is omitted on a graph of no or several repositories."},
};

constexpr MethodBlock feature_flows_block{"feature_flows", feature_flows_methods};
const MethodBlockRegistration feature_flows_block_registration(feature_flows_block);

}  // namespace

}  // namespace vesk_py
