// The binding module "review": the whole review of the working tree's change
// against a git revision, as a record or as a markdown report.
#include <fmt/format.h>

#include <string>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/change/review.h"

namespace vesk_py {
namespace {

// Runs one review of a working tree against a revision and returns it as a dict or a markdown
// text. Arguments are converted first, over defaults held in locals and in ReviewArgs, and then
// the format is checked; only after that does the engine run, inside watched. The same engine
// answer feeds both output forms, so the format changes the rendering and not the work. No graph
// object is involved: this is a module function, added through a ModuleFns record.
PyObject* review_vs_rev(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("review_vs_rev", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"},          {"base", false},  {"format", false},
                                             {"markdown_rows", false}, {"depth", false}, {"max_tests", false},
                                             {"max_impact", false}};
    // Must stay as long as params and in its order, since the conversions below pick arguments by
    // index.
    PyObject* in[7];
    if (!args::unpack("review_vs_rev", a, kw, params, in)) return nullptr;
    std::string repo, base = "HEAD", format = "dict";
    std::uint64_t markdown_rows = 20;
    vesk_engine::review::ReviewArgs options;
    // Set before the arguments are read, so a given depth replaces it. The signature text in the
    // table below repeats this 4, as it does the 20 of markdown_rows; change them together.
    options.impact.depth = 4;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    // A null slot keeps the default already in the local, here HEAD. The conversions run in
    // parameter order and the first failure returns, so only one host exception is set.
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    if (in[2] != nullptr && !args::to_str(in[2], "format", format)) return nullptr;
    if (in[3] != nullptr && !args::to_u64(in[3], "markdown_rows", markdown_rows)) return nullptr;
    if (in[4] != nullptr && !args::to_u64(in[4], "depth", options.impact.depth)) return nullptr;
    if (in[5] != nullptr && !args::to_u64(in[5], "max_tests", options.max_tests)) return nullptr;
    if (in[6] != nullptr && !args::to_u64(in[6], "max_impact", options.max_impact)) return nullptr;
    // The format is checked before git or a build runs.
    if (format != "dict" && format != "markdown") {
      // The comparison is exact, so "Markdown" with a capital is refused like any other unknown
      // word.
      raise(PyExc_ValueError, fmt::format("unknown format `{}`: expected one of dict, markdown", format));
      return nullptr;
    }
    // The impact walks both ways (BlastOptions' defaults otherwise: every row
    // kept, no scope); the tests walk six hops with module pairing and
    // signals, whatever `depth` says.
    options.tests = vesk_engine::tests_for::TestsForArgs{};
    // Set after the fresh TestsForArgs, which would otherwise overwrite it. A call with depth=2
    // thus walks the impact 2 deep and the tests still 6.
    options.tests.depth = 6;
    // The lambda borrows repo, base and options, so they have to live until watched returns. Its
    // result has two layers, checked one after the other below.
    auto watched_answer = watched([&] { return vesk_engine::review::review_vs_rev(repo, base, options); });
    // The outer layer is empty when watched brings back no answer at all. Returning null here
    // relies on the host exception being set already, so nothing is raised again.
    if (!watched_answer) return nullptr;
    auto& answer = *watched_answer;
    // The inner layer is the engine's own refusal or failure, whose text becomes the ValueError
    // message.
    if (!answer) {
      raise(PyExc_ValueError, answer.error());
      return nullptr;
    }
    // Written only once the engine has an answer; refused arguments and failed runs leave no such
    // line.
    vesk_core::diag::diag_line(fmt::format("[review] surface=py format={}", format));
    if (format == "markdown") {
      // markdown_rows matters in this branch alone: the dict form ignores it and is cut only by
      // max_tests and max_impact, which the engine already applied.
      const std::string text = vesk_engine::review::render_markdown(*answer, markdown_rows);
      // The host string copies the bytes, so the local text may go away on return.
      return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    return convert::to_py(answer->to_json());
  });
}

// One entry, with no terminating one: add_functions takes a span, whose length comes from the
// array.
PyMethodDef review_functions[] = {
    {"review_vs_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(review_vs_rev)),
     METH_VARARGS | METH_KEYWORDS,
     "review_vs_rev(repo_path, base=\"HEAD\", format=\"dict\", markdown_rows=20, depth=4, max_tests=50, "
     "max_impact=50)\n--\n\n"
     "What the change of the working tree of repo_path against the git revision base does, in one call. Both sides are "
     "built (parse cache saved, no graph written); a change of any size is answered. Returns {base, counts, cuts, "
     "changed, impact, tests, edges, new_violations, resolved_violations, check_errors, blocking, base_parse_errors}: "
     "counts are the "
     "uncut numbers (nodes_changed, seeds, edges_added, edges_removed, impact, tests, untested_seeds, "
     "new_violations, resolved_violations, edges_by_tier); cuts says, one text each, every cut made (impact or test "
     "rows past max_impact or max_tests, seeds the tests walk left out of its rows' covers); changed the changed "
     "nodes; impact the blast radius of the change (depth hops both ways as "
     "diff_impact_vs_rev walks them, each row with its direction; the first max_impact rows); tests the tests to run "
     "(the first max_tests rows; untested_seeds counts the seeds no test row covers; its untested_seeds one row per "
     "untested seed {qname, tier, possible_count, possible_first}, tier HEURISTIC when an unbound call site may "
     "call the seed or a node its walk passes, or a line writes one of their names where the build read no use of "
     "it, with how many and the first as an absence's possible lists them, else FACT); edges every added, removed or "
     "reconfidenced edge {change, from_qname, to_qname, category, tier, note, site_file, site_line, emitter}; "
     "new_violations and resolved_violations the declared rules of the working tree broken now and not at base, or at "
     "base and not now, reduced to the rows that make them so; check_errors [rule id, message] pairs, those of "
     "check() on the working tree (a rule that cannot be checked: a misspelled key, kind or folder, an overlay.toml "
     "that does not parse); blocking is true exactly when there is a new violation or a check error; "
     VESK_BASE_PARSE_ERRORS_DOC " With "
     "format=\"markdown\" the same review as a markdown report, the check errors first, every table cut at "
     "markdown_rows rows. Raises ValueError for another format (before any "
     "work), a path that is not a directory, a revision that does not resolve, or a failed git run or build."},
};

int register_review_functions(PyObject* module) { return add_functions(module, review_functions); }
constexpr ModuleFns review_module{"review", register_review_functions};
// Only queues the record while the file is loaded; the function reaches the module later, when
// run_startup calls register_review_functions.
const ModuleRegistration review_module_registration(review_module);

}  // namespace
}  // namespace vesk_py
