// The host's resolve call (part of the "find" binding module's surface): a
// stack trace, diff or list of test ids turned into the located nodes it names.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/answers/resolve.h"

namespace vesk_py {

namespace find {

// Turns a failure or change signal into JSON rows for the host. resolve_method unpacks and checks
// the arguments, borrows the graph state through with_graph, and passes the graph, its live set
// and the parse-error count to resolve_answer, which runs the engine and returns text that
// convert::to_py makes into a host object. The static registration at the end adds the method to
// PyGraph's table.
std::string resolve_answer(const MergedGraph& graph, const LiveSet& live, std::string_view text,
                           std::string_view kind, std::optional<std::uint64_t> top_k,
                           const std::optional<std::string>& scope, std::size_t parse_errors) {
  auto answer = vesk_engine::answers::resolve_signal_located_with_live(
      graph, live, text, kind, top_k, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
  // The count goes in before to_json, and only when there is an absence: with 3 files unparsed, an
  // answer without an absence does not mention them, while one with an absence carries
  // unparsed_files 3.
  if (answer.absence) answer.absence->unparsed_files = parse_errors;
  return answer.to_json();
}

}  // namespace find

namespace {

PyObject* resolve_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.resolve", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"text"}, {"kind", false}, {"top_k", false}, {"scope", false}};
    // One slot per entry of params, in the same order; the indexes below rely on it. A slot left
    // null means the argument was not given.
    PyObject* in[4];
    if (!args::unpack("PyGraph.resolve", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string text;
      std::string kind = "auto";
      std::optional<std::uint64_t> top_k;
      std::optional<std::string> scope;
      if (!args::to_str(in[0], "text", text)) return nullptr;
      if (in[1] != nullptr && !args::to_str(in[1], "kind", kind)) return nullptr;
      // An unknown kind is refused here, before the live set is fetched or anything is ranked. The
      // parsed value is used only for this test; the engine receives the text again.
      if (const auto known = vesk_engine::answers::signal_kind_of(kind); !known) {
        raise(PyExc_ValueError, known.error());
        return nullptr;
      }
      // None is the documented default of top_k, so the test is absent and not a plain null check.
      // An unset top_k keeps all rows, whereas a given 0 is passed on as a limit of 0.
      if (!args::absent(in[2])) {
        std::uint64_t k = 0;
        if (!args::to_u64(in[2], "top_k", k)) return nullptr;
        top_k = k;
      }
      if (!args::to_opt_str(in[3], "scope", scope)) return nullptr;
      const LiveSet& live = s.live();
      return convert::to_py(find::resolve_answer(s.graph, live, text, kind, top_k, scope, s.parse_errors.size()));
    });
  });
}

// The handler takes three arguments and PyCFunction two, so it is cast by way of a plain function
// pointer. METH_KEYWORDS makes the host call it with all three; without that flag the call would
// not match the function.
PyMethodDef resolve_methods[] = {
    {"resolve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(resolve_method)),
     METH_VARARGS | METH_KEYWORDS,
     "resolve($self, text, kind=\"auto\", top_k=None, scope=None)\n--\n\n"
     "The nodes a failure or change signal points at, in the order the signal names them: the functions "
     "holding the frames of a stack trace, the lines a unified diff adds (or the files of a path list), or the "
     "tests named by test ids. Each row is scored by a personalised-PageRank ranking from all of them.\n\n"
     "text: the signal.\n"
     "kind: \"stacktrace\", \"diff\", \"test\", or \"auto\" to detect it from the text.\n"
     "top_k: keep only the first top_k rows; None keeps all.\n"
     "scope: a repository-relative path prefix or project label; applied to the signal's nodes before ranking.\n\n"
     "Returns {results, absence}: rows {id, qname, name, kind, score, live, file, line} (1-based line), or no "
     "rows and an absence saying what the signal held. Raises ValueError \"unknown signal kind `...` (expected "
     "stacktrace, test, diff or auto)\"."},
};

constexpr MethodBlock resolve_block{"resolve", resolve_methods};
// The registration keeps a pointer to the block, so the block needs static storage. Being
// constexpr, it is ready before this object's constructor runs at load time.
const MethodBlockRegistration resolve_block_registration(resolve_block);

}  // namespace

}  // namespace vesk_py
