// The binding module "layout": load_from_gmap, default_gmap_dir and is_stale,
// and the PyGraph methods save_to and save_to_default that move a graph between
// a PyGraph and a stored graph directory.
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "args.h"
#include "interrupts.h"
#include "graph.h"
#include "registration.h"
#include "values.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag_hold.h"
#include "vesk/engine/persist/load.h"
#include "vesk/engine/persist/persist.h"

namespace vesk_py {

namespace {

namespace persist = vesk_engine::persist;
namespace stdfs = std::filesystem;

// The writer name of every layout write through the binding.
constexpr std::string_view WRITER = "py";

// A written layout's manifest takes the time the graph's sources were read.
void settle(const stdfs::path& dir, const GraphState& s) {
  // The manifest's file time is set back to when the sources were read, so it has to run after the
  // layout is written, since writing gives the file a new time. For example, with sources read at
  // 10:00, a file edited at 10:05 and a save at 10:10, a time of 10:10 would make the edit look
  // older than the layout, while 10:00 shows it as newer. A graph without `sources_read_at` keeps
  // the time of the write.
  if (s.sources_read_at) persist::settle_manifest_mtime(dir, *s.sources_read_at);
}

// The arguments are converted first, then the engine's load runs under HostInterrupts, and the
// result is moved into a GraphState that the new PyGraph takes over. Each early null return leaves
// with the host's exception set, either by the failed helper or by `raise`.
PyObject* load_from_gmap(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("load_from_gmap", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"dir"}, {"repo_path", false}, {"rebuild", false}};
    PyObject* in[3];
    if (!args::unpack("load_from_gmap", a, kw, params, in)) return nullptr;
    std::string dir;
    std::optional<std::string> repo;
    bool rebuild = true;
    if (!args::to_path(in[0], "dir", dir)) return nullptr;
    // A path that is no directory passes this conversion, unlike the one in `save_to`: loading
    // changes its answer for such a path instead of refusing the argument.
    if (!args::to_opt_repo_path(in[1], "load_from_gmap", repo)) return nullptr;
    // A null slot means the argument was omitted, which keeps `rebuild` at true. An explicit None
    // is not null, so it goes to `to_bool` like any other value.
    if (in[2] != nullptr && !args::to_bool(in[2], "rebuild", rebuild)) return nullptr;
    std::optional<stdfs::path> repo_path;
    if (repo) repo_path = stdfs::path(*repo);
    // A load's diagnostic lines (a rebuild's with them) go out together, as
    // a build's do (vesk/core/diag_hold.h).
    const vesk_core::diag::HeldLines held;
    // Declared after `held`, so it is destroyed first: the signal watch has ended by the time the
    // held diagnostic lines are released.
    const HostInterrupts interrupts;
    auto loaded = persist::load_or_rebuild(dir, repo_path, rebuild);
    // Asked before the error is looked at: a load cut short may come back as an error, and raising
    // ValueError for it would replace the KeyboardInterrupt that is already set.
    if (interrupts.interrupted()) return nullptr;
    if (!loaded) {
      raise(PyExc_ValueError, fmt::format("load_from_gmap: {}", loaded.error().display()));
      return nullptr;
    }
    // `r` refers into `loaded`, and the next statement moves its parts out, so the graph, errors,
    // labels and roots must not be read through it afterwards.
    auto& r = loaded->result;
    auto state = std::make_unique<GraphState>(std::move(r.graph), std::move(r.parse_errors),
                                              std::move(r.repo_labels), std::move(r.repo_roots), true);
    // This time lies beside `result`, not in it, so the moves above leave it intact. It is carried
    // along for a later save of this PyGraph, where `settle` puts it on the new manifest.
    state->sources_read_at = loaded->sources_read_at;
    return make_pygraph(std::move(state));
  });
}

// Only computes a path. It uses the plain `to_path`, not one of the repository converters, so the
// argument need not name an existing directory.
PyObject* default_gmap_dir(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("default_gmap_dir", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}};
    PyObject* in[1];
    if (!args::unpack("default_gmap_dir", a, kw, params, in)) return nullptr;
    std::string repo;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    return py_text(vesk_code_domain::path_text::lossy(persist::default_layout_dir(repo)));
  });
}

// Answers from the layout and the repository without loading a graph or building one.
PyObject* is_stale(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("is_stale", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"gmap_dir"}, {"repo_path"}};
    PyObject* in[2];
    if (!args::unpack("is_stale", a, kw, params, in)) return nullptr;
    std::string dir;
    std::string repo;
    if (!args::to_path(in[0], "gmap_dir", dir)) return nullptr;
    // Refuses an empty path but lets one through that is no directory, because that case has an
    // answer here: the layout counts as stale.
    if (!args::to_repo_path(in[1], "is_stale", repo)) return nullptr;
    return py_bool(persist::layout_is_stale(dir, repo));
  });
}

// Both paths are converted before the graph is touched, so a bad argument is reported before
// anything is written. The write and the time correction then run inside `with_graph`, which hands
// over the state behind `self`.
PyObject* save_to(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.save_to", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"dir"}, {"repo_path", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.save_to", a, kw, params, in)) return nullptr;
    std::string dir;
    std::optional<std::string> repo;
    if (!args::to_path(in[0], "dir", dir)) return nullptr;
    // The directory form of the converter: a `repo_path` naming no directory ends the call here,
    // before `dir` could be created.
    if (!args::to_opt_repo_dir(in[1], "save_to", repo)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // `dir` is needed already at this point because the roots are recorded relative to it; the
      // same graph saved to two directories can therefore carry different root texts.
      const auto meta = persist::layout_meta(s.repo_labels, s.repo_roots, s.parse_errors, dir);
      // The two calls differ in what the manifest records: with a repository given, its `.vesk`
      // inputs are listed too, which lets a later staleness check for that repository notice a
      // change to them.
      auto saved = repo ? persist::persist_layout_for_repo(s.graph, meta, dir, *repo, WRITER)
                        : persist::persist_layout(s.graph, meta, dir, WRITER);
      if (!saved) {
        raise(PyExc_ValueError, fmt::format("save_to({}): {}", dir, saved.error()));
        return nullptr;
      }
      settle(dir, s);
      return py_none();
    });
  });
}

// Works like `save_to`, but the target follows from the repository path, and a graph built without
// its overlay is refused.
PyObject* save_to_default(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.save_to_default", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}};
    PyObject* in[1];
    if (!args::unpack("PyGraph.save_to_default", a, kw, params, in)) return nullptr;
    std::string repo;
    if (!args::to_repo_dir(in[0], "save_to_default", repo)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      const stdfs::path dir = persist::default_layout_dir(repo);
      // Tested before the write, so a refused graph leaves the stored one as it was. Later loads
      // from the default directory expect the overlay to be applied; `save_to` has no such test
      // and takes either kind of graph.
      if (!s.overlay_applied) {
        raise(PyExc_ValueError,
              fmt::format("save_to_default({}): this graph was built with overlay=False; the default gmap dir holds "
                          "the overlay-applied graph (use save_to(dir) for an extraction-only graph)",
                          dir.string()));
        return nullptr;
      }
      auto saved = persist::persist_graph(s.graph, s.repo_labels, s.repo_roots, s.parse_errors, dir, WRITER);
      if (!saved) {
        raise(PyExc_ValueError, fmt::format("save_to_default({}): {}", dir.string(), saved.error()));
        return nullptr;
      }
      // Reached only after a successful write, as in `save_to`: a failed one returns above and
      // leaves the manifest time alone.
      settle(dir, s);
      return py_none();
    });
  });
}

// Functions that take keywords have three parameters, while PyCFunction is declared with two. The
// step through `void (*)()` makes the cast explicit and avoids the compiler's warning about
// mismatched function types. CPython picks the real signature from the flags, so an entry using
// this must carry METH_KEYWORDS.
template <class F>
PyCFunction kw_function(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// CPython keeps pointers to these entries, so the table must live as long as the functions do. The
// first line of each text, up to the "--", is parsed as the signature that `inspect` and `help`
// show; its defaults are plain text and must be kept equal to the code's, such as `rebuild = true`
// in `load_from_gmap`.
PyMethodDef layout_functions[] = {
    {"load_from_gmap", kw_function(load_from_gmap), METH_VARARGS | METH_KEYWORDS,
     "load_from_gmap(dir, repo_path=None, rebuild=True)\n--\n\n"
     "Loads the graph stored in the directory dir. A layout that is missing, of another format or engine build, "
     "older than its sources or damaged is rebuilt (when rebuild is True) from repo_path, or from the roots its "
     "manifest records, and written back unless VESK_NO_PERSIST is \"1\". Returns a PyGraph. Raises ValueError "
     "\"load_from_gmap: repo_path is empty\" for a repo_path given empty, and \"load_from_gmap: ...\" when it can be "
     "neither loaded nor rebuilt (with rebuild=False, whenever the layout is not fresh; a repo_path that is no "
     "directory is never loaded as fresh); when the repository is no longer where the graph was built, the message names the "
     "vesk build that wrote it and asks for repo_path naming where it is now."},
    {"default_gmap_dir", kw_function(default_gmap_dir), METH_VARARGS | METH_KEYWORDS,
     "default_gmap_dir(repo_path)\n--\n\n"
     "Returns <repo_path>/.vesk/graph as a str, joined as given (nothing is resolved or checked): the directory "
     "save_to_default writes. Raises no error of its own."},
    {"is_stale", kw_function(is_stale), METH_VARARGS | METH_KEYWORDS,
     "is_stale(gmap_dir, repo_path)\n--\n\n"
     "True when the layout in gmap_dir would have to be rebuilt for the repository at repo_path: repo_path not a "
     "directory, or not one of the repositories the layout records (when it records any), no readable manifest, "
     "another manifest schema or engine build, an input under repo_path/.vesk added, removed or "
     "changed, a walked source file (or gated directory) modified after the graph's sources were read, a walked "
     "directory whose entries changed after the layout was written (a file or directory deleted, renamed or "
     "added), or a listed shard file missing. Only metadata is compared: a shard damaged in place, or a change "
     "that keeps a file's old modification time (files copied with their times kept, a repository path that is "
     "a symbolic link switched to another directory), is not seen here; load_from_gmap still finds a damaged "
     "shard. Returns a bool. Raises ValueError \"is_stale: repo_path is empty\" for an empty repo_path; a "
     "layout that cannot be read is stale."},
};

// Methods of PyGraph, not module functions: their signatures begin with `$self`, which CPython
// drops from the shown signature of a bound method.
PyMethodDef layout_methods[] = {
    {"save_to", kw_function(save_to), METH_VARARGS | METH_KEYWORDS,
     "save_to($self, dir, repo_path=None)\n--\n\n"
     "Writes the graph as a layout in dir (created when missing; unchanged shards are not rewritten), with the "
     "repository labels, roots relative to dir and parse errors. With repo_path the manifest also records the "
     "inputs under that repository's .vesk directory, so that is_stale(dir, repo_path) notices their changes. "
     "Returns None. Raises ValueError \"save_to: repo_path is empty\" or \"save_to: not a directory: ...\" for a "
     "repo_path given empty or naming no directory (nothing is created), and \"save_to(dir): ...\" when dir is "
     "neither empty nor a graph directory (a repository root given by mistake, say) or the layout cannot be "
     "written; a save that fails or is killed "
     "leaves the old layout or the new one loadable."},
    {"save_to_default", kw_function(save_to_default), METH_VARARGS | METH_KEYWORDS,
     "save_to_default($self, repo_path)\n--\n\n"
     "Writes the graph to default_gmap_dir(repo_path) with its self-ignoring .gitignore, removing shard files "
     "the new manifest no longer lists; never writes through a symbolic link. Returns None. Raises ValueError "
     "\"save_to_default: repo_path is empty\" for an empty repo_path, \"save_to_default: not a directory: ...\" "
     "for a repo_path that is no directory (nothing is created), and \"save_to_default(dir): ...\" for a graph "
     "built with overlay=False or when the layout cannot be written."},
};

int register_layout_functions(PyObject* module) { return add_functions(module, layout_functions); }

constexpr ModuleFns layout_module{"layout", register_layout_functions};
// Constructed when the library is loaded, before the module's execution step runs. No other code
// refers to `layout_module`, so without this object the three functions would be missing from the
// module.
const ModuleRegistration layout_module_registration(layout_module);

constexpr MethodBlock layout_block{"layout", layout_methods};
// The same scheme for the PyGraph methods, which are registered as a separate block because they
// go on the type and not on the module.
const MethodBlockRegistration layout_block_registration(layout_block);

}  // namespace

}  // namespace vesk_py
