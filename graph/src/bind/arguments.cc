// Calls bind only to a declaration that can take their arguments.
#include "vesk/code_domain/arguments.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::calls {

namespace cq = vesk_code_domain::call_qualifier;

bool arguments_admit(const RepoGraph& graph, const CallSite& site, NodeId target) {
  if (!site.labels) return true;
  // `a.m(x)` may write m's receiver as its first argument when `a` may name
  // the class (Python's `Base.__init__(self, x)`), never when `a` is a local
  // or parameter of the caller.
  bool through_name = false;
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
    const auto locals = graph.nav.local_types.find(site.from);
    through_name = locals == graph.nav.local_types.end() || !locals->second.contains(attr->base);
  }
  return vesk_code_domain::fits_declared(graph.nav, target, site.labels, through_name);
}

Admit fitting(Admit admit) {
  if (!admit) return &arguments_admit;
  return [inner = std::move(admit)](const RepoGraph& graph, const CallSite& site, NodeId target) {
    return arguments_admit(graph, site, target) && inner(graph, site, target);
  };
}

}  // namespace vesk_graph::calls
