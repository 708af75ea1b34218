// The binding module "build": generate and generate_many build repositories into
// a new PyGraph, purge_parse_cache deletes a repository's parse cache, and
// parse_file_to_json parses one file's text outside any build. None of them
// writes a stored graph layout.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "args.h"
#include "interrupts.h"
#include "build_driver.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "values.h"
#include "vesk/core/cat.h"
#include "vesk/core/diag.h"
#include "vesk/core/diag_hold.h"
#include "vesk/engine/walk/dispatch.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/projection_text/lines.h"

namespace vesk_py {

namespace {

using vesk_projection_text::escape_json_string;

// The routine behind generate and generate_many, after argument conversion.
// A small build's diagnostic lines go out together when it ends
// (vesk/core/diag_hold.h says why).
template <class RunDriver>
PyObject* build_graph(std::size_t repos, const driver::BuildOptions& options, RunDriver&& run_driver) {
  // Declared before the first diag_line so that this line is held too. Being a local, it ends on
  // each return below, so a build that fails or is interrupted gives up its held lines just as a
  // successful one does.
  const vesk_core::diag::HeldLines held;
  vesk_core::diag::diag_line(
      vesk_core::cat("[build] surface=", SURFACE_LABEL, " repos=", repos, " incremental=", options.incremental));
  if (!options.overlay) {
    vesk_core::diag::diag_line("[overlay] disabled (overlay=False): not persisting to the default gmap dir");
  }
  // Taken before the driver runs, because it becomes the graph's sources_read_at: a file edited
  // while the build is under way then has a later time than the graph. A time taken after the
  // build could hide such an edit.
  const auto started = vesk_engine::persist::wall_clock_now();
  // Has to exist before run_driver starts and stay alive while it works, since interrupted() is
  // asked about that span afterwards.
  const HostInterrupts interrupts;
  std::expected<driver::BuildResult, std::string> built = run_driver();
  // Asked before the result is looked at, so an interrupt wins over both a finished graph and a
  // driver error. No exception is raised here, yet CPython requires one to be pending when a
  // function returns nullptr, so this path relies on the interrupt having left one.
  if (interrupts.interrupted()) return nullptr;
  if (!built) {
    raise(PyExc_ValueError, built.error());
    return nullptr;
  }
  driver::BuildResult& result = *built;
  // Parse errors fail the call only when the whole graph is without nodes. With 3 errors and no
  // node in any repository, the caller gets "no nodes produced; 3 parse errors: " and the first of
  // them; with 3 errors and a single node, the graph is returned and carries the errors. A build
  // with neither nodes nor errors returns an empty graph.
  if (!result.parse_errors.empty()) {
    bool any_node = false;
    for (const auto& repo : result.graph.repos) any_node = any_node || !repo.nodes.empty();
    if (!any_node) {
      raise(PyExc_ValueError, fmt::format("no nodes produced; {} parse errors: {}", result.parse_errors.size(),
                                          result.parse_errors.front()));
      return nullptr;
    }
    vesk_core::diag::diag_line(fmt::format("[parse] {} file(s) failed to parse (see PyGraph.parse_errors)",
                                           result.parse_errors.size()));
  }
  // From here on result is moved from, so anything that still needs parse_errors or the graph has
  // to come earlier. The overlay flag is stored with the graph so that later calls can tell how it
  // was built.
  auto state = std::make_unique<GraphState>(std::move(result.graph), std::move(result.parse_errors),
                                            std::move(result.repo_labels), std::move(result.repo_roots),
                                            options.overlay);
  state->sources_read_at = started;
  return make_pygraph(std::move(state));
}

// incremental and overlay, shared by both build functions.
bool convert_flags(PyObject* incremental, PyObject* overlay, driver::BuildOptions& options) {
  // A null slot means the caller left the argument out, and the BuildOptions initializer then
  // stands: incremental false, overlay true. On a failed conversion the caller returns nullptr at
  // once, so options may be half filled by then.
  if (incremental != nullptr && !args::to_bool(incremental, "incremental", options.incremental)) return false;
  if (overlay != nullptr && !args::to_bool(overlay, "overlay", options.overlay)) return false;
  return true;
}

PyObject* generate(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("generate", [&]() -> PyObject* {
    // The false marks a parameter as optional; it is not its default value. Leaving out overlay
    // therefore gives true, from BuildOptions.
    static constexpr args::Param params[] = {{"repo_path"}, {"incremental", false}, {"overlay", false}};
    PyObject* in[3];
    if (!args::unpack("generate", a, kw, params, in)) return nullptr;
    std::string repo;
    driver::BuildOptions options;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (!convert_flags(in[1], in[2], options)) return nullptr;
    // The lambda holds references to repo and options. That works because build_graph calls it
    // before returning and does not keep it.
    return build_graph(1, options, [&] { return driver::build_one(repo, options); });
  });
}

PyObject* generate_many(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("generate_many", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_paths"}, {"incremental", false}, {"overlay", false}};
    PyObject* in[3];
    if (!args::unpack("generate_many", a, kw, params, in)) return nullptr;
    std::vector<std::string> repos;
    driver::BuildOptions options;
    if (!args::to_path_list(in[0], "repo_paths", repos)) return nullptr;
    if (!convert_flags(in[1], in[2], options)) return nullptr;
    // The count given here is only for the opening diagnostic line; the driver gets the list
    // itself.
    return build_graph(repos.size(), options, [&] { return driver::build_many(repos, options); });
  });
}

PyObject* purge_parse_cache(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("purge_parse_cache", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}};
    PyObject* in[1];
    if (!args::unpack("purge_parse_cache", a, kw, params, in)) return nullptr;
    std::string repo;
    if (!args::to_repo_dir(in[0], "purge_parse_cache", repo)) return nullptr;
    // The repository check came first and raises its own error, so what fails here is the removal,
    // which is reported as OSError rather than ValueError.
    const auto purged = vesk_engine::cache::ParseCache::purge(repo);
    if (!purged) {
      raise(PyExc_OSError, fmt::format("purge_parse_cache({}): {}", repo, purged.error().message));
      return nullptr;
    }
    return py_none();
  });
}

PyObject* parse_file_to_json(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("parse_file_to_json", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"source"}, {"path"}, {"lang"}};
    PyObject* in[3];
    if (!args::unpack("parse_file_to_json", a, kw, params, in)) return nullptr;
    std::string source;
    std::string path;
    std::string lang;
    if (!args::to_str(in[0], "source", source)) return nullptr;
    if (!args::to_path(in[1], "path", path)) return nullptr;
    if (!args::to_str(in[2], "lang", lang)) return nullptr;
    // There is no graph to take a repository id from, so the fixed id 1 stands in. Node ids are
    // thus made under the same repository id whatever the path.
    const auto parsed = vesk_engine::walk::parse_one(source, path, lang, vesk_core::RepoId{1});
    if (!parsed) {
      raise(PyExc_ValueError, parsed.error());
      return nullptr;
    }
    const auto& nav = parsed->nav;
    std::string out = "[";
    for (std::size_t i = 0; i < parsed->nodes.size(); ++i) {
      const auto& node = parsed->nodes[i];
      // Kind, name and qname live in side maps keyed by node id, and a node may be missing from
      // any of them. The output then has kind 0 or an empty string, so each object keeps all five
      // keys.
      const auto kind = nav.kinds.find(node.id);
      const auto name = nav.names.find(node.id);
      const auto qname = nav.qnames.find(node.id);
      if (i > 0) out += ',';
      // The doubled braces are fmt's escape for literal ones. A node with id 7 that is in none of
      // the maps begins {"id":7,"kind":0,"name":"","qname":"" and goes on with its confidence.
      // Name and qname are escaped because they come from source text.
      out += fmt::format(R"({{"id":{},"kind":{},"name":"{}","qname":"{}","confidence":"{}"}})", node.id.value,
                         kind == nav.kinds.end() ? 0u : kind->second.value,
                         escape_json_string(name == nav.names.end() ? std::string_view() : name->second),
                         escape_json_string(qname == nav.qnames.end() ? std::string_view() : qname->second),
                         vesk_core::confidence_text(node.confidence));
    }
    out += ']';
    return py_text(out);
  });
}

// METH_KEYWORDS functions take three arguments while PyCFunction has two. Going through void (*)()
// makes the cast explicit without a function-type warning; the call is right only because the
// table entry also sets METH_KEYWORDS, which makes CPython pass the third argument.
template <class F>
PyCFunction kw_function(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// CPython splits each docstring at the "--" line and shows the part before it as the signature.
// The defaults written there are text only: the working ones are in BuildOptions, and the two have
// to be changed together.
PyMethodDef build_functions[] = {
    {"generate", kw_function(generate), METH_VARARGS | METH_KEYWORDS,
     "generate(repo_path, incremental=False, overlay=True)\n--\n\n"
     "Builds the repository at repo_path into a new graph; writes no graph layout.\n\n"
     "repo_path: the repository's directory (a str or an os.PathLike).\n"
     "incremental: load, reuse and save the repository's parse cache (.vesk/graph/parse_cache.bin), so an "
     "unchanged file is not parsed again.\n"
     "overlay: False builds the extraction-only graph, without the .vesk/overlay.toml stanzas.\n\n"
     "Returns a PyGraph; the files that did not parse are listed in its parse_errors.\n"
     "Raises ValueError \"not a directory: ...\" when repo_path is not a directory, and ValueError with the "
     "build's message when files were found but none gave a node."},
    {"generate_many", kw_function(generate_many), METH_VARARGS | METH_KEYWORDS,
     "generate_many(repo_paths, incremental=False, overlay=True)\n--\n\n"
     "Builds several repositories into one graph with the edges between them: clients paired with the routes, "
     "queues and services of the others.\n\n"
     "repo_paths: the repositories' directories (a sequence of str or os.PathLike), in order; a repeated one "
     "counts once.\n"
     "incremental, overlay: as for generate, applied to every repository.\n\n"
     "Returns a PyGraph; a path that is not a directory is listed in its parse_errors and the others are "
     "built.\n"
     "Raises ValueError \"no graphs produced from N paths; ...\" when none could be built (an empty "
     "sequence included)."},
    {"purge_parse_cache", kw_function(purge_parse_cache), METH_VARARGS | METH_KEYWORDS,
     "purge_parse_cache(repo_path)\n--\n\n"
     "Deletes <repo_path>/.vesk/graph/parse_cache.bin, its delta and the build memo beside them, so the next "
     "incremental build starts cold.\n\n"
     "Returns None; a missing cache is no error.\n"
     "Raises ValueError \"purge_parse_cache: repo_path is empty\" for an empty repo_path and "
     "\"purge_parse_cache: not a directory: ...\" for one that is no directory, OSError when a removal fails."},
    {"parse_file_to_json", kw_function(parse_file_to_json), METH_VARARGS | METH_KEYWORDS,
     "parse_file_to_json(source, path, lang)\n--\n\n"
     "Parses one file's text outside any build.\n\n"
     "source: the file's text.\n"
     "path: the repository-relative path it is named by (the file at path is not read).\n"
     "lang: the language (\"typescript\", \"python\", \"go\", ...).\n\n"
     "Returns a JSON array text of {id, kind, name, qname, confidence}, one per node in parse order (kind "
     "the node kind id of kind_names()).\n"
     "Raises ValueError for an unknown lang."},
};

int register_build_functions(PyObject* module) { return add_functions(module, build_functions); }

// A constexpr object is ready before any constructor runs at load time, so the registration below
// can refer to it whatever the order in which source files are initialized.
constexpr ModuleFns build_module{"build", register_build_functions};
// Registers by being constructed. Nothing else here names it, so the module's functions depend on
// this object file being linked in.
const ModuleRegistration build_module_registration(build_module);

}  // namespace

}  // namespace vesk_py
