// The binding module "cycles": the loops between services and between modules.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/structure/cycles.h"

namespace vesk_py {

namespace {

PyObject* cycles_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.cycles", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"kind", false}, {"scope", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.cycles", a, kw, params, in)) return nullptr;
    // An omitted kind runs through the same lookup as a given one, so "all" has to remain a name
    // that kinds_for accepts.
    std::string kind = "all";
    std::optional<std::string> scope;
    if (in[0] != nullptr && !args::to_str(in[0], "kind", kind)) return nullptr;
    if (!args::to_opt_str(in[1], "scope", scope)) return nullptr;
    // The name is resolved before with_graph is called, so an unknown kind raises ValueError
    // without any work on the graph.
    auto kinds = vesk_engine::cycles::kinds_for(kind);
    if (!kinds) {
      raise(PyExc_ValueError, kinds.error());
      return nullptr;
    }
    // Starting from defaults() leaves the settings that Python does not expose at the engine's
    // values; only the kinds and the scope are replaced.
    auto options = vesk_engine::cycles::CycleArgs::defaults();
    // Dereferencing is valid because the failed case returned above. The value is moved out, so
    // kinds must not be read after this line.
    options.kinds = std::move(*kinds);
    options.scope = std::move(scope);
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // The labels go along with the graph because a scope may be a project label as well as a
      // path prefix. With no scope given, the optional stays empty.
      const auto rows = vesk_engine::cycles::cycles(s.graph, s.repo_labels, options);
      return convert::to_py(vesk_engine::cycles::rows_json(rows));
    });
  });
}

// The two-step cast fits a three-parameter function into the table's two-parameter slot, and
// METH_KEYWORDS tells Python to pass the third argument. The defaults in the signature line mirror
// the initial values of kind and scope above.
PyMethodDef cycles_methods[] = {
    {"cycles", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cycles_method)),
     METH_VARARGS | METH_KEYWORDS,
     "cycles($self, kind=\"all\", scope=None)\n--\n\n"
     "The loops of the graph: event_loop and call_loop (code that calls round through two or more services, "
     "an event loop passing a queue or event hop), possible_loop (services that publish to and consume from "
     "each other with no code path found between them; heuristic) and import_cycle (modules that import each "
     "other round).\n\n"
     "kind: \"event\" (event, call and possible loops), \"import\" or \"all\".\n"
     "scope: a repository-relative path prefix or project label; a loop stays only when all its members lie "
     "under it.\n\n"
     "Returns a list of {kind, tier, services, mechanisms, channels, size, members (at most 50), witness, "
     "note}; the witness is one concrete cycle, each hop {from_qname, to_qname, category, channel, file, line} "
     "located at the site of its edge. Raises ValueError \"unknown cycle kind `...` (expected event, import or "
     "all)\"."},
};

constexpr MethodBlock cycles_block{"cycles", cycles_methods};
// The constructor's side effect is the purpose of this object: it registers the block when the
// library loads, before any Python code can call the method.
const MethodBlockRegistration cycles_block_registration(cycles_block);

}  // namespace

}  // namespace vesk_py
