// The binding module "check": the architecture rules declared for the graph,
// evaluated against it.
#include <vector>

#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/governance/check.h"

namespace vesk_py {

namespace check {

// Runs the rule check over the graph, and over the overlays of the
// repositories whose roots are known, and writes the report as JSON text.
std::string check_json(const vesk_graph::types::MergedGraph& graph, const RepoTexts& roots) {
  // The range constructor converts each entry of the caller's container to a RepoRoot. The vector
  // is a local that lives until the return expression has finished, so the engine may refer to it
  // while it checks and while to_json writes the text.
  const std::vector<vesk_engine::check::RepoRoot> list(roots.begin(), roots.end());
  return vesk_engine::check::check(graph, list).to_json();
}

}  // namespace check

namespace {

// Declared METH_NOARGS, so Python passes null as the second parameter, which is left unnamed. The
// lambda given to with_graph reads the graph and the repository roots from the same GraphState,
// and the JSON text becomes Python objects before that callback returns.
PyObject* check_method(PyObject* self, PyObject*) {
  return guarded("PyGraph.check", [&] {
    return with_graph(self, [](GraphState& s) { return convert::to_py(check::check_json(s.graph, s.repo_roots)); });
  });
}

// Python takes the part of the doc string before "--" and the blank line as the method's text
// signature, so that first line has to keep its exact form.
PyMethodDef check_methods[] = {
    {"check", check_method, METH_NOARGS,
     "check($self)\n--\n\n"
     "Every architecture rule declared for the graph (overlay [[constraint]], [[component]] and [[layer]] stanzas "
     "and CONSTRAINT sidecar entries), evaluated against its edges. Returns {rules, checked, unchecked, errors, "
     "violations, reflexion}. rules counts the forbid_edge, no_cycle, invariant and allow rules, checked those "
     "decided; unchecked lists the invariants no query decides; errors holds a [rule_id, message] pair per rule "
     "or declaration that cannot be used, and, for a repository whose root is known, a pair per [[constraint]], "
     "[[component]] or [[layer]] stanza of its .vesk/overlay.toml that is not applied (dropped by the reader, "
     "placed on no node, rejected), the message saying where it is declared and why; such a constraint counts "
     "in rules. Each violation is {rule_id, rule_kind, decl, severity, tier, count, "
     "evidence}: rule_kind \"forbid_edge\", \"no_cycle\" or \"divergence\", count every evidence row (a cycle's "
     "size for no_cycle), evidence at most 100 rows {from_qname, to_qname, category, file, line, emitter, tier, "
     "note}. reflexion is null without components, else {closed, components, matrix, absences, unmapped, "
     "convergences, divergences}: the code's dependencies between components against what layers and allows "
     "permit. Raises no error of its own: a rule that cannot be used is listed in errors."},
};

// The block is a compile-time constant, so it is complete before the registration object below is
// constructed from it as the library loads.
constexpr MethodBlock check_block{"check", check_methods};
const MethodBlockRegistration check_block_registration(check_block);

}  // namespace

}  // namespace vesk_py
