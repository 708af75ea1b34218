// The binding module "docs": the documentation that governs a node.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/docs/governing_docs.h"

namespace vesk_py {

namespace docs {

// Produces the JSON text that governing_docs_method turns into a Python object. It takes the
// graph, the live set and a plain error count instead of the binding's state, so it needs no
// Python object.
std::string governing_docs_answer(const MergedGraph& graph, const LiveSet& live, std::string_view qname,
                                  const std::optional<std::string>& scope, std::size_t parse_errors) {
  // The optional string becomes an optional view that borrows from scope, which outlives the call.
  // An empty string still counts as a given scope; just a missing one becomes nullopt.
  auto answer = vesk_engine::docs::governing_docs_with_live(
      graph, live, qname, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
  // The engine is not passed the build's parse errors, so the count is added here, and just when
  // the answer carries an absence.
  if (answer.absence) answer.absence->unparsed_files = parse_errors;
  return answer.to_json();
}

}  // namespace docs

namespace {

// Conversion runs inside with_graph, and guarded wraps it all, so a C++ exception becomes a
// RuntimeError.
PyObject* governing_docs_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.governing_docs", [&]() -> PyObject* {
    // The order here fixes the indexes into in: 0 is qname, 1 is scope.
    static constexpr args::Param params[] = {{"qname"}, {"scope", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.governing_docs", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string qname;
      std::optional<std::string> scope;
      if (!args::to_str(in[0], "qname", qname)) return nullptr;
      if (!args::to_opt_str(in[1], "scope", scope)) return nullptr;
      const LiveSet& live = s.live();
      return convert::to_py(docs::governing_docs_answer(s.graph, live, qname, scope, s.parse_errors.size()));
    });
  });
}

// METH_KEYWORDS makes CPython pass three arguments, hence the cast from a three-argument function.
PyMethodDef docs_methods[] = {
    {"governing_docs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(governing_docs_method)),
     METH_VARARGS | METH_KEYWORDS,
     "governing_docs($self, qname, scope=None)\n--\n\n"
     "The documentation that governs a node (\"what are the rules for X?\"): every node with a DOCUMENTS edge "
     "into the node the name names exactly, in edge order.\n\n"
     "qname: a qualified name or name.\n"
     "scope: a repository-relative path prefix or project label; documents without a file are kept.\n\n"
     "Returns {results, absence}: rows {id, qname, name, kind, score, live, file, line} (score 0, 1-based "
     "line); an unknown name gives an unknown_symbol absence with near names, an undocumented node a no_edges "
     "absence. Raises no error of its own."},
};

constexpr MethodBlock docs_block{"docs", docs_methods};
const MethodBlockRegistration docs_block_registration(docs_block);

}  // namespace

}  // namespace vesk_py
