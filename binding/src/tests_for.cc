// The binding module "tests_for": which tests to run for a change, given as
// node names, as a diff or changed-file list over the held graph, or as the
// working tree of a repository against a git revision.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/change/tests_for.h"

namespace vesk_py {

namespace tests_for {

using vesk_engine::tests_for::TestsFor;
using vesk_engine::tests_for::TestsForArgs;

// The names over the held graph (through its find index).
std::expected<TestsFor, std::string> qname_answer(GraphState& s, const std::vector<std::string>& names,
                                                  const TestsForArgs& options) {
  // Works on a copy because the caller's options are const and must not end up holding pointers
  // into this graph's state.
  TestsForArgs args = options;
  // Only the address is stored, so the index has to stay in place in the state until the analysis
  // below returns.
  args.sites = &s.site_index();
  // Passed as a callable, unlike the site index above, so mention_index() is asked for only if the
  // analysis calls it. The lambda holds s by reference and must not be kept past this call.
  args.mentions = [&s] { return &s.mention_index(); };
  // The find index goes in here because the seeds arrive as names, which have to be matched to
  // nodes; the diff form below has no such argument.
  return vesk_engine::tests_for::tests_for(s.graph, names, args, &s.find_index());
}

// Same preparation as qname_answer, but the seeds come from the text of the change, so no name
// lookup index is handed over. The text is only viewed: the caller's string has to live until the
// answer is returned.
std::expected<TestsFor, std::string> diff_answer(GraphState& s, std::string_view diff_text,
                                                 const TestsForArgs& options) {
  // A copy again, so that the pointers set below stay local to this one call.
  TestsForArgs args = options;
  args.sites = &s.site_index();
  // Deferred as in qname_answer: the mention index is requested when the analysis calls this, not
  // before.
  args.mentions = [&s] { return &s.mention_index(); };
  return vesk_engine::tests_for::tests_for_diff(s.graph, diff_text, args);
}

}  // namespace tests_for

namespace {

using vesk_engine::tests_for::TestsFor;
using vesk_engine::tests_for::TestsForArgs;

// The five options after the change argument: depth, scope, module_level,
// limit, signals.
constexpr args::Param OPTIONS[] = {
    {"depth", false}, {"scope", false}, {"module_level", false}, {"limit", false}, {"signals", false}};

// Reads five consecutive slots in the order of OPTIONS: 0 depth, 1 scope, 2 module_level, 3 limit,
// 4 signals. The caller passes a pointer past its change arguments, so a new option has to be
// added at the same position in both places. Returns false at the first slot that does not
// convert; fields already written then keep their new values, and callers drop the whole record.
bool options_of(PyObject* const* in, TestsForArgs& out) {
  // A null slot means the argument was left out. The field then keeps the default of TestsForArgs,
  // so the defaults printed in the signature texts must be kept equal to those by hand.
  if (in[0] != nullptr && !args::to_u64(in[0], "depth", out.depth)) return false;
  // No null test here, since the converter for optional strings takes the empty slot itself.
  if (!args::to_opt_str(in[1], "scope", out.scope)) return false;
  if (in[2] != nullptr && !args::to_bool(in[2], "module_level", out.module_level)) return false;
  // None counts as left out here, as the documentation says that None keeps all rows. The limit
  // field is then not touched.
  if (!args::absent(in[3])) {
    // Converted into a plain integer first, because out.limit is only to be set once the
    // conversion has succeeded. A 0 is passed on as it is; refusing it is left to the analysis,
    // which is why tests_for_rev reports it only after both sides are built.
    std::uint64_t limit = 0;
    if (!args::to_u64(in[3], "limit", limit)) return false;
    out.limit = limit;
  }
  // Left out counts as success, so the short circuit returns true without calling the converter.
  return in[4] == nullptr || args::to_bool(in[4], "signals", out.signals);
}

// The answer as a host value; an analysis message as ValueError. An empty
// answer reports how many files did not parse.
PyObject* answer_to_py(std::expected<TestsFor, std::string> answer, std::size_t parse_errors) {
  // Both tests are needed: the first tells an answer from an error message, the second an answer
  // that carries an absence from one that does not. The count comes from the held graph, which the
  // analysis was not given, so it has to be filled in before the conversion.
  if (answer && answer->absence) answer->absence->unparsed_files = parse_errors;
  return convert::answer(answer);
}

// The change argument, an optional second one when given, and the options,
// unpacked for `function`.
template <std::size_t N>
bool unpack_call(const char* function, const char* first, PyObject* a, PyObject* kw, PyObject* (&in)[N],
                 std::optional<args::Param> second = std::nullopt) {
  // N is deduced from the caller's slot array and has to equal the number of names filled in: 1 +
  // 5 = 6 without a second argument, 1 + 1 + 5 = 7 with one. When OPTIONS grows, the arrays of all
  // three callers have to grow with it.
  args::Param params[N] = {{first}};
  std::size_t next = 1;
  // The second argument takes index 1 and moves the options to start at index 2, which is why
  // tests_for_rev_py reads them from in + 2 and the other two callers from in + 1.
  if (second) params[next++] = *second;
  // Positional arguments follow this order too, so reordering OPTIONS would change what existing
  // positional calls mean.
  for (const args::Param& option : OPTIONS) params[next++] = option;
  return args::unpack(function, a, kw, params, in);
}

// Unpacks the call first and enters with_graph only with a well-formed argument list; the values
// are converted inside, next to the state they are used with.
PyObject* tests_for_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.tests_for", [&]() -> PyObject* {
    PyObject* in[6];
    if (!unpack_call("PyGraph.tests_for", "qnames", a, kw, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::string> names;
      TestsForArgs options;
      // Names are converted before options, so when both are bad the error about qnames is the one
      // reported. A null return relies on the failing converter having set the Python error, since
      // nothing is raised here.
      if (!args::to_str_list(in[0], "qnames", names) || !options_of(in + 1, options)) return nullptr;
      return answer_to_py(tests_for::qname_answer(s, names, options), s.parse_errors.size());
    });
  });
}

// Follows the same steps as tests_for_method, with one string in place of the name list.
PyObject* tests_for_diff_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.tests_for_diff", [&]() -> PyObject* {
    PyObject* in[6];
    if (!unpack_call("PyGraph.tests_for_diff", "diff_text", a, kw, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // Owns the text for the whole call, because diff_answer receives only a view of it.
      std::string diff;
      TestsForArgs options;
      if (!args::to_str(in[0], "diff_text", diff) || !options_of(in + 1, options)) return nullptr;
      // The parse error count is that of the held graph, not of the files named in the diff.
      return answer_to_py(tests_for::diff_answer(s, diff, options), s.parse_errors.size());
    });
  });
}

// The working tree of a repository against a revision; both sides are built
// by the analysis, which also counts the working tree's parse errors.
PyObject* tests_for_rev_py(PyObject*, PyObject* a, PyObject* kw) {
  // A module function rather than a method: the first parameter is unused and no with_graph is
  // needed, since the analysis builds its own graphs from the path.
  return guarded("tests_for_rev", [&]() -> PyObject* {
    PyObject* in[7];
    if (!unpack_call("tests_for_rev", "repo_path", a, kw, in, args::Param{"base", false})) return nullptr;
    // base keeps "HEAD" when its slot is null; the signature text repeats this default.
    std::string repo, base = "HEAD";
    TestsForArgs options;
    // Every argument is converted before the analysis starts, so a wrong type is reported without
    // building anything.
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    if (!options_of(in + 2, options)) return nullptr;
    // The result has two layers. The outer one is empty when the watched call gave no result; the
    // inner one holds either the answer or the analysis's message.
    auto answer = watched([&] { return vesk_engine::tests_for::tests_for_rev(repo, base, options); });
    // Skips answer_to_py, which would overwrite the count of unparsed files with that of a held
    // graph, and there is none here. An empty outer layer returns null without raising anything
    // further.
    return answer ? convert::answer(*answer) : nullptr;
  });
}

#define VESK_TESTS_FOR_ROWS                                                                                      \
  "Rows are ranked: failed in the latest ingested run first, then more failures in the report window, then "      \
  "a seed named on a failing test's trace, then evidence tier (fact: the changed test itself or a TESTS edge; "    \
  "derived: a backward walk over calls, uses, injection, implemented interfaces, handlers and client calls; "     \
  "heuristic: a test module paired by name, or one that changes together with the seed's module in git "          \
  "history), then, within a tier, a test file named after the file of a seed it covers (test_util.py, "        \
  "util_test.go or util.test.ts for util), then the larger co-change share, fewer hops, file and qualified "      \
  "name.\n\n"                                                                                                     \
  "depth: the most hops a walk takes from a seed.\n"                                                             \
  "scope: a path, a project label or, in a graph of several repositories, a service id (a repository's "       \
  "label, which also picks that repository's node of a name); only tests under it stay (tests without a file " \
  "always do).\n"                \
  "module_level: count test modules paired by name with a seed's module.\n"                                      \
  "limit: keep the first limit rows (None keeps all; 0 is refused).\n"                                           \
  "signals: read ingested test failures and git co-change history.\n\n"                                          \
  "One walk goes back from all seeds at once, each node from the 16 seeds nearest to it, so a change of any "    \
  "size is answered.\n\n"                                                                                       \
  "Returns {seeds, tests, omitted, test_files, untested, unresolved, covers_cut, absence}; each test {qname, "    \
  "name, kind, repo, file, line, tier, reason, depth, covers, path, signals, cochange_permille, fails, window}: " \
  "reason one of changed_test, tests_edge, reaches, module_tests_edge, cochange, possible_call (tier "           \
  "heuristic: the test holds, or reaches within depth test code holding, a call site the build could not "     \
  "bind whose callee name is a seed's; so does a test module holding one; a site outside test code is listed " \
  "in the absence); repo the label of the test's "                                                              \
  "repository (the service id service_map gives it); covers the seeds it reaches "                              \
  "(through a node within reach of more than 16 seeds, the 16 nearest: covers_cut then says so, else it is "     \
  "None); path the hops from the test to the seed as [qname, category]; untested the seeds no test case "        \
  "reaches and no found test covers.\n"

// Each function takes three arguments, while the table's field is typed for two; METH_KEYWORDS
// tells Python to call it with all three. The step through void (*)() keeps compilers from warning
// about the mismatched cast. The text up to the "--" line is what Python reads as the call
// signature for help and inspection, so it has to follow OPTIONS by hand.
PyMethodDef tests_for_methods[] = {
    {"tests_for", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tests_for_method)),
     METH_VARARGS | METH_KEYWORDS,
     "tests_for($self, qnames, depth=6, scope=None, module_level=True, limit=None, signals=True)\n--\n\n"
     "The test cases to run when the named nodes change. qnames: a list of qualified names or names (a single str "
     "is refused); a name whose best find match is not exact is listed in `unresolved`. "
     VESK_TESTS_FOR_ROWS
     "Raises ValueError for a limit of 0 or every name blank (\"tests_for: no seed qname given\"); TypeError for "
     "a single str."},
    {"tests_for_diff", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tests_for_diff_method)),
     METH_VARARGS | METH_KEYWORDS,
     "tests_for_diff($self, diff_text, depth=6, scope=None, module_level=True, limit=None, signals=True)\n--\n\n"
     "The test cases to run for a change. diff_text: a unified diff (each added line seeds the narrowest node "
     "that holds it) or, without added lines, a list of changed files (one path a line; every node of each file "
     "seeds). " VESK_TESTS_FOR_ROWS "Raises ValueError for a limit of 0."},
};

PyMethodDef tests_for_functions[] = {
    {"tests_for_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tests_for_rev_py)),
     METH_VARARGS | METH_KEYWORDS,
     "tests_for_rev(repo_path, base=\"HEAD\", depth=6, scope=None, module_level=True, limit=None, signals=True)\n--\n\n"
     "The test cases to run for what the working tree of repo_path changes against the git revision base. Both "
     "are built (the parse cache is saved; no graph is written) and their graph delta seeds the walk: added, moved "
     "and edited nodes (a class or module only when its own code changed, not just a member) and the surviving "
     "caller ends of every added or removed call, use, injection, implementation, handler, client call or test "
     "edge out of code that is not test code (the callee's other tests do not run the changed call): a change to "
     "a test breaks nothing it calls, so the changed test is the test to run and a deleted test seeds nothing. "
     VESK_TESTS_FOR_ROWS
     "The answer also holds base_parse_errors, before absence: " VESK_BASE_PARSE_ERRORS_DOC
     " Raises ValueError when repo_path is not a directory, base does not resolve, git cannot run or a build fails, "
     "and for a limit of 0 (once both sides are built)."},
};

#undef VESK_TESTS_FOR_ROWS

constexpr MethodBlock tests_for_block{"tests_for", tests_for_methods};
// The only use of the block in these lines. Nothing refers to this object by name, so it can look
// unused although it is what hands the method table to the registration.
const MethodBlockRegistration tests_for_block_registration(tests_for_block);

// Passes the status of add_functions on unchanged. tests_for_rev goes this way, as a function of
// the module, while the two methods above go through the method block.
int register_tests_for_functions(PyObject* module) { return add_functions(module, tests_for_functions); }
constexpr ModuleFns tests_for_module{"tests_for", register_tests_for_functions};
const ModuleRegistration tests_for_module_registration(tests_for_module);

}  // namespace
}  // namespace vesk_py
