// The binding module "snapshots": capturing git history and ingesting test
// reports into a repository's snapshot directories, for the next build.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/json.h"
#include "vesk/engine/history/snapshots.h"

namespace vesk_py {

namespace {

namespace eh = vesk_engine::history;

// A capture's or ingestion's summary as its JSON text.
constexpr auto summary_text = [](const auto& summary) { return eh::summary_json(summary); };

// A since text git would read as more than a date: an option ("-1", "-n 3",
// which its date reader takes for "now") or revision syntax (a range "a..b",
// a reflog "@{1}", a parent "HEAD^" or ancestor "HEAD~2"). Refused with the
// argument named; any other text goes to git, whose date reader judges it.
bool since_is_a_date_text(const std::string& since) {
  // Skips leading blanks so that "  -1" is caught as well: first is 2 there and points at the
  // dash. For an empty or blank text it is npos, which the next test must rule out before
  // indexing.
  const std::size_t first = since.find_first_not_of(" \t\n\r\f\v");
  // Stays empty as long as nothing objects, and so doubles as the verdict.
  std::string_view why;
  // Only a leading dash counts, so "2024-01-31" passes with its inner dashes. The option test
  // comes first: "-1..b" is reported as an option, not as revision syntax.
  if (first != std::string::npos && since[first] == '-')
    why = "an option";
  else if (since.find("..") != std::string::npos || since.find("@{") != std::string::npos ||
           since.find_first_of("^~") != std::string::npos)
    why = "revision syntax";
  // A blank text also ends here as accepted and is left to git.
  if (why.empty()) return true;
  // The text is quoted as JSON so that blanks and control characters show in the message: "  -1"
  // gives: got an option ("  -1").
  raise(PyExc_ValueError, fmt::format("argument 'since': expected a date such as 2024-01-31 or 2 weeks ago, got {} "
                                      "({})",
                                      why, vesk_core::json::quoted(since)));
  return false;
}

// Converts the arguments straight into the engine's options, so an argument not given keeps the
// default of HistorySyncOptions. The capture itself runs inside watched, and its summary reaches
// the host through convert::answer.
PyObject* history_sync_py(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("history_sync", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"repo_path"}, {"max_commits", false}, {"since", false}, {"blame", false}, {"blame_max_files", false}};
    PyObject* in[5];
    if (!args::unpack("history_sync", a, kw, params, in)) return nullptr;
    std::string repo;
    eh::HistorySyncOptions options;
    // Filled in by the binding; the host has no argument for it.
    options.surface = std::string(SURFACE_LABEL);
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] && !args::to_u64(in[1], "max_commits", options.max_commits)) return nullptr;
    // The order inside this condition matters: emplace creates the string, to_rev fills it, and
    // only then may since_is_a_date_text read it. Both failures set the host exception. When since
    // is absent the option stays unset, which differs from an empty text.
    if (!args::absent(in[2]) &&
        (!args::to_rev(in[2], "since", options.since.emplace()) || !since_is_a_date_text(*options.since)))
      return nullptr;
    if (in[3] && !args::to_bool(in[3], "blame", options.blame)) return nullptr;
    if (in[4] && !args::to_u64(in[4], "blame_max_files", options.blame_max_files)) return nullptr;
    // Borrows repo and options, which live in this frame until watched returns.
    auto synced = watched([&] { return eh::history_sync(repo, options); });
    // An empty synced means watched has no result and the host exception is already set. Otherwise
    // the inner value is either a summary, rendered by summary_text, or an error for
    // convert::answer to report.
    return synced ? convert::answer(*synced, summary_text) : nullptr;
  });
}

// Reads an optional list of paths. An absent argument succeeds and leaves out as it was; a bad
// list gives false with the host exception set.
bool paths_of(PyObject* arg, const char* param, std::vector<std::filesystem::path>& out) {
  if (args::absent(arg)) return true;
  // The list is read into a separate vector, so out is not touched unless the whole conversion
  // succeeds.
  std::vector<std::string> texts;
  if (!args::to_path_list(arg, param, texts)) return false;
  out.assign(texts.begin(), texts.end());
  return true;
}

// Collects the three report lists and the run settings into TestsIngestOptions and makes a single
// engine call. Unlike history_sync_py it calls the engine directly, without watched.
PyObject* tests_ingest_py(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("tests_ingest", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"},  {"junit", false},  {"logs", false}, {"lcov", false},
                                             {"run", false}, {"window", false}, {"reset", false}};
    PyObject* in[7];
    if (!args::unpack("tests_ingest", a, kw, params, in)) return nullptr;
    std::string repo;
    eh::TestsIngestOptions options;
    options.surface = std::string(SURFACE_LABEL);
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    // Short-circuits at the first bad list, so the lists after it are not converted and one
    // exception is set. All three may be absent; this function does not object to that itself.
    if (!paths_of(in[1], "junit", options.junit) || !paths_of(in[2], "logs", options.logs) ||
        !paths_of(in[3], "lcov", options.lcov))
      return nullptr;
    if (!args::to_opt_str(in[4], "run", options.run)) return nullptr;
    // Only the conversion is checked here. A window of 0 goes on to the engine, which has to
    // refuse it.
    if (in[5] && !args::to_u64(in[5], "window", options.window)) return nullptr;
    if (in[6] && !args::to_bool(in[6], "reset", options.reset)) return nullptr;
    return convert::answer(eh::tests_ingest(repo, options), summary_text);
  });
}

// Casts a handler with keyword arguments to the table's pointer type, and is undefined after the
// table to keep the name local. It suits only entries flagged METH_KEYWORDS.
#define VESK_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// The defaults in these signature texts are not read by the code: the real ones sit in the
// engine's option types, so a change there has to be repeated here.
PyMethodDef snapshots_functions[] = {
    {"history_sync", VESK_KW(history_sync_py), METH_VARARGS | METH_KEYWORDS,
     "history_sync(repo_path, max_commits=2000, since=None, blame=False, blame_max_files=300)\n--\n\n"
     "Reads the git history of the repository at repo_path with the local git (the newest max_commits non-merge "
     "commits, since the date text `since` when given, with the files each changed, their line counts and renames) "
     "and, with blame=True, the blame of the blame_max_files most-changed files, and replaces "
     "<repo>/.vesk/history-snapshot with it; .vesk/.gitignore is created when missing. The next build turns the "
     "snapshot into churn, blame and co-change facts. Returns a dict with head (the full commit id), commits, files, "
     "renames, binary, blame_files and runs. Raises ValueError when git is missing, the path is not in a "
     "git work tree or has no commit, `since` is not a date git reads (or reads as an option or revision: \"-1\", "
     "\"a..b\", \"@{1}\", \"HEAD~2\"), git fails, or the snapshot cannot be "
     "written; the snapshot is then left as it was."},
    {"tests_ingest", VESK_KW(tests_ingest_py), METH_VARARGS | METH_KEYWORDS,
     "tests_ingest(repo_path, junit=None, logs=None, lcov=None, run=None, window=10, reset=False)\n--\n\n"
     "Adds one CI run to <repo_path>/.vesk/test-snapshot: the failed and errored cases of the JUnit XML reports junit, "
     "the failures that pytest, go test, cargo test and jest print in the CI logs logs, and the line coverage of the "
     "lcov tracefiles lcov (each list holds str or path-like items), with secrets masked. The reports of one call are "
     "one run: a test that several of them name (the same class name and name, or without a class name the same file "
     "and name; a JUnit file and the pytest log of one run, say) is one result, the first report's row completed from "
     "the others. The snapshot keeps the newest `window` runs (only this one with reset=True); run labels the run. A "
     "report that cannot be read or parsed is skipped and listed in report_errors. Returns a dict with reports, "
     "junit_files, log_files, lcov_files, cases, failed, errors, skipped, passed, stored, redacted, covered_files, "
     "runs, seq and report_errors. Raises ValueError when no report is given or none could be read, window is 0, or "
     "the snapshot cannot be "
     "written."},
};

#undef VESK_KW

int register_snapshots_functions(PyObject* module) { return add_functions(module, snapshots_functions); }
constexpr ModuleFns snapshots_module{"snapshots", register_snapshots_functions};
// Holds a pointer to the constexpr record above and queues it at load time; run_startup calls the
// register function later.
const ModuleRegistration snapshots_module_registration(snapshots_module);

}  // namespace

}  // namespace vesk_py
