#pragma once
// Lookups in a file's navigation tables and the symbol table, shared by the
// Rust crate index and the Rust binder.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/graph/lang/rust/rust_paths.h"

namespace vesk_graph::rust_paths {

inline std::optional<NodeKindId> kind_of(const CodeNav& nav, NodeId n) {
  auto k = nav.kinds.find(n);
  return k == nav.kinds.end() ? std::nullopt : std::optional(k->second);
}
inline std::optional<NodeId> parent_of(const CodeNav& nav, NodeId n) {
  auto p = nav.parents.find(n);
  return p == nav.parents.end() ? std::nullopt : std::optional(p->second);
}
inline const std::string* qname_of(const CodeNav& nav, NodeId n) {
  auto q = nav.qnames.find(n);
  return q == nav.qnames.end() ? nullptr : &q->second;
}
inline bool has_kind(const CodeNav& nav, NodeId n, bool (*test)(NodeKindId)) {
  auto k = kind_of(nav, n);
  return k && test(*k);
}
// enclosing(nav, node, true) and enclosing(nav, node, false) from one walk up
// the parents: the scope (first MODULE or PACKAGE) and the home (first MODULE).
std::pair<std::optional<NodeId>, std::optional<NodeId>> enclosing_scope_and_home(const CodeNav& nav, NodeId node);
// The member `name` of module `scope`, from the symbol table.
inline std::optional<NodeId> member(const RepoGraph& g, NodeId scope, std::string_view name) {
  auto s = g.symbols.module_members.find(scope);
  if (s == g.symbols.module_members.end()) return std::nullopt;
  auto m = s->second.find(std::string(name));
  return m == s->second.end() ? std::nullopt : std::optional(m->second);
}

}  // namespace vesk_graph::rust_paths
