// The binding module "overlay_loop": list the gaps an overlay stanza could
// close, measure a candidate overlay by rebuilding, and accept it into the
// repository's `.vesk/overlay.toml`.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "registration.h"
#include "surface.h"
#include "vesk/engine/overlay/accept.h"
#include "vesk/engine/overlay/propose.h"
#include "vesk/engine/overlay/trial.h"
#include "vesk/engine/overlay/writer.h"

namespace vesk_py {

namespace {

namespace ol = vesk_engine::overlay;

// Converts the arguments into ProposeOptions and hands the engine's result straight to
// `convert::answer`, which makes the Python value or the error of the call.
PyObject* overlay_propose(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("overlay_propose", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"repo_paths"}, {"categories", false}, {"top_k", false}, {"snippet_lines", false}};
    PyObject* in[4];
    if (!args::unpack("overlay_propose", a, kw, params, in)) return nullptr;
    std::vector<std::string> paths;
    // The defaults for omitted arguments are those ProposeOptions is created with. The signature
    // text in the table below states 20 and 3 for the two counts, so a change to either place
    // needs the other changed too.
    ol::ProposeOptions options;
    options.surface = std::string(SURFACE_OPTION);
    if (!args::to_repo_dir_list(in[0], "overlay_propose", paths)) return nullptr;
    // `absent` is used here because None is the documented default: passing it must mean the same
    // as leaving the argument out. The list then stays as ProposeOptions made it.
    if (!args::absent(in[1]) && !args::to_str_list(in[1], "categories", options.categories)) return nullptr;
    // For the counts only an omitted argument is skipped, so an explicit None reaches `to_u64` and
    // is treated as a value. The same holds for `snippet_lines`.
    if (in[2] != nullptr && !args::to_u64(in[2], "top_k", options.top_k)) return nullptr;
    if (in[3] != nullptr && !args::to_u64(in[3], "snippet_lines", options.snippet_lines)) return nullptr;
    return convert::answer(ol::propose(paths, options));
  });
}

// Runs in three stages: the arguments are converted, the candidate text is scanned and reported,
// and only an accepted candidate goes on to the costly rebuilds in `try_candidate`.
PyObject* overlay_try(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("overlay_try", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_paths"}, {"candidate"}, {"leave_one_out", false}};
    PyObject* in[3];
    if (!args::unpack("overlay_try", a, kw, params, in)) return nullptr;
    std::vector<std::string> paths;
    std::string candidate;
    ol::TryOptions options;
    options.surface = std::string(SURFACE_OPTION);
    // A path that is no directory is refused here, but an empty list passes, which is why there is
    // a separate test for it below.
    if (!args::to_repo_dir_list(in[0], "overlay_try", paths)) return nullptr;
    if (!args::to_str(in[1], "candidate", candidate)) return nullptr;
    if (in[2] != nullptr && !args::to_bool(in[2], "leave_one_out", options.leave_one_out)) return nullptr;
    // Stands before the scan, so a call with no repositories fails without a candidate line being
    // reported. The trial also needs a first repository, since the candidate is merged into that
    // one's overlay.
    if (paths.empty()) {
      raise(PyExc_ValueError, "overlay try: no repo paths");
      return nullptr;
    }
    // A refused candidate fails after its candidate line, before any build.
    auto scanned = ol::report_candidate(std::nullopt, candidate);
    // On refusal the scan's own reason is appended to the message. Returning here also protects
    // the dereference of `scanned` below, which needs a value.
    if (!scanned) {
      raise(PyExc_ValueError, "overlay try: candidate refused: " + scanned.error());
      return nullptr;
    }
    // Passes on the scanned candidate, not the text, so what is tried is exactly what was reported
    // above.
    return convert::answer(ol::try_candidate(paths, *scanned, options));
  });
}

// Covers adding stanzas, removing rules, or both in one call. The conversions and the candidate
// scan all come before `ol::accept`, the step that may write the overlay file, so a failure in any
// of them leaves that file unchanged.
PyObject* overlay_accept(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("overlay_accept", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"repo_path"}, {"candidate", false}, {"only", false}, {"remove", false}, {"dry_run", false}};
    PyObject* in[5];
    if (!args::unpack("overlay_accept", a, kw, params, in)) return nullptr;
    std::string repo;
    std::optional<std::string> candidate;
    ol::AcceptOptions options;
    options.surface = std::string(SURFACE_OPTION);
    // Takes a single repository, unlike the other two functions: an overlay is accepted into one
    // repository's file.
    if (!args::to_repo_dir(in[0], "overlay_accept", repo)) return nullptr;
    if (!args::to_opt_str(in[1], "candidate", candidate)) return nullptr;
    // None and an omitted argument are treated alike for both lists, matching the None defaults in
    // the signature. An empty `only` and a missing one are not told apart by a flag; the engine
    // sees just the list in the options.
    if (!args::absent(in[2]) && !args::to_str_list(in[2], "only", options.only)) return nullptr;
    if (!args::absent(in[3]) && !args::to_str_list(in[3], "remove", options.remove)) return nullptr;
    // Keeps the option's initial value when omitted. The flag is passed to the engine and not
    // acted on here, so a dry run goes through the same scan and the same call as a real one.
    if (in[4] != nullptr && !args::to_bool(in[4], "dry_run", options.dry_run)) return nullptr;
    // No candidate is a valid call, for instance one that only removes rules: there is nothing to
    // scan, and `accept` gets nullopt together with the `only` and `remove` lists.
    if (!candidate) return convert::answer(ol::accept(repo, std::nullopt, options));
    auto scanned = ol::report_candidate(std::nullopt, *candidate);
    // The message can promise that nothing was written because the scan comes before the only call
    // in this function that writes the overlay.
    if (!scanned) {
      raise(PyExc_ValueError, "overlay accept: candidate refused, nothing written: " + scanned.error());
      return nullptr;
    }
    // From here the engine decides the outcome, including its own checks of the merged text; its
    // result is converted in the same way as on the path without a candidate.
    return convert::answer(ol::accept(repo, *scanned, options));
  });
}

// These entries must outlive the functions made from them, as CPython points into the table for
// names and documentation. When a parameter is added, its entry in `params`, the size of `in` and
// the signature line here have to change together; `overlay_accept`, for example, has five of
// each.
PyMethodDef overlay_loop_functions[] = {
    {"overlay_propose", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(overlay_propose)),
     METH_VARARGS | METH_KEYWORDS,
     "overlay_propose(repo_paths, categories=None, top_k=20, snippet_lines=3)\n--\n\n"
     "The blind-spot rows an overlay stanza could close: the repositories repo_paths (a sequence of paths) are built "
     "as they are (nothing is written). Returns their gap report as {rows, counts, snippets, ambiguous_root, guide}. "
     "Each row holds its gap id, category, qname, kind, file, line, detail, suggest and tier, and a snippet {file, "
     "start_line, lines} of snippet_lines source lines either side of its line, or None when the file is missing, "
     "larger than 2 MiB, not a regular file, outside the repository or found under two repository roots (counted in "
     "ambiguous_root). categories picks gap categories (default: all but wrapped_sink); counts gives each chosen "
     "category's total before the top_k cut; guide says which stanza closes which kind of row. Raises ValueError for "
     "an empty list, a path in it that is no directory (\"overlay_propose: not a directory: ...\", before any "
     "build), an unknown category or a failed build."},
    {"overlay_try", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(overlay_try)),
     METH_VARARGS | METH_KEYWORDS,
     "overlay_try(repo_paths, candidate, leave_one_out=True)\n--\n\n"
     "What a candidate overlay text (TOML stanzas, each under \"# gap: <id>\" comments) would change: it is merged in "
     "memory into the first repository's .vesk/overlay.toml and the repositories repo_paths are rebuilt with the "
     "current overlay, with the merged one and, with leave_one_out, once more per stanza without it. Returns {stanzas, "
     "base, with, delta, verdict, closed, builds}: the graph counts of both builds and their difference, the keep / "
     "review / drop verdict, the linked gap ids the candidate closes, and per stanza the gaps only it closes, its "
     "marginal change and its own verdict. Only the first repository's parse cache is written. Raises ValueError for "
     "an empty list, a path in it that is no directory (\"overlay_try: not a directory: ...\", before any build), "
     "a refused candidate, a candidate that does not merge, or a failed build."},
    {"overlay_accept", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(overlay_accept)),
     METH_VARARGS | METH_KEYWORDS,
     "overlay_accept(repo_path, candidate=None, only=None, remove=None, dry_run=False)\n--\n\n"
     "Writes a candidate's stanzas (all, or the handles named in only, such as \"wrapper#1\" or "
     "\"constants.API_BASE\") into repo_path's .vesk/overlay.toml with its comments and layout kept, and deletes "
     "the rules of the orphaned_rule / redundant_rule gap ids in remove. The new text must load with no new "
     "warning and the expected stanza counts; it replaces the file atomically unless dry_run is set or nothing "
     "changed. Returns {added, removed, duplicates, file, dry_run, written, diff}, diff a unified diff of the "
     "change. Raises ValueError, with nothing written, for a repo_path that is empty or no directory "
     "(\"overlay_accept: repo_path is empty\", \"overlay_accept: not a directory: ...\"), a refused candidate or any "
     "failed check."},
};

// Called during the module's execution step, not at load time; its int result tells that step
// whether the functions were added.
int register_overlay_loop_functions(PyObject* module) { return add_functions(module, overlay_loop_functions); }
constexpr ModuleFns overlay_loop_module{"overlay_loop", register_overlay_loop_functions};
// Building this object at load time records the group for start-up. It refers to
// `overlay_loop_module`, which is defined first and has static storage, so it exists for as long
// as the library is loaded.
const ModuleRegistration overlay_loop_module_registration(overlay_loop_module);

}  // namespace

}  // namespace vesk_py
